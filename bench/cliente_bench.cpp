// The service client beside a plain libcurl loop on the same development
// service: requests per second of ver_carpeta on one kept-alive connection,
// and MB/s of a whole-file upload and of a download.
//
//   cliente_bench [pedidos=2000] [MiB=256] [rondas=3]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "banco.h"
#include "cliente/cliente.h"
#include "servicio/servicio.h"

namespace {

using namespace tovix;
using namespace banco;

// n GETs of one address on one easy handle (one kept-alive connection).
double gets_crudos(const std::string& url, const std::string& token, int n) {
  CURL* h = curl_easy_init();
  curl_slist* cab = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
  std::string cuerpo;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, cab);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, juntar);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &cuerpo);
  const auto t = Crono::now();
  for (int i = 0; i < n; ++i) {
    cuerpo.clear();
    if (curl_easy_perform(h) != CURLE_OK) std::abort();
  }
  const double s = segundos_desde(t);
  curl_slist_free_all(cab);
  curl_easy_cleanup(h);
  return s;
}

double put_crudo(const std::string& url, std::string_view datos) {
  CURL* h = curl_easy_init();
  curl_slist* cab = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
  cab = curl_slist_append(cab, "Expect:");
  Lectura l{datos};
  std::string respuesta;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, cab);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(datos.size()));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, leer);
  curl_easy_setopt(h, CURLOPT_READDATA, &l);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, juntar);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &respuesta);
  const auto t = Crono::now();
  CURLcode c = curl_easy_perform(h);
  const double s = segundos_desde(t);
  long estado = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &estado);
  if (c != CURLE_OK || estado >= 300) std::abort();
  curl_slist_free_all(cab);
  curl_easy_cleanup(h);
  return s;
}

double get_crudo(const std::string& url, std::size_t tamano) {
  CURL* h = curl_easy_init();
  std::string cuerpo;
  cuerpo.reserve(tamano);  // the client sizes its buffer from Content-Length
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, juntar);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &cuerpo);
  const auto t = Crono::now();
  if (curl_easy_perform(h) != CURLE_OK || cuerpo.size() != tamano) std::abort();
  const double s = segundos_desde(t);
  curl_easy_cleanup(h);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int pedidos = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::size_t mib = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 256;
  const int rondas = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::size_t tamano = mib * 1024 * 1024;
  const double mb = static_cast<double>(tamano) / 1e6;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  dev::Opciones op;
  op.umbral_partes = tamano * 2;  // one whole PUT, no plan
  dev::Servicio servicio(op);
  const std::string token = servicio.token();
  for (int i = 0; i < 20; ++i)
    servicio.poner_archivo("archivo-" + std::to_string(i) + ".txt", dev::Contenido::de_bytes("x"), "text/plain");
  for (int i = 0; i < 5; ++i) servicio.crear_carpetas("carpeta-" + std::to_string(i));

  const Cliente cliente(servicio.base(), token, transporte_de_plataforma(),
                        std::make_shared<ConectividadFija>(EstadoRed::Internet));
  std::printf("mejor de %d rondas alternadas\n", rondas);

  // ---- ver_carpeta on one connection
  const std::string url_carpeta = servicio.base() + "/v1/carpetas/raiz";
  o_abortar(cliente.ver_carpeta(dev::Servicio::RAIZ), "calentar");
  gets_crudos(url_carpeta, token, 10);
  Par p = alternar(
      rondas,
      [&] {
        const auto t = Crono::now();
        for (int i = 0; i < pedidos; ++i) o_abortar(cliente.ver_carpeta(dev::Servicio::RAIZ), "ver_carpeta");
        return segundos_desde(t);
      },
      [&] { return gets_crudos(url_carpeta, token, pedidos); });
  std::printf("ver_carpeta, %d pedidos en una conexión:\n", pedidos);
  std::printf("  cliente       %8.0f pedidos/s\n", pedidos / p.programa);
  std::printf("  libcurl crudo %8.0f pedidos/s\n", pedidos / p.crudo);
  std::printf("  cliente / crudo = %.2f\n", p.crudo / p.programa);
  figura_tasa("ver_carpeta", p);
  servicio.borrar_pedidos();

  // ---- whole upload
  {
    const std::string datos = dev::patron(11, 0, tamano);
    int n = 0;
    auto direccion = [&] {
      auto pedido = o_abortar(cliente.crear_subida(dev::Servicio::RAIZ, "grande-" + std::to_string(n++) + ".bin",
                                                   tamano, "application/octet-stream"),
                              "crear_subida");
      return *pedido.url;
    };
    p = alternar(
        rondas,
        [&] {
          const std::string url = direccion();
          const auto t = Crono::now();
          o_abortar(cliente.subir_entero(url, "application/octet-stream", datos), "subir_entero");
          return segundos_desde(t);
        },
        [&] { return put_crudo(direccion(), datos); });
    std::printf("subir_entero de %zu MiB:\n", mib);
    std::printf("  cliente       %8.1f MB/s\n", mb / p.programa);
    std::printf("  libcurl crudo %8.1f MB/s\n", mb / p.crudo);
    std::printf("  cliente / crudo = %.2f\n", p.crudo / p.programa);
    figura_tasa("subir_entero", p);
  }

  // ---- download
  {
    const std::string id = servicio.poner_archivo("bajada.bin", dev::Contenido::de_patron(tamano, 5));
    const Enlace enlace = o_abortar(cliente.pedir_descarga(id), "pedir_descarga");
    p = alternar(
        rondas,
        [&] {
          const auto t = Crono::now();
          const std::string bajado = o_abortar(cliente.bajar(enlace.url), "bajar");
          const double s = segundos_desde(t);
          if (bajado.size() != tamano) std::abort();
          return s;
        },
        [&] { return get_crudo(enlace.url, tamano); });
    double a_trozos = 1e300;
    for (int i = 0; i < rondas; ++i) {
      std::size_t visto = 0;
      const auto t = Crono::now();
      o_abortar(cliente.bajar_a(enlace.url,
                                [&visto](std::string_view trozo) -> Hecho {
                                  visto += trozo.size();
                                  return {};
                                }),
                "bajar_a");
      a_trozos = std::min(a_trozos, segundos_desde(t));
      if (visto != tamano) std::abort();
    }
    std::printf("bajar de %zu MiB:\n", mib);
    std::printf("  cliente (en memoria)      %8.1f MB/s\n", mb / p.programa);
    std::printf("  libcurl crudo (en memoria)%8.1f MB/s\n", mb / p.crudo);
    std::printf("  cliente / crudo = %.2f\n", p.crudo / p.programa);
    std::printf("  cliente (bajar_a, trozos descartados) %8.1f MB/s\n", mb / a_trozos);
    figura_tasa("bajar", p);
  }
  curl_global_cleanup();
  return 0;
}
