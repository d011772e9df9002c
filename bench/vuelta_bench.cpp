// The Linux host program's sync loop over a large service tree (the
// development service, loopback), beside a raw baseline of the same work:
//  - the first pass (every folder and file new here) against the same
//    listings, one after another over one kept-alive connection, plus
//    creating the same folders and files (of the service's sizes, no bytes);
//  - an unchanged second pass (nothing to do) against the listings alone.
// Also the parts of a pass, each timed alone in the program's process:
// reading the tree (the listings' share); what the baseline does not do at
// all (the walk over the local files, which looks for the user's changes;
// loading the state; planning; saving the state), and the local side
// creating the same folders and files in an empty folder beside the raw
// creation alone, show what bounds each figure.
// Rounds in turns, best of each, each in a child process of its own.
//
//   vuelta_bench [archivos=100000] [carpetas=10000] [rondas=3]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apoyo/temporal.h"
#include "banco.h"
#include "cliente/cliente.h"
#include "comun/cartero.h"
#include "comun/compartido.h"
#include "motor/bucle.h"
#include "motor/estado.h"
#include "motor/lado_archivos.h"
#include "motor/vuelta.h"
#include "servicio/servicio.h"

namespace {

using namespace tovix;
using namespace banco;
namespace fs = std::filesystem;

constexpr std::uint64_t TAMANO_ARCHIVO = 4096;

// The tree: `arriba` folders under the root, each with the same number of
// subfolders, and the files spread evenly over all folders. Ids are fixed
// so that the baseline knows what to list.
struct Arbol {
  struct Carpeta {
    std::string id, padre, ruta;
  };
  std::vector<Carpeta> carpetas;  // parents before children
  std::size_t por_carpeta = 0;    // files in each folder

  Arbol(std::size_t archivos, std::size_t n_carpetas) {
    // The largest divisor at most the square root, so the count is exact.
    auto arriba = std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(n_carpetas))));
    while (arriba > 1 && n_carpetas % arriba != 0) --arriba;
    const std::size_t debajo = n_carpetas / arriba - 1;
    for (std::size_t a = 0; a < arriba; ++a) {
      const std::string ra = "Área " + std::to_string(a);
      carpetas.push_back({"d" + std::to_string(carpetas.size()), dev::Servicio::RAIZ, ra});
      const std::string id_a = carpetas.back().id;
      for (std::size_t b = 0; b < debajo; ++b)
        carpetas.push_back({"d" + std::to_string(carpetas.size()), id_a, ra + "/Proyecto " + std::to_string(b)});
    }
    por_carpeta = archivos / carpetas.size();
  }
  std::size_t archivos() const { return carpetas.size() * por_carpeta; }
  static std::string nombre_archivo(std::size_t i) { return "Informe " + std::to_string(i) + ".pdf"; }

  void sembrar(dev::Servicio& s) const {
    for (std::size_t k = 0; k < carpetas.size(); ++k) {
      const auto& c = carpetas[k];
      s.agregar_carpeta(c.padre, fs::path(c.ruta).filename().string(), c.id);
      for (std::size_t i = 0; i < por_carpeta; ++i)
        s.agregar_archivo(c.id, nombre_archivo(i), dev::Contenido::de_patron(TAMANO_ARCHIVO, k * por_carpeta + i));
    }
  }
};

// Stops the loop once a pass has ended, keeping how it ended.
class CarteroUnaVuelta final : public Cartero {
 public:
  explicit CarteroUnaVuelta(Compartido& c) : c_(c) {}
  void publicar(std::uint32_t mensaje, std::uintptr_t w) override {
    if (mensaje == MSG_ESTADO && w != static_cast<std::uintptr_t>(EstadoBandeja::Sincronizando)) {
      final = static_cast<EstadoBandeja>(w);
      c_.detener = true;
    }
  }
  EstadoBandeja final = EstadoBandeja::Sincronizando;

 private:
  Compartido& c_;
};

// {first pass, second pass, peak MiB, then parts on their own: reading the
// tree, the walk over the local files, loading the state, saving it,
// planning an unchanged pass, planning the first pass, the local side
// creating every folder and file (only `con_partes`, in a run of its own
// after the rounds: the parts' extra files would weigh on the next round)}:
// what tovix-linux does, with its own loop, its local side and its marks
// table, in a fresh profile.
std::array<double, 10> pasadas_del_programa(const std::string& base, const std::string& token, const fs::path& dir,
                                            std::size_t esperados, bool con_partes) {
  const fs::path carpeta = dir / "Tovix";
  const fs::path datos = dir / "datos";
  fs::create_directories(carpeta);
  fs::create_directories(datos);
  Compartido c;
  c.cliente.reemplazar(std::make_shared<Cliente>(Cliente::nuevo(base, token)));
  auto marcas = std::make_shared<Marcas>(datos / "marcas.json");
  EntornoBucle e;
  e.compartido = &c;
  e.carpeta_datos = datos;
  e.registrar = registro_en(datos);
  e.hacer_lado = [&](const fs::path& raiz_local, std::set<std::string> conocidos) -> std::unique_ptr<LadoLocal> {
    return std::make_unique<LadoArchivos>(raiz_local, std::move(conocidos), datos / "subidas", marcas);
  };
  e.segundos_monotonos = [] { return std::int64_t{0}; };
  e.esperar_un_segundo = [] {};
  e.reloj = reloj_real();
  std::array<double, 10> r{};
  for (int i = 0; i < 2; ++i) {
    CarteroUnaVuelta cartero(c);
    c.detener = false;
    const auto t = Crono::now();
    bucle_sincronizacion(carpeta, dev::Servicio::RAIZ, cartero, e);
    r[static_cast<std::size_t>(i)] = segundos_desde(t);
    if (cartero.final != EstadoBandeja::AlDia) {
      std::fprintf(stderr, "pass %d ended in state %d\n", i + 1, static_cast<int>(cartero.final));
      _exit(1);
    }
  }
  std::size_t vistos = 0;
  for (auto it = fs::recursive_directory_iterator(carpeta); it != fs::recursive_directory_iterator(); ++it)
    vistos += it->is_regular_file();
  if (vistos != esperados) {
    std::fprintf(stderr, "%zu files on disk, %zu expected\n", vistos, esperados);
    _exit(1);
  }
  r[2] = pico_mib();
  if (!con_partes) return r;

  // The parts, each alone (the listings as the pass asks for them).
  auto t = Crono::now();
  auto cliente = c.cliente.leer();
  const auto remotos = o_abortar(leer_arbol(**cliente, dev::Servicio::RAIZ), "reading the tree");
  r[3] = segundos_desde(t);
  t = Crono::now();
  const EstadoLocal estado = cargar_estado(datos / "estado.json");
  r[5] = segundos_desde(t);
  {
    auto lado = e.hacer_lado(carpeta, conocidos_de(estado));
    t = Crono::now();
    o_abortar(lado->listar_nuevos(), "walking the local files");
    r[4] = segundos_desde(t);
  }
  t = Crono::now();
  o_abortar(guardar_estado(datos / "copia.json", estado), "saving the state");
  r[6] = segundos_desde(t);
  t = Crono::now();
  if (!planear(remotos, estado, {}, dev::Servicio::RAIZ).empty()) std::abort();
  r[7] = segundos_desde(t);
  t = Crono::now();
  const auto plan = planear(remotos, {}, {}, dev::Servicio::RAIZ);
  r[8] = segundos_desde(t);
  {
    // The first pass's steps alone, in an empty folder with a marks table
    // of its own: parents come before their children in the plan.
    const fs::path otra = dir / "Otra";
    fs::create_directories(otra);
    LadoArchivos lado(otra, {}, datos / "subidas", std::make_shared<Marcas>(datos / "otras-marcas.json"));
    t = Crono::now();
    for (const auto& a : plan) {
      if (a.tipo == TipoAccion::CrearCarpeta) {
        o_abortar(lado.crear_carpeta_local(a.ruta, a.nodo), "creating a folder");
      } else if (a.tipo == TipoAccion::CrearArchivo) {
        o_abortar(lado.crear_archivo_local(a.ruta, a.nodo), "creating a file");
      } else {
        std::abort();
      }
    }
    r[9] = segundos_desde(t);
  }
  return r;
}

// Every folder listed (the root first) on one kept-alive connection.
void listar_todo(CURL* h, const std::string& base, const Arbol& arbol) {
  std::string cuerpo;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, juntar);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &cuerpo);
  auto listar = [&](const std::string& id) {
    cuerpo.clear();
    const std::string url = base + "/v1/carpetas/" + id;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    long estado = 0;
    if (curl_easy_perform(h) != CURLE_OK || curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &estado) != CURLE_OK ||
        estado != 200)
      std::abort();
  };
  listar(dev::Servicio::RAIZ);
  for (const auto& c : arbol.carpetas) listar(c.id);
}

// {listings and files, listings alone, files alone}.
std::array<double, 3> pasadas_crudas(const std::string& base, const std::string& token, const fs::path& dir,
                                     const Arbol& arbol) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* h = curl_easy_init();
  curl_slist* cab = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, cab);
  const fs::path carpeta = dir / "Tovix";
  fs::create_directories(carpeta);
  std::array<double, 3> r{};
  auto t = Crono::now();
  listar_todo(h, base, arbol);
  const auto t_archivos = Crono::now();
  for (const auto& c : arbol.carpetas) {
    const fs::path p = carpeta / c.ruta;
    if (::mkdir(p.c_str(), 0755) != 0) std::abort();
    for (std::size_t i = 0; i < arbol.por_carpeta; ++i) {
      const fs::path a = p / Arbol::nombre_archivo(i);
      const int fd = ::open(a.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(TAMANO_ARCHIVO)) != 0) std::abort();
      ::close(fd);
    }
  }
  r[0] = segundos_desde(t);
  r[2] = segundos_desde(t_archivos);
  t = Crono::now();
  listar_todo(h, base, arbol);
  r[1] = segundos_desde(t);
  curl_slist_free_all(cab);
  curl_easy_cleanup(h);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t archivos = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const std::size_t carpetas = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000;
  const int rondas = argc > 3 ? std::atoi(argv[3]) : 3;
  const Arbol arbol(archivos, carpetas);
  const ServicioAparte servicio({}, [&](dev::Servicio& s) { arbol.sembrar(s); });
  prueba::CarpetaTemporal tmp;
  const fs::path dir = tmp / "perfil";

  double pico = 0;
  Par primera, segunda;
  std::array<double, 7> partes{};
  double crear_crudo = 1e300;
  for (int i = 0; i < rondas; ++i) {
    auto programa = [&] {
      const auto r = en_hijo<10>(
          [&] { return pasadas_del_programa(servicio.base(), servicio.token(), dir, arbol.archivos(), false); });
      fs::remove_all(dir);
      primera.programa = std::min(primera.programa, r[0]);
      segunda.programa = std::min(segunda.programa, r[1]);
      pico = std::max(pico, r[2]);
    };
    auto crudo = [&] {
      const auto r = en_hijo<3>([&] { return pasadas_crudas(servicio.base(), servicio.token(), dir, arbol); });
      fs::remove_all(dir);
      primera.crudo = std::min(primera.crudo, r[0]);
      segunda.crudo = std::min(segunda.crudo, r[1]);
      crear_crudo = std::min(crear_crudo, r[2]);
    };
    if (i % 2 == 0) {
      programa();
      crudo();
    } else {
      crudo();
      programa();
    }
  }
  {
    const auto r = en_hijo<10>(
        [&] { return pasadas_del_programa(servicio.base(), servicio.token(), dir, arbol.archivos(), true); });
    fs::remove_all(dir);
    std::copy(r.begin() + 3, r.end(), partes.begin());
  }
  std::printf("vueltas sobre %zu archivos en %zu carpetas, mejor de %d rondas alternadas:\n", arbol.archivos(),
              arbol.carpetas.size(), rondas);
  std::printf("  primera vuelta     %7.2f s; %zu listados en una conexión y crear los archivos %7.2f s\n",
              primera.programa, arbol.carpetas.size() + 1, primera.crudo);
  std::printf("  vuelta sin cambios %7.2f s; los listados solos %7.2f s\n", segunda.programa, segunda.crudo);
  std::printf("  pico de memoria del programa: %.1f MiB\n", pico);
  std::printf(
      "  partes, cada una sola (en una vuelta aparte tras las rondas): leer el árbol %.2f s; de una vuelta sin "
      "cambios: recorrer los %zu archivos locales %.2f s, cargar el estado %.2f s, planear %.2f s; de la primera: "
      "planear %.2f s, crear las %zu carpetas y archivos por el lado local %.2f s (crearlos crudos %.2f s, %.2fx), "
      "guardar el estado %.2f s\n",
      partes[0], arbol.archivos(), partes[1], partes[2], partes[4], partes[5], arbol.archivos() + arbol.carpetas.size(),
      partes[6], crear_crudo, partes[6] / crear_crudo, partes[3]);
  figura_tiempo("primera_vuelta", primera);
  figura_tiempo("vuelta_sin_cambios", segunda);
  memoria("vuelta", pico);
  return 0;
}
