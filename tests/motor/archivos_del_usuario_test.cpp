// The user's own files in the sync folder, through whole passes against
// the development service on the plain-file side: whatever the service
// does, nothing of the user's is lost, nothing outside the sync folder is
// read or written, and each case ends with the files' bytes checked.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>

#include "apoyo/motor_falso.h"
#include "apoyo/temporal.h"
#include "cliente/cliente.h"
#include "motor/lado_archivos.h"
#include "motor/vuelta.h"
#include "servicio/servicio.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using dev::Contenido;

struct Banco {
  Banco() {
    fs::create_directory(raiz);
    fs::create_directory(fuera);
    prueba::escribir(fuera / "a.txt", "de fuera a");
    prueba::escribir(fuera / "b.txt", "de fuera b");
    servicio.crear_carpetas("Fotos");
    servicio.poner_archivo("Fotos/a.txt", Contenido::de_bytes("servicio a"));
    servicio.poner_archivo("Informe.txt", Contenido::de_bytes("informe v1"));
  }
  Resultado<ResumenVuelta> pasar() {
    Cliente cliente = Cliente::nuevo(servicio.base(), token);
    OpcionesLado o;
    o.conocidos = conocidos_de(estado);
    o.pendientes = t / "datos" / "subidas";
    o.subidos = subidos;
    o.segundos_locales = [] { return std::int64_t{1797204600}; };  // 2026-12-13 23:30
    LadoArchivos lado(raiz, std::move(o), marcas);
    auto r = vuelta(cliente, lado, estado, dev::Servicio::RAIZ, true, reloj.reloj());
    if (r) estado = r->nuevo_estado;
    return r;
  }
  std::string id(const std::string& ruta) { return servicio.buscar(ruta)->id; }
  // The service's bytes of a file, or "(no está)".
  std::string en_servicio(const std::string& ruta) {
    auto e = servicio.buscar(ruta);
    if (!e) return "(no está)";
    return servicio.contenido(e->id)->bytes();
  }
  dev::Servicio servicio;
  std::string token = servicio.token();
  prueba::CarpetaTemporal t;
  fs::path raiz = t / "Tovix";
  fs::path fuera = t / "fuera";
  std::shared_ptr<Marcas> marcas = std::make_shared<Marcas>();
  std::shared_ptr<Subidos> subidos = std::make_shared<Subidos>(t / "datos" / "subidos.json");
  prueba::RelojFalso reloj;
  EstadoLocal estado;
};

// Every file below a folder with its bytes; links shown, never followed.
std::map<std::string, std::string> foto(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = it->path().lexically_relative(dir).generic_string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).filename().string();
    } else if (it->is_directory()) {
      out[rel] = "/";
    } else {
      out[rel] = prueba::leer(it->path());
    }
  }
  return out;
}

using Foto = std::map<std::string, std::string>;

// The user's edit: new bytes and a later write time, even on file systems
// whose clock is coarse.
void editar(const fs::path& p, const std::string& bytes) {
  const auto antes = fs::last_write_time(p);
  prueba::escribir(p, bytes);
  fs::last_write_time(p, antes + std::chrono::seconds(5));
}

struct Caso {
  const char* que;
  std::function<void(Banco&)> usuario;             // after the first pass
  std::function<void(Banco&)> servicio;            // then, on the service
  Foto disco;                                      // the sync folder after two more passes
  std::map<std::string, std::string> en_servicio;  // files checked on the service
  std::set<std::string> fallan = {};               // steps expected to fail, pass after pass
};

void correr(const Caso& c) {
  SCOPED_TRACE(c.que);
  Banco b;
  auto r0 = b.pasar();
  ASSERT_TRUE(r0) << r0.error().texto();
  ASSERT_TRUE(r0->fallas.empty()) << r0->fallas[0].texto;
  // The first pass's placeholders hold no bytes here: give them the
  // service's, as hydration would.
  for (const char* ruta : {"Fotos/a.txt", "Informe.txt"}) {
    const fs::path p = b.raiz / ruta;
    prueba::escribir(p, b.en_servicio(ruta));
    b.marcas->poner(ruta, Marca{b.id(ruta), fs::file_size(p), true, true, modificado_de(p)});
  }
  c.usuario(b);
  c.servicio(b);
  for (int i = 0; i < 2; ++i) {
    auto r = b.pasar();
    ASSERT_TRUE(r) << r.error().texto();
    std::set<std::string> fallaron;
    for (const auto& f : r->fallas) {
      fallaron.insert(f.ruta);
      if (!c.fallan.contains(f.ruta)) ADD_FAILURE() << "pasada " << i << ": " << f.ruta << ": " << f.texto;
    }
    EXPECT_EQ(fallaron.size(), c.fallan.size()) << "pasada " << i;
  }
  EXPECT_EQ(foto(b.fuera), (Foto{{"a.txt", "de fuera a"}, {"b.txt", "de fuera b"}})) << "fuera de la carpeta";
  EXPECT_EQ(foto(b.raiz), c.disco);
  for (const auto& [ruta, bytes] : c.en_servicio) EXPECT_EQ(b.en_servicio(ruta), bytes) << ruta;
}

// A service item whose name holds what Windows would alter, links below
// the sync folder, items already gone.
TEST(ArchivosDelUsuario, NombresEnlacesYLoQueYaNoEsta) {
  const Caso casos[] = {
      {"the service's «Fotos.» is another folder than the user's «Fotos»",
       [](Banco& b) { prueba::escribir(b.raiz / "Fotos" / "mio.txt", "mio"); },
       [](Banco& b) {
         b.servicio.crear_carpetas("Fotos.");
         b.servicio.poner_archivo("Fotos./c.txt", Contenido::de_bytes("c"));
       },
       {{"Fotos", "/"},
        {"Fotos/a.txt", "servicio a"},
        {"Fotos/mio.txt", "mio"},
        {"Fotos.", "/"},
        {"Fotos./c.txt", std::string(1, '\0')},
        {"Informe.txt", "informe v1"}},
       {{"Fotos/mio.txt", "mio"}}},
      {"a file link is never uploaded nor followed",
       [](Banco& b) { fs::create_symlink(b.fuera / "a.txt", b.raiz / "enlace.txt"); },
       [](Banco&) {},
       {{"Fotos", "/"}, {"Fotos/a.txt", "servicio a"}, {"Informe.txt", "informe v1"}, {"enlace.txt", "-> a.txt"}},
       {{"enlace.txt", "(no está)"}}},
      {"a folder link replacing a synced folder: the service's changes below it stay out of it",
       [](Banco& b) {
         fs::remove_all(b.raiz / "Fotos");
         fs::create_directory_symlink(b.fuera, b.raiz / "Fotos");
       },
       [](Banco& b) {
         b.servicio.borrar(b.id("Fotos/a.txt"));
         b.servicio.poner_archivo("Fotos/b.txt", Contenido::de_bytes("servicio b"));
       },
       {{"Fotos", "-> fuera"}, {"Informe.txt", "informe v1"}},
       {{"Fotos/a.txt", "(no está)"}},
       {"Fotos/b.txt"}},
      {"a synced file the user deleted, then the service deleted too",
       [](Banco& b) { fs::remove(b.raiz / "Informe.txt"); },
       [](Banco& b) { b.servicio.borrar(b.id("Informe.txt")); },
       {{"Fotos", "/"}, {"Fotos/a.txt", "servicio a"}},
       {}},
      {"a synced folder the user deleted, then the service deleted too",
       [](Banco& b) { fs::remove_all(b.raiz / "Fotos"); },
       [](Banco& b) { b.servicio.borrar(b.id("Fotos")); },
       {{"Informe.txt", "informe v1"}},
       {}},
  };
  for (const auto& c : casos) correr(c);
}

// Files the engine did not put there, or that changed since, are never
// replaced nor deleted: they are kept aside as conflict copies, which the
// next pass uploads as new files.
TEST(ArchivosDelUsuario, SeGuardanComoCopiasDeConflicto) {
  const std::string copia_informe = "Informe (conflicto 2026-12-13 2330).txt";
  const Foto base{{"Fotos", "/"}, {"Fotos/a.txt", "servicio a"}};
  auto con = [](Foto f, std::initializer_list<std::pair<const std::string, std::string>> mas) {
    for (const auto& [k, v] : mas) f[k] = v;
    return f;
  };
  const Caso casos[] = {
      {"the user's own file of the service's size, under the service's name in another case",
       [](Banco& b) { prueba::escribir(b.raiz / "nuevo.txt", "mio 12345"); },
       [](Banco& b) { b.servicio.poner_archivo("Nuevo.txt", Contenido::de_bytes("srv 12345")); },
       con(base, {{"Informe.txt", "informe v1"},
                  {"Nuevo.txt", std::string(9, '\0')},
                  {"nuevo (conflicto 2026-12-13 2330).txt", "mio 12345"}}),
       {{"Nuevo.txt", "srv 12345"}, {"nuevo (conflicto 2026-12-13 2330).txt", "mio 12345"}}},
      {"a file uploaded from here and unchanged becomes the service's item",
       [](Banco& b) {
         prueba::escribir(b.raiz / "propio.txt", "uno");
         ASSERT_TRUE(b.pasar());
       },
       [](Banco&) {},
       con(base, {{"Informe.txt", "informe v1"}, {"propio.txt", "uno"}}),
       {{"propio.txt", "uno"}}},
      {"a file uploaded from here, then edited (same size) before the service listed it",
       [](Banco& b) {
         prueba::escribir(b.raiz / "propio.txt", "uno");
         ASSERT_TRUE(b.pasar());
         editar(b.raiz / "propio.txt", "dos");
       },
       [](Banco&) {},
       con(base, {{"Informe.txt", "informe v1"},
                  {"propio.txt", std::string(3, '\0')},
                  {"propio (conflicto 2026-12-13 2330).txt", "dos"}}),
       {{"propio.txt", "uno"}, {"propio (conflicto 2026-12-13 2330).txt", "dos"}}},
      {"an edited synced file whose service copy changed",
       [](Banco& b) { editar(b.raiz / "Informe.txt", "mis cambios"); },
       [](Banco& b) { b.servicio.cambiar_contenido(b.id("Informe.txt"), Contenido::de_bytes("informe v2")); },
       con(base, {{"Informe.txt", std::string(10, '\0')}, {copia_informe, "mis cambios"}}),
       {{"Informe.txt", "informe v2"}, {copia_informe, "mis cambios"}}},
      {"an unedited synced file whose service copy changed is simply replaced",
       [](Banco&) {},
       [](Banco& b) { b.servicio.cambiar_contenido(b.id("Informe.txt"), Contenido::de_bytes("informe v2")); },
       con(base, {{"Informe.txt", std::string(10, '\0')}}),
       {{"Informe.txt", "informe v2"}}},
      {"an edited synced file the service deleted",
       [](Banco& b) { editar(b.raiz / "Informe.txt", "mis cambios"); },
       [](Banco& b) { b.servicio.borrar(b.id("Informe.txt")); },
       con(base, {{copia_informe, "mis cambios"}}),
       {{copia_informe, "mis cambios"}, {"Informe.txt", "(no está)"}}},
      {"a folder the service deleted keeps the user's files and folders, and only those",
       [](Banco& b) {
         prueba::escribir(b.raiz / "Fotos" / "mio.txt", "mio");
         editar(b.raiz / "Fotos" / "a.txt", "editado a");
         fs::create_directories(b.raiz / "Fotos" / "vacia");
       },
       [](Banco& b) { b.servicio.borrar(b.id("Fotos")); },
       {{"Fotos", "/"},
        {"Fotos/mio.txt", "mio"},
        {"Fotos/vacia", "/"},
        {"Fotos/a (conflicto 2026-12-13 2330).txt", "editado a"},
        {"Informe.txt", "informe v1"}},
       {}},
      {"the user's file where the service now has a folder",
       [](Banco& b) { prueba::escribir(b.raiz / "Planos", "mis planos"); },
       [](Banco& b) { b.servicio.poner_archivo("Planos/p.txt", Contenido::de_bytes("p")); },
       con(base, {{"Informe.txt", "informe v1"},
                  {"Planos", "/"},
                  {"Planos/p.txt", std::string(1, '\0')},
                  {"Planos (conflicto 2026-12-13 2330)", "mis planos"}}),
       {{"Planos (conflicto 2026-12-13 2330)", "mis planos"}}},
  };
  for (const auto& c : casos) correr(c);
}

}  // namespace
}  // namespace tovix
