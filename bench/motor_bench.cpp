// The engine's figures: planning and the state file at 10k, 100k and 1M
// entries (time and peak memory, beside nlohmann's own parse and dump of
// the same document), and a multipart upload of a large file over loopback
// to the development service beside raw libcurl PUTs of the same parts.
//
//   motor_bench [entradas=10000,100000,1000000] [MiB=1024] [rondas=2] [que=planear,estado,subida]
//
// Every measurement runs in a child process of its own so that its peak
// resident memory (getrusage) is its own; the service runs in another.
#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cliente/cliente.h"
#include "comun/archivos.h"
#include "motor/estado.h"
#include "motor/lado_archivos.h"
#include "motor/subidas.h"
#include "motor/vuelta.h"
#include "partes/pendiente.h"
#include "servicio/servicio.h"

namespace {

using namespace tovix;
namespace fs = std::filesystem;
using Crono = std::chrono::steady_clock;

double segundos_desde(Crono::time_point t) { return std::chrono::duration<double>(Crono::now() - t).count(); }

double pico_mib() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_maxrss) / 1024.0;
}

// Runs `f` in a child process; returns false when the child failed.
bool en_hijo(const std::function<void()>& f) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    f();
    std::fflush(stdout);
    _exit(0);
  }
  int estado = 0;
  waitpid(pid, &estado, 0);
  return WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
}

// A synced tree of n entries: folders of 100 items, three levels.
std::vector<Nodo> arbol(std::size_t n) {
  std::vector<Nodo> v;
  v.reserve(n);
  std::size_t k = 0;
  for (std::size_t a = 0; k < n; ++a) {
    const std::string ca = "Área " + std::to_string(a);
    v.push_back({ca, "c" + std::to_string(k++), true, 0, ""});
    for (std::size_t b = 0; b < 100 && k < n; ++b) {
      const std::string cb = ca + "/Proyecto " + std::to_string(b);
      v.push_back({cb, "c" + std::to_string(k++), true, 0, ""});
      for (std::size_t c = 0; c < 99 && k < n; ++c) {
        v.push_back({cb + "/Informe " + std::to_string(c) + ".pdf", "f" + std::to_string(k++), false,
                     123456 + k, "2026-03-04T05:06:07.123Z"});
      }
    }
  }
  return v;
}

EstadoLocal estado_de(const std::vector<Nodo>& v) {
  EstadoLocal e;
  for (const auto& n : v) e.emplace_hint(e.end(), n.ruta, n);
  return e;
}

void medir_planear(std::size_t n) {
  en_hijo([n] {
    auto remotos = arbol(n);
    EstadoLocal previo = estado_de(remotos);
    // 1% new versions on the service, 1% gone, 1% new local files.
    std::vector<ArchivoNuevo> nuevos;
    for (std::size_t i = 0; i < remotos.size(); i += 100) {
      if (!remotos[i].es_carpeta) remotos[i].version = "nueva";
      if (i + 50 < remotos.size()) previo[remotos[i + 50].ruta].id += "x";
      nuevos.push_back({"Área 0/Proyecto 1/nuevo " + std::to_string(i) + ".txt", 10});
    }
    const double antes = pico_mib();
    const auto t = Crono::now();
    auto plan = planear(remotos, previo, nuevos, "raiz");
    const double s = segundos_desde(t);
    std::printf("planear %8zu entradas: %8.1f ms (%5.0f ns/entrada), %zu pasos, memoria extra en el pico %6.1f MiB\n",
                n, s * 1e3, s * 1e9 / static_cast<double>(n), plan.size(), pico_mib() - antes);
  });
}

void medir_estado(std::size_t n, const fs::path& dir) {
  const fs::path archivo = dir / ("estado-" + std::to_string(n) + ".json");
  en_hijo([&] { (void)guardar_estado(archivo, estado_de(arbol(n))); });
  const double mib = static_cast<double>(fs::file_size(archivo)) / (1 << 20);

  double cargar = 0, leer_texto = 0, escribir_texto = 0, guardar = 0, pico_nuestro = 0;
  double parse = 0, dump = 0, pico_json = 0;
  int tubo[2];
  if (pipe(tubo) != 0) std::abort();
  en_hijo([&] {
    double r[5];
    auto texto = *leer_archivo(archivo);
    double antes = pico_mib();
    auto t = Crono::now();
    EstadoLocal e = leer_texto_estado(texto);
    r[1] = segundos_desde(t);
    r[4] = pico_mib() - antes;
    if (e.size() != n) std::abort();
    t = Crono::now();
    auto otra = texto_estado(e);
    r[2] = segundos_desde(t);
    if (otra != texto) std::abort();
    t = Crono::now();
    EstadoLocal e2 = cargar_estado(archivo);
    r[0] = segundos_desde(t);
    t = Crono::now();
    if (!guardar_estado(dir / "copia.json", e2)) std::abort();
    r[3] = segundos_desde(t);
    if (write(tubo[1], r, sizeof r) != sizeof r) std::abort();
  });
  double r[5] = {};
  if (read(tubo[0], r, sizeof r) != sizeof r) std::abort();
  cargar = r[0], leer_texto = r[1], escribir_texto = r[2], guardar = r[3], pico_nuestro = r[4];
  en_hijo([&] {
    double q[3];
    auto texto = *leer_archivo(archivo);
    double antes = pico_mib();
    auto t = Crono::now();
    // The plain json (members kept in a std::map): the ordered variant
    // looks members up linearly and takes minutes on the larger states.
    auto doc = nlohmann::json::parse(texto);
    q[0] = segundos_desde(t);
    q[2] = pico_mib() - antes;
    t = Crono::now();
    auto otra = doc.dump(2);
    q[1] = segundos_desde(t);
    if (otra.size() != texto.size()) std::abort();  // the same document, members in another order
    if (write(tubo[1], q, sizeof q) != sizeof q) std::abort();
  });
  double q[3] = {};
  if (read(tubo[0], q, sizeof q) != sizeof q) std::abort();
  parse = q[0], dump = q[1], pico_json = q[2];
  close(tubo[0]);
  close(tubo[1]);
  std::printf(
      "estado %8zu entradas (%6.1f MiB): leer %7.1f ms (json %7.1f ms, %.2fx), escribir %7.1f ms (json %7.1f ms, "
      "%.2fx); memoria extra al leer %6.1f MiB (json %6.1f MiB, %.2fx); cargar_estado %7.1f ms, guardar_estado "
      "(con fsync) %7.1f ms\n",
      n, mib, leer_texto * 1e3, parse * 1e3, leer_texto / parse, escribir_texto * 1e3, dump * 1e3,
      escribir_texto / dump, pico_nuestro, pico_json, pico_nuestro / pico_json, cargar * 1e3, guardar * 1e3);
  fs::remove(archivo);
  fs::remove(dir / "copia.json");
}

// ---- multipart upload -------------------------------------------------------

std::size_t juntar(char* d, std::size_t t, std::size_t n, void* destino) {
  static_cast<std::string*>(destino)->append(d, t * n);
  return t * n;
}

struct Lectura {
  std::string_view datos;
  std::size_t hecho = 0;
};

std::size_t leer(char* d, std::size_t t, std::size_t n, void* origen) {
  auto* l = static_cast<Lectura*>(origen);
  const std::size_t k = std::min(t * n, l->datos.size() - l->hecho);
  std::memcpy(d, l->datos.data() + l->hecho, k);
  l->hecho += k;
  return k;
}

// The same parts with plain libcurl: 4 threads, each reading its part from
// disk just before sending it, PUT through the API like the client does.
bool partes_crudas(const std::string& base, const std::string& token, const fs::path& archivo,
                   const PedidoSubida& pedido, std::uint64_t tamano, std::vector<ParteHecha>& hechas) {
  const Partes p = *pedido.partes;
  std::atomic<std::uint32_t> siguiente{1};
  std::atomic<bool> mal{false};
  hechas.assign(p.total, {});
  std::vector<std::thread> hilos;
  for (int h = 0; h < 4; ++h) {
    hilos.emplace_back([&] {
      CURL* c = curl_easy_init();
      curl_slist* cab = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
      cab = curl_slist_append(cab, "Content-Type: application/octet-stream");
      cab = curl_slist_append(cab, "Expect:");
      std::ifstream f(archivo, std::ios::binary);
      for (std::uint32_t n; (n = siguiente.fetch_add(1)) <= p.total;) {
        const std::uint64_t desde = (n - 1) * p.tamanoParte;
        const std::uint64_t largo = n < p.total ? p.tamanoParte : tamano - desde;
        std::string datos(largo, '\0');
        f.seekg(static_cast<std::streamoff>(desde));
        f.read(datos.data(), static_cast<std::streamsize>(largo));
        Lectura l{datos};
        std::string respuesta;
        const std::string url = base + "/v1/subidas/" + pedido.versionId + "/partes/" + std::to_string(n);
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, cab);
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(largo));
        curl_easy_setopt(c, CURLOPT_READFUNCTION, leer);
        curl_easy_setopt(c, CURLOPT_READDATA, &l);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, juntar);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &respuesta);
        long estado = 0;
        if (curl_easy_perform(c) != CURLE_OK || curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &estado) != CURLE_OK ||
            estado >= 300) {
          mal = true;
          break;
        }
        hechas[n - 1] = {n, nlohmann::json::parse(respuesta)["etag"].get<std::string>()};
      }
      curl_slist_free_all(cab);
      curl_easy_cleanup(c);
    });
  }
  for (auto& h : hilos) h.join();
  return !mal;
}

void medir_subida(std::uint64_t mib, int rondas, const fs::path& dir) {
  const std::uint64_t tamano = mib << 20;
  const fs::path sync = dir / "Tovix";
  fs::create_directories(sync);
  const fs::path archivo = sync / "grande.bin";
  en_hijo([&] {
    std::ofstream f(archivo, std::ios::binary);
    for (std::uint64_t hecho = 0; hecho < tamano;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(8 << 20, tamano - hecho));
      f << dev::patron(1, hecho, n);
      hecho += n;
    }
  });

  // The service, in a process of its own.
  int a_padre[2], a_servicio[2];
  if (pipe(a_padre) != 0 || pipe(a_servicio) != 0) std::abort();
  std::fflush(stdout);
  pid_t servicio = fork();
  if (servicio == 0) {
    close(a_servicio[1]);
    dev::Opciones o;
    o.umbral_partes = 32 << 20;
    o.tamano_parte = 8 << 20;
    o.partes_directas = false;
    o.limite_guardado = 1 << 20;  // keep fingerprints, not bytes
    dev::Servicio s(o);
    std::string linea = s.base() + "\n" + s.token() + "\n";
    if (write(a_padre[1], linea.data(), linea.size()) != static_cast<ssize_t>(linea.size())) _exit(1);
    char c;
    while (read(a_servicio[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(a_padre[1]);
  close(a_servicio[0]);
  std::string linea;
  char c;
  while (std::count(linea.begin(), linea.end(), '\n') < 2 && read(a_padre[0], &c, 1) == 1) linea.push_back(c);
  std::istringstream in(linea);
  std::string base, token;
  std::getline(in, base);
  std::getline(in, token);

  std::printf("subida por partes de %llu MiB a %s (partes de 8 MiB por la API; 4 a la vez)\n",
              static_cast<unsigned long long>(mib), base.c_str());
  for (int r = 0; r < rondas; ++r) {
    en_hijo([&] {
      Cliente cliente = Cliente::nuevo(base, token);
      LadoArchivos lado(sync, {}, dir / "subidas");
      Cupo cupo;
      const double antes = pico_mib();
      const auto t = Crono::now();
      auto h = subir_archivo({"grande.bin", dev::Servicio::RAIZ, tamano}, cliente, lado, cupo, reloj_real());
      const double s = segundos_desde(t);
      if (!h) {
        std::printf("  falló: %s\n", h.error().texto().c_str());
        _exit(1);
      }
      std::printf("  motor:        %7.1f MB/s (%5.2f s), pico de memoria %6.1f MiB (%.1f MiB más que al empezar)\n",
                  static_cast<double>(tamano) / 1e6 / s, s, pico_mib(), pico_mib() - antes);
    });
    en_hijo([&] {
      curl_global_init(CURL_GLOBAL_DEFAULT);
      Cliente cliente = Cliente::nuevo(base, token);
      const double antes = pico_mib();
      const auto t = Crono::now();
      auto pedido = cliente.crear_subida(dev::Servicio::RAIZ, "crudo.bin", tamano, "application/octet-stream");
      std::vector<ParteHecha> hechas;
      if (!pedido || !pedido->partes || !partes_crudas(base, token, archivo, *pedido, tamano, hechas) ||
          !cliente.confirmar_subida(pedido->versionId, hechas)) {
        std::printf("  libcurl falló\n");
        _exit(1);
      }
      const double s = segundos_desde(t);
      std::printf("  libcurl puro: %7.1f MB/s (%5.2f s), pico de memoria %6.1f MiB (%.1f MiB más que al empezar)\n",
                  static_cast<double>(tamano) / 1e6 / s, s, pico_mib(), pico_mib() - antes);
    });
  }
  close(a_servicio[1]);
  waitpid(servicio, nullptr, 0);
  fs::remove(archivo);
}

std::vector<std::size_t> lista(const char* s) {
  std::vector<std::size_t> out;
  std::stringstream in(s);
  for (std::string t; std::getline(in, t, ',');) out.push_back(std::stoull(t));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const auto tamanos = lista(argc > 1 ? argv[1] : "10000,100000,1000000");
  const std::uint64_t mib = argc > 2 ? std::stoull(argv[2]) : 1024;
  const int rondas = argc > 3 ? std::atoi(argv[3]) : 2;
  const std::string que = argc > 4 ? argv[4] : "planear,estado,subida";
  char plantilla[] = "/tmp/motor-bench-XXXXXX";
  if (!mkdtemp(plantilla)) return 1;
  const fs::path dir = plantilla;
  if (que.find("planear") != std::string::npos)
    for (auto n : tamanos) medir_planear(n);
  if (que.find("estado") != std::string::npos)
    for (auto n : tamanos) medir_estado(n, dir);
  if (que.find("subida") != std::string::npos && mib > 0) medir_subida(mib, rondas, dir);
  fs::remove_all(dir);
  return 0;
}
