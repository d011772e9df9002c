// A long run of the Linux host program's sync loop (the real loop, plain
// files as its local side, marks and proofs of upload kept in the data
// folder, the log in it too) against the development service on loopback,
// with the service changing at random between passes (files added,
// replaced, renamed, deleted) and now and then a file added here, which
// goes up. Time is fake: the minute between passes takes no time.
//
// Every 100 passes it prints what the process holds: open file
// descriptors, threads, resident memory, and the log's two files; at the
// end, each figure at the last pass against pass 100 (flat is 1.0), and
// memory against the middle of the run (the tree fills up to its cap over
// the first ~1,000 passes, and the in-process service keeps what it is
// sent, so that is the figure that tells a leak).
//
//   resistencia_bench [pasadas=2000] [semilla=1] [cambios=1]
// (cambios=0: nothing changes between passes, which tells the client's
// memory from the in-process service's, which keeps what it is sent.)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "apoyo/bucle_falso.h"
#include "apoyo/temporal.h"
#include "comun/cartero.h"
#include "comun/compartido.h"
#include "motor/bucle.h"
#include "motor/lado_archivos.h"
#include "motor/subidos.h"
#include "servicio/servicio.h"

namespace {

using namespace tovix;
namespace fs = std::filesystem;

class CarteroMudo final : public Cartero {
 public:
  void publicar(std::uint32_t mensaje, std::uintptr_t w) override {
    if (mensaje == MSG_ESTADO && w != static_cast<std::uintptr_t>(EstadoBandeja::Sincronizando)) ultimo = w;
  }
  std::uintptr_t ultimo = 0;
};

struct Medida {
  long fds = 0, hilos = 0, rss_kib = 0;
  std::uintmax_t log = 0;
};

long valor_de_status(const char* campo) {
  std::ifstream f("/proc/self/status");
  const std::string buscado = std::string(campo) + ":";
  for (std::string linea; std::getline(f, linea);)
    if (linea.rfind(buscado, 0) == 0) return std::atol(linea.c_str() + buscado.size());
  return -1;
}

Medida medir(const fs::path& datos) {
  Medida m;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++m.fds;
  m.hilos = valor_de_status("Threads");
  m.rss_kib = valor_de_status("VmRSS");
  for (const char* n : {"tovix.log", "tovix.log.1"}) {
    const auto t = fs::file_size(datos / n, ec);
    if (!ec) m.log += t;
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const int pasadas = argc > 1 ? std::atoi(argv[1]) : 2000;
  const unsigned semilla = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1u;
  const bool con_cambios = argc > 3 ? std::atoi(argv[3]) != 0 : true;
  std::mt19937 azar(semilla);

  dev::Servicio servicio;
  if (servicio.puerto() == 0) {
    std::fprintf(stderr, "el servicio no arrancó\n");
    return 1;
  }
  prueba::CarpetaTemporal t;
  const fs::path sync = t / "Tovix", datos = t / "datos";
  fs::create_directories(sync);
  fs::create_directories(datos);

  Compartido c;
  c.cliente.reemplazar(prueba::cliente_de_prueba(servicio.base(), servicio.token()));
  prueba::BucleFalso bucle(c, datos, 1000);
  auto marcas = std::make_shared<Marcas>(datos / "marcas.json");
  auto subidos = std::make_shared<Subidos>(datos / "subidos.json");
  int vueltas = 0;
  bucle.entorno.hacer_lado = [&](const fs::path& carpeta, std::set<std::string> conocidos) {
    ++vueltas;
    OpcionesLado o;
    o.conocidos = std::move(conocidos);
    o.pendientes = datos / "subidas";
    o.subidos = subidos;
    return std::make_unique<LadoArchivos>(carpeta, std::move(o), marcas);
  };

  // The service's changes between passes, on a tree of at most ~300 files
  // (those that went up from here included, so the tree stays that size).
  std::vector<std::string> ids;
  int nuevos = 0, locales = 0;
  auto archivos_del_servicio = [&] {
    std::vector<std::string> out;
    std::vector<std::string> carpetas = {dev::Servicio::RAIZ};
    while (!carpetas.empty()) {
      const std::string id = carpetas.back();
      carpetas.pop_back();
      for (const auto& h : servicio.hijos(id)) (h.es_carpeta ? carpetas : out).push_back(h.id);
    }
    return out;
  };
  auto cambiar = [&] {
    ids = archivos_del_servicio();
    const int cuantos = static_cast<int>(azar() % 4);
    for (int i = 0; i < cuantos; ++i) {
      const unsigned que = ids.size() > 300 ? 3 : azar() % 5;
      if (que <= 1 || ids.empty()) {
        const std::string ruta = "c" + std::to_string(azar() % 8) + "/f" + std::to_string(nuevos++) + ".bin";
        ids.push_back(servicio.poner_archivo(ruta, dev::Contenido::de_patron(1 + azar() % 8192, azar())));
        continue;
      }
      const std::size_t j = azar() % ids.size();
      if (que == 2) {
        servicio.cambiar_contenido(ids[j], dev::Contenido::de_patron(1 + azar() % 8192, azar()));
      } else if (que == 3) {
        servicio.borrar(ids[j]);
        ids.erase(ids.begin() + static_cast<long>(j));
      } else {
        servicio.renombrar(ids[j], "r" + std::to_string(nuevos++) + ".bin");
      }
    }
    // Now and then the user edits a placeholder the service then replaces:
    // kept as a conflict copy (a log line), uploaded by the next pass.
    if (azar() % 7 == 0 && !ids.empty()) {
      const std::string id = ids[azar() % ids.size()];
      const fs::path local = sync / servicio.ruta_de(id);
      if (fs::is_regular_file(local)) {
        std::ofstream(local, std::ios::binary) << "editado a mano " << azar();
        servicio.cambiar_contenido(id, dev::Contenido::de_patron(1 + azar() % 8192, azar()));
      }
    }
    // Now and then a file of the user's, uploaded by the next pass.
    if (azar() % 10 == 0) {
      std::ofstream(sync / ("local" + std::to_string(locales++) + ".txt"), std::ios::binary)
          << std::string(1 + azar() % 4096, 'x');
    }
  };

  Medida en_100, en_mitad;
  CarteroMudo cartero;
  int ultima_medida = 0, fallidas = 0;
  std::printf("%8s %6s %6s %10s %10s\n", "pasada", "fds", "hilos", "rss_KiB", "log_bytes");
  bucle.al_esperar = [&](int) {
    // The loop waits 60 one-second steps between passes: act once per pass.
    if (vueltas == ultima_medida) return;
    ultima_medida = vueltas;
    if (cartero.ultimo != static_cast<std::uintptr_t>(EstadoBandeja::AlDia)) ++fallidas;
    if (vueltas % 100 == 0) {
      const Medida m = medir(datos);
      if (vueltas == 100) en_100 = m;
      if (vueltas == (pasadas / 200) * 100) en_mitad = m;
      std::printf("%8d %6ld %6ld %10ld %10ju\n", vueltas, m.fds, m.hilos, m.rss_kib, m.log);
      std::fflush(stdout);
    }
    if (vueltas >= pasadas) {
      c.detener = true;
      return;
    }
    servicio.borrar_pedidos();  // the service's own record of requests is not the client's memory
    if (con_cambios) cambiar();
    c.sincronizar_ya = true;  // the next pass at once: the minute is not the point here
  };
  bucle_sincronizacion(sync, dev::Servicio::RAIZ, cartero, bucle.entorno);

  const Medida fin = medir(datos);
  auto razon = [](long a, long b) { return b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0; };
  std::printf("pasadas %d (sin terminar al día: %d), archivos del servicio al final: %zu, subidos de aquí: %d\n",
              vueltas, fallidas, ids.size(), locales);
  std::printf("figura resistencia_fds %.3f\n", razon(fin.fds, en_100.fds));
  std::printf("figura resistencia_hilos %.3f\n", razon(fin.hilos, en_100.hilos));
  std::printf("figura resistencia_memoria %.3f\n", razon(fin.rss_kib, en_100.rss_kib));
  // The tree grows to its cap over the first passes; from then on the
  // second half of the run shows the flat line, if any.
  std::printf("figura resistencia_memoria_segunda_mitad %.3f\n", razon(fin.rss_kib, en_mitad.rss_kib));
  std::printf("memoria resistencia %.1f\n", static_cast<double>(fin.rss_kib) / 1024.0);
  std::printf("registro resistencia %ju bytes (límite %ju por archivo, dos archivos)\n", fin.log,
              static_cast<std::uintmax_t>(LIMITE_LOG));
  return 0;
}
