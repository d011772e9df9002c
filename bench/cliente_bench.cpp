// The service client beside a plain libcurl loop on the same development
// service: requests per second of ver_carpeta on one kept-alive connection,
// and MB/s of a whole-file upload and of a download.
//
// The client hands back each listing decoded into its records, so the raw
// loop decodes the same bytes into the same records too, with simdjson's
// on-demand reader (the fastest JSON reader in Debian) and one parser kept
// across requests.
//
//   cliente_bench [pedidos=2000] [MiB=256] [rondas=3]
// (the listings go in rounds of 200: rondas x pedidos / 200 rounds a side)
#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "banco.h"
#include "cliente/cliente.h"
#include "servicio/servicio.h"

namespace {

using namespace tovix;
using namespace banco;

// A listing's records from its bytes; `cuerpo` has simdjson's padding
// within its capacity.
VistaCarpeta vista_cruda(simdjson::ondemand::parser& parser, const std::string& cuerpo) {
  using namespace simdjson;
  auto texto = [](ondemand::value v) { return std::string(std::string_view(v.get_string())); };
  VistaCarpeta vista;
  ondemand::document doc = parser.iterate(padded_string_view(cuerpo.data(), cuerpo.size(), cuerpo.capacity()));
  for (auto campo : doc.get_object()) {
    const std::string_view clave = campo.unescaped_key();
    if (clave == "id") {
      vista.id = texto(campo.value());
    } else if (clave == "rol") {
      vista.rol = texto(campo.value());
    } else if (clave == "carpetas") {
      for (ondemand::object o : campo.value().get_array()) {
        CarpetaHija c;
        for (auto m : o) {
          const std::string_view k = m.unescaped_key();
          if (k == "id") c.id = texto(m.value());
          if (k == "nombre") c.nombre = texto(m.value());
        }
        vista.carpetas.push_back(std::move(c));
      }
    } else if (clave == "archivos") {
      for (ondemand::object o : campo.value().get_array()) {
        ArchivoRemoto a;
        for (auto m : o) {
          const std::string_view k = m.unescaped_key();
          if (k == "id") a.id = texto(m.value());
          if (k == "nombre") a.nombre = texto(m.value());
          if (k == "tamanoBytes") a.tamanoBytes = std::uint64_t(m.value().get_uint64());
          if (k == "tipo") a.tipo = texto(m.value());
          if (k == "actualizadoEn") a.actualizadoEn = texto(m.value());
        }
        vista.archivos.push_back(std::move(a));
      }
    }
  }
  return vista;
}

// n GETs of one address on one easy handle (one kept-alive connection),
// each answer decoded; the last listing goes to `ultima`.
double gets_crudos(const std::string& url, const std::string& token, int n, VistaCarpeta& ultima) {
  CURL* h = curl_easy_init();
  curl_slist* cab = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
  std::string cuerpo;
  cuerpo.reserve(64 * 1024);
  simdjson::ondemand::parser parser;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, cab);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, juntar);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &cuerpo);
  const auto t = Crono::now();
  for (int i = 0; i < n; ++i) {
    cuerpo.clear();
    if (curl_easy_perform(h) != CURLE_OK) std::abort();
    if (cuerpo.capacity() - cuerpo.size() < simdjson::SIMDJSON_PADDING) cuerpo.reserve(cuerpo.size() * 2);
    try {
      ultima = vista_cruda(parser, cuerpo);
    } catch (const simdjson::simdjson_error&) {
      std::abort();
    }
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

// CPU time and voluntary sleeps of this thread, summed over rounds.
struct Gasto {
  double cpu = 0;
  double esperas = 0;
};

struct Uso {
  double cpu = 0;
  double esperas = 0;
  static Uso ahora() {
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {s(r.ru_utime) + s(r.ru_stime), static_cast<double>(r.ru_nvcsw)};
  }
};

// One round's wall time; its CPU and sleeps are added to `gasto` at the end.
class Medida {
 public:
  explicit Medida(Gasto& gasto) : gasto_(gasto), uso_(Uso::ahora()), t_(Crono::now()) {}
  ~Medida() {
    const Uso fin = Uso::ahora();
    gasto_.cpu += fin.cpu - uso_.cpu;
    gasto_.esperas += fin.esperas - uso_.esperas;
  }
  Medida(const Medida&) = delete;
  Medida& operator=(const Medida&) = delete;
  double segundos() const { return segundos_desde(t_); }

 private:
  Gasto& gasto_;
  Uso uso_;
  Crono::time_point t_;
};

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
  const VistaCarpeta vista = o_abortar(cliente.ver_carpeta(dev::Servicio::RAIZ), "calentar");
  VistaCarpeta cruda;
  gets_crudos(url_carpeta, token, 10, cruda);
  // Both sides must read the same records out of the same bytes.
  if (cruda != vista || vista.archivos.size() != 20 || vista.carpetas.size() != 5) std::abort();
  // Beside the rate, what each request costs this thread (the server
  // answers from threads of its own) and how often the thread slept: on a
  // loaded machine each sleep waits for a core, so these tell where a gap
  // in the rate comes from.
  // The requests go in short rounds (the same total), so a burst of load
  // from elsewhere spoils a few rounds of each side rather than the best.
  const int tanda = std::min(pedidos, 200);
  const int rondas_carpeta = rondas * std::max(1, pedidos / tanda);
  Gasto gasto_programa, gasto_crudo;
  Par p = alternar(
      rondas_carpeta,
      [&] {
        const Medida m(gasto_programa);
        for (int i = 0; i < tanda; ++i) o_abortar(cliente.ver_carpeta(dev::Servicio::RAIZ), "ver_carpeta");
        return m.segundos();
      },
      [&] {
        const Medida m(gasto_crudo);
        gets_crudos(url_carpeta, token, tanda, cruda);
        return m.segundos();
      });
  const double total = static_cast<double>(tanda) * rondas_carpeta;
  std::printf("ver_carpeta, %d rondas de %d pedidos en una conexión:\n", rondas_carpeta, tanda);
  std::printf("  cliente       %8.0f pedidos/s, %5.1f us de CPU de este hilo y %.2f esperas por pedido\n",
              tanda / p.programa, gasto_programa.cpu * 1e6 / total, gasto_programa.esperas / total);
  std::printf("  libcurl crudo %8.0f pedidos/s, %5.1f us de CPU de este hilo y %.2f esperas por pedido\n",
              tanda / p.crudo, gasto_crudo.cpu * 1e6 / total, gasto_crudo.esperas / total);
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
