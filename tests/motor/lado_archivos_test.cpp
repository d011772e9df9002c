// The plain-file local side: placeholders as files plus a side table,
// adoption of matching items, the listing rules, and staying inside the
// sync folder.
#include "motor/lado_archivos.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "apoyo/temporal.h"
#include "comun/unicode.h"
#include "motor/tabla_json.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;

Nodo carpeta(std::string ruta, std::string id) { return {ruta, std::move(id), true, 0, ""}; }
Nodo archivo(std::string ruta, std::string id, std::uint64_t tam) { return {ruta, std::move(id), false, tam, "v"}; }

// A mark without its write time, which each test cannot know ahead.
std::optional<Marca> sin_hora(std::optional<Marca> m) {
  if (m) m->modificado = 0;
  return m;
}

struct Lado {
  CarpetaTemporal t;
  fs::path raiz = t / "Tovix";
  LadoArchivos lado{raiz, {}, t / "datos" / "subidas"};
  Lado() { fs::create_directory(raiz); }
};

TEST(LadoArchivos, CreaMarcadoresConIdentidadYTamano) {
  Lado l;
  ASSERT_TRUE(l.lado.crear_carpeta_local("Docs", carpeta("Docs", "c1")));
  ASSERT_TRUE(l.lado.crear_archivo_local("Docs/a.pdf", archivo("Docs/a.pdf", "f1", 5000)));
  ASSERT_TRUE(l.lado.crear_archivo_local("top.txt", archivo("top.txt", "f2", 0)));
  EXPECT_TRUE(fs::is_directory(l.raiz / "Docs"));
  EXPECT_EQ(fs::file_size(l.raiz / "Docs" / "a.pdf"), 5000u);
  EXPECT_EQ(sin_hora(l.lado.marca("Docs/a.pdf")), (Marca{"f1", 5000, true}));
  EXPECT_EQ(sin_hora(l.lado.marca("docs/A.PDF")), (Marca{"f1", 5000, true}));  // names match without case
  EXPECT_EQ(sin_hora(l.lado.marca("Docs")), (Marca{"c1", 0, true}));
  EXPECT_EQ(sin_hora(l.lado.marca("top.txt")), (Marca{"f2", 0, true}));

  // Into a folder that does not exist: the failure, and nothing made.
  auto r = l.lado.crear_archivo_local("Falta/b.txt", archivo("Falta/b.txt", "f3", 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, TipoFalla::Disco);
  EXPECT_FALSE(fs::exists(l.raiz / "Falta"));
}

// Marks written by any earlier run hold fs::last_write_time's count: the
// side's own look at a file must give the very same number, or every
// placeholder would count as edited by the user.
TEST(LadoArchivos, LaHoraDeEscrituraEsLaQueGuardanLasMarcas) {
  Lado l;
  ASSERT_TRUE(l.lado.crear_archivo_local("nuevo.bin", archivo("nuevo.bin", "f1", 70000)));
  EXPECT_EQ(l.lado.marca("nuevo.bin")->modificado, modificado_de(l.raiz / "nuevo.bin"));
  prueba::escribir(l.raiz / "f.txt", "x");
  const fs::path p = l.raiz / "f.txt";
  for (auto [s, ns] :
       {std::pair<long, long>{1'700'000'000, 123'456'789}, {0, 1}, {-31'536'000, 5}, {4'000'000'000, 0}}) {
    SCOPED_TRACE(s);
    const timespec t[2] = {{s, ns}, {s, ns}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
    auto e = l.lado.primitivas().ver("f.txt");
    ASSERT_TRUE(e && *e);
    EXPECT_EQ((*e)->modificado, modificado_de(p));
    EXPECT_EQ((*e)->tamano, 1u);
    EXPECT_EQ((*e)->clase, ClaseEntrada::Archivo);
  }
}

// The rules keep the entry the creation reports instead of looking again:
// it must be the very entry a look at the disk gives.
TEST(LadoArchivos, LaEntradaQueDaLaCreacionEsLaQueSeVeEnDisco) {
  Lado l;
  ASSERT_TRUE(l.lado.crear_carpeta_local("Área", carpeta("Área", "d1")));
  auto& p = const_cast<Primitivas&>(l.lado.primitivas());
  for (const auto& [ruta, tam] : {std::pair<std::string, std::uint64_t>{"vacío.txt", 0},
                                  {"Área/Informe 1.PDF", 4096},
                                  {"Área/grande.bin", 70000}}) {
    SCOPED_TRACE(ruta);
    std::optional<EntradaLocal> hecha;
    ASSERT_TRUE(p.crear_archivo_viendo(ruta, archivo(ruta, "id " + ruta, tam), hecha));
    auto vista = p.ver(ruta);
    ASSERT_TRUE(vista && *vista && hecha);
    EXPECT_EQ(*hecha, **vista);
    EXPECT_TRUE(hecha->es_marcador && hecha->en_sync && !hecha->con_contenido);
    EXPECT_EQ(hecha->tamano, tam);
  }
  {
    std::optional<EntradaLocal> hecha;
    ASSERT_TRUE(p.crear_carpeta_viendo("Área/Sub Ñ", carpeta("Área/Sub Ñ", "d2"), hecha));
    auto vista = p.ver("Área/Sub Ñ");
    ASSERT_TRUE(vista && *vista && hecha);
    EXPECT_EQ(*hecha, **vista);
    EXPECT_TRUE(hecha->es_marcador && hecha->en_sync);
  }
  // Name taken: it fails and reports no entry.
  std::optional<EntradaLocal> hecha;
  EXPECT_FALSE(p.crear_carpeta_viendo("Área", carpeta("Área", "otra"), hecha));
  EXPECT_FALSE(hecha);
  EXPECT_FALSE(p.crear_archivo_viendo("vacío.txt", archivo("vacío.txt", "otro", 1), hecha));
  EXPECT_FALSE(hecha);
  EXPECT_EQ(l.lado.marca("vacío.txt")->id, "id vacío.txt");
}

TEST(LadoArchivos, RechazaRutasQueSaldrianDeLaCarpeta) {
  Lado l;
  fs::create_directory(l.t / "fuera");
  prueba::escribir(l.t / "fuera" / "x", "de fuera");
  fs::create_directory_symlink(l.t / "fuera", l.raiz / "enlace");
  const std::string malas[] = {"../fuera/x", "a/../../x", "./x",  "a//b", "/x",
                               "x/",         "",          "a\\b", "c:x",  std::string("a\0b", 3)};
  for (const auto& m : malas) {
    auto r = l.lado.crear_archivo_local(m, archivo(m, "f", 3));
    ASSERT_FALSE(r) << m;
    EXPECT_EQ(r.error().tipo, TipoFalla::Disco) << m;
    EXPECT_FALSE(l.lado.crear_carpeta_local(m, carpeta(m, "c"))) << m;
    EXPECT_FALSE(l.lado.borrar_local(m)) << m;
    EXPECT_FALSE(l.lado.leer_entero(m)) << m;
  }
  // Below a link is not below the sync folder: nothing there is created,
  // read or deleted (a delete finds the item already gone).
  EXPECT_FALSE(l.lado.crear_archivo_local("enlace/y", archivo("enlace/y", "f", 3)));
  EXPECT_FALSE(l.lado.leer_entero("enlace/x"));
  EXPECT_FALSE(l.lado.leer_trozo("enlace/x", 0, 1));
  EXPECT_FALSE(l.lado.huella("enlace/x"));
  EXPECT_TRUE(l.lado.borrar_local("enlace/x"));
  // The link itself is the user's: left alone, and never read.
  EXPECT_TRUE(l.lado.borrar_local("enlace"));
  EXPECT_FALSE(l.lado.leer_entero("enlace"));
  EXPECT_TRUE(fs::is_symlink(l.raiz / "enlace"));
  EXPECT_EQ(prueba::leer(l.t / "fuera" / "x"), "de fuera");
  EXPECT_EQ(std::distance(fs::directory_iterator(l.t / "fuera"), fs::directory_iterator()), 1);
}

// A folder the pass already went through, swapped for a link to a folder
// outside before a later step: the step must look again and never act
// through the link (it did: the listing it kept said a real folder).
TEST(LadoArchivos, UnaCarpetaCambiadaPorUnEnlaceEnPlenaVueltaNoSeCruza) {
  struct Caso {
    const char* que;
    std::function<bool(LadoArchivos&)> paso;  // whether it reported success
  };
  const Caso casos[] = {
      {"a new file in it",
       [](LadoArchivos& l) { return !!l.crear_archivo_local("D/nuevo.txt", archivo("D/nuevo.txt", "n", 4)); }},
      {"a new folder in it", [](LadoArchivos& l) { return !!l.crear_carpeta_local("D/S", carpeta("D/S", "s")); }},
      {"a placeholder in it replaced",
       [](LadoArchivos& l) { return !!l.reponer_archivo_local("D/b.txt", archivo("D/b.txt", "f2", 5)); }},
      {"a placeholder in it deleted", [](LadoArchivos& l) { return !!l.borrar_local("D/b.txt"); }},
      {"the user's file in it read", [](LadoArchivos& l) { return !!l.leer_entero("D/mio.txt"); }},
      {"a part of it read", [](LadoArchivos& l) { return !!l.leer_trozo("D/mio.txt", 0, 2); }},
      {"a taken name set aside",
       [](LadoArchivos& l) { return !!l.crear_archivo_local("D/mio.txt", archivo("D/mio.txt", "m", 3)); }},
  };
  for (const auto& c : casos) {
    Lado l;
    const fs::path fuera = l.t / "fuera";
    fs::create_directory(fuera);
    prueba::escribir(fuera / "b.txt", "de fuera b");
    prueba::escribir(fuera / "mio.txt", "de fuera mio");
    ASSERT_TRUE(l.lado.crear_carpeta_local("D", carpeta("D", "c")));
    prueba::escribir(l.raiz / "D" / "mio.txt", "mío");
    ASSERT_TRUE(l.lado.crear_archivo_local("D/b.txt", archivo("D/b.txt", "f1", 3)));  // the pass has listed D
    fs::rename(l.raiz / "D", l.t / "D-antes");
    fs::create_directory_symlink(fuera, l.raiz / "D");

    EXPECT_FALSE(c.paso(l.lado)) << c.que;
    std::map<std::string, std::string> hay;
    for (const auto& e : fs::directory_iterator(fuera)) hay[e.path().filename().string()] = prueba::leer(e.path());
    EXPECT_EQ(hay, (std::map<std::string, std::string>{{"b.txt", "de fuera b"}, {"mio.txt", "de fuera mio"}})) << c.que;
    EXPECT_TRUE(l.lado.tomar_copias().empty()) << c.que;
    EXPECT_TRUE(fs::is_symlink(l.raiz / "D")) << c.que;
  }
}

// The user's file under a name near the limit, where the service's file
// goes: its conflict copy fits (it failed on every pass, on Windows saying
// the name was not allowed), keeping the extension.
TEST(LadoArchivos, LaCopiaDeUnNombreLargoSeHace) {
  const std::string nombre = std::string(247, 'n') + ".tar.gz";  // 254 bytes and units
  for (const bool windows : {false, true}) {
    Lado l;
    OpcionesLado o;
    o.pendientes = l.t / "datos" / "subidas";
    o.nombres_windows = windows;
    o.segundos_locales = [] { return std::int64_t{1797204600}; };
    LadoArchivos lado(l.raiz, std::move(o));
    prueba::escribir(l.raiz / nombre, "del usuario");
    auto h = lado.crear_archivo_local(nombre, archivo(nombre, "f", 3));
    ASSERT_TRUE(h) << windows << " " << h.error().texto();
    const std::string copia = std::string(220, 'n') + " (conflicto 2026-12-13 2330).tar.gz";
    EXPECT_EQ(prueba::leer(l.raiz / copia), "del usuario") << windows;
    EXPECT_EQ(lado.marca(nombre)->id, "f");
  }
}

// Marks kept before names were matched as NTFS matches them sit under the
// old lower-case form ("k.txt" for the Kelvin-sign name): they still stand
// for the very placeholder they were made for, and for nothing else.
TEST(LadoArchivos, UnaMarcaDeAntesSigueValiendoParaSuArchivo) {
  const std::string kelvin = "\xE2\x84\xAA.txt";
  struct Caso {
    const char* que;
    bool editado;
    bool marcador;
  } casos[] = {{"untouched", false, true}, {"edited since", true, false}};
  for (const auto& c : casos) {
    Lado l;
    auto marcas = std::make_shared<Marcas>();
    prueba::escribir(l.raiz / kelvin, "abc");
    marcas->poner("k.txt", Marca{"f1", 3, true, false, modificado_de(l.raiz / kelvin)});
    if (c.editado) {
      prueba::escribir(l.raiz / kelvin, "xyz");
      fs::last_write_time(l.raiz / kelvin, fs::last_write_time(l.raiz / kelvin) + std::chrono::seconds(5));
    }
    LadoArchivos lado(l.raiz, {}, l.t / "datos" / "subidas", marcas);
    auto e = lado.primitivas().ver(kelvin);
    ASSERT_TRUE(e && *e) << c.que;
    EXPECT_EQ((*e)->es_marcador, c.marcador) << c.que;
    EXPECT_EQ((*e)->en_sync, c.marcador) << c.que;
    // A plain "k.txt" beside it is its own item, never the old mark's.
    prueba::escribir(l.raiz / "k.txt", "otro");
    auto k = lado.primitivas().ver("k.txt");
    ASSERT_TRUE(k && *k);
    EXPECT_FALSE((*k)->en_sync) << c.que;
  }
}

// A creation that finds its path taken adopts only what is proven to be the
// service's item; anything else of the user's is kept as a conflict copy
// beside the new placeholder.
TEST(LadoArchivos, AdoptaLoProbadoYApartaLoDemas) {
  enum class Hay {
    Carpeta,
    ArchivoSubido,
    ArchivoSubidoOtraVersion,
    ArchivoSubidoYEditado,
    ArchivoAjeno,
    MarcadorMismoId,
    MarcadorOtroId,
    MarcadorEditado,
    CarpetaMarcadaOtroId
  };
  enum class Fin { Adopta, Reemplaza, Aparta, Falla };
  struct Caso {
    const char* que;
    Hay hay;
    bool crea_carpeta;
    Fin fin;
  };
  const Caso casos[] = {
      {"folder over folder", Hay::Carpeta, true, Fin::Adopta},
      {"folder over the user's file", Hay::ArchivoAjeno, true, Fin::Aparta},
      {"file over a folder", Hay::Carpeta, false, Fin::Aparta},
      {"a file uploaded from here, unchanged", Hay::ArchivoSubido, false, Fin::Adopta},
      // (a colleague replaced it since with a file of the same size)
      {"a file uploaded from here, the service's item another version", Hay::ArchivoSubidoOtraVersion, false,
       Fin::Aparta},
      {"a file uploaded from here, then edited", Hay::ArchivoSubidoYEditado, false, Fin::Aparta},
      {"the user's file of the same size", Hay::ArchivoAjeno, false, Fin::Aparta},
      {"placeholder with the same identity", Hay::MarcadorMismoId, false, Fin::Adopta},
      {"placeholder of another item, unchanged", Hay::MarcadorOtroId, false, Fin::Reemplaza},
      {"placeholder with the same identity, edited", Hay::MarcadorEditado, false, Fin::Aparta},
      // (the service deleted it and it stayed for the user's files: failing
      // would keep the service's folder out on every pass)
      {"folder placeholder of another item", Hay::CarpetaMarcadaOtroId, true, Fin::Aparta},
  };
  for (const auto& c : casos) {
    Lado l;
    auto subidos = std::make_shared<Subidos>();
    OpcionesLado o;
    o.pendientes = l.t / "datos" / "subidas";
    o.subidos = subidos;
    o.segundos_locales = [] { return std::int64_t{1797204600}; };  // 2026-12-13 23:30
    LadoArchivos lado(l.raiz, std::move(o));
    const fs::path p = l.raiz / "Informe.PDF";
    std::string antes;
    switch (c.hay) {
      case Hay::Carpeta:
        fs::create_directory(p);
        break;
      case Hay::ArchivoSubido:
      case Hay::ArchivoSubidoOtraVersion:
      case Hay::ArchivoSubidoYEditado:
        prueba::escribir(p, antes = "12345");
        subidos->poner("Informe.PDF", *lado.huella("Informe.PDF"),
                       {"id-1", c.hay == Hay::ArchivoSubidoOtraVersion ? "antes" : "v"});
        if (c.hay == Hay::ArchivoSubidoYEditado) {
          prueba::escribir(p, antes = "54321");
          fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
        }
        break;
      case Hay::ArchivoAjeno:
        prueba::escribir(p, antes = "12345");
        break;
      case Hay::MarcadorMismoId:
      case Hay::MarcadorEditado:
        ASSERT_TRUE(lado.crear_archivo_local("Informe.PDF", archivo("Informe.PDF", "id-1", 5)));
        antes = std::string(5, '\0');
        if (c.hay == Hay::MarcadorEditado) prueba::escribir(p, antes = "mio");
        break;
      case Hay::MarcadorOtroId:
        ASSERT_TRUE(lado.crear_archivo_local("Informe.PDF", archivo("Informe.PDF", "id-0", 5)));
        break;
      case Hay::CarpetaMarcadaOtroId:
        ASSERT_TRUE(lado.crear_carpeta_local("Informe.PDF", carpeta("Informe.PDF", "id-0")));
        break;
    }
    // The service's name differs in case: it is still the same item.
    auto r = c.crea_carpeta ? lado.crear_carpeta_local("informe.pdf", carpeta("informe.pdf", "id-1"))
                            : lado.crear_archivo_local("informe.pdf", archivo("informe.pdf", "id-1", 5));
    ASSERT_EQ(r.has_value(), c.fin != Fin::Falla) << c.que;
    std::set<std::string> nombres;
    for (auto& d : fs::directory_iterator(l.raiz)) nombres.insert(d.path().filename().string());
    const bool carpeta_aparte = c.hay == Hay::Carpeta || c.hay == Hay::CarpetaMarcadaOtroId;
    const std::string copia =
        carpeta_aparte ? "Informe.PDF (conflicto 2026-12-13 2330)" : "Informe (conflicto 2026-12-13 2330).PDF";
    switch (c.fin) {
      case Fin::Adopta:
      case Fin::Reemplaza:
        EXPECT_EQ(nombres, (std::set<std::string>{c.fin == Fin::Adopta ? "Informe.PDF" : "informe.pdf"})) << c.que;
        EXPECT_EQ(lado.marca("informe.pdf")->id, "id-1") << c.que;
        if (c.hay == Hay::ArchivoSubido) {
          EXPECT_EQ(*lado.leer_entero("informe.pdf"), "12345") << c.que;
        }
        break;
      case Fin::Aparta:
        // The user's item, bytes and all, beside the new placeholder.
        EXPECT_EQ(nombres, (std::set<std::string>{copia, "informe.pdf"})) << c.que;
        if (!carpeta_aparte) {
          EXPECT_EQ(prueba::leer(l.raiz / copia), antes) << c.que;
        }
        EXPECT_EQ(lado.marca("informe.pdf")->id, "id-1") << c.que;
        EXPECT_FALSE(lado.marca(copia)) << c.que;
        EXPECT_EQ(lado.tomar_copias(), (std::vector<CopiaConflicto>{{"Informe.PDF", copia}})) << c.que;
        break;
      case Fin::Falla:
        EXPECT_EQ(r.error().tipo, TipoFalla::Disco) << c.que;
        EXPECT_EQ(nombres, (std::set<std::string>{"Informe.PDF"})) << c.que;
        EXPECT_EQ(lado.marca("informe.pdf")->id, "id-0") << c.que;
        break;
    }
  }
}

TEST(LadoArchivos, ReponerYBorrar) {
  Lado l;
  ASSERT_TRUE(l.lado.crear_carpeta_local("D", carpeta("D", "c")));
  ASSERT_TRUE(l.lado.crear_archivo_local("D/a.txt", archivo("D/a.txt", "f1", 3)));
  ASSERT_TRUE(l.lado.reponer_archivo_local("D/a.txt", archivo("D/a.txt", "f9", 4)));
  EXPECT_EQ(fs::file_size(l.raiz / "D" / "a.txt"), 4u);
  EXPECT_EQ(sin_hora(l.lado.marca("D/a.txt")), (Marca{"f9", 4, true}));
  EXPECT_TRUE(l.lado.tomar_copias().empty());

  // Nothing to replace: only created. A folder there, or no folder to put
  // it in: failure, nothing created.
  ASSERT_TRUE(l.lado.reponer_archivo_local("D/b.txt", archivo("D/b.txt", "f", 1)));
  EXPECT_EQ(sin_hora(l.lado.marca("D/b.txt")), (Marca{"f", 1, true}));
  ASSERT_TRUE(l.lado.borrar_local("D/b.txt"));
  EXPECT_FALSE(l.lado.reponer_archivo_local("D", archivo("D", "f", 1)));
  EXPECT_TRUE(fs::is_directory(l.raiz / "D"));
  EXPECT_FALSE(l.lado.reponer_archivo_local("X/b.txt", archivo("X/b.txt", "f", 1)));
  EXPECT_FALSE(fs::exists(l.raiz / "X"));

  // A folder goes with what the engine put there; what it never knew stays.
  ASSERT_TRUE(l.lado.crear_carpeta_local("D/S", carpeta("D/S", "s")));
  ASSERT_TRUE(l.lado.crear_archivo_local("D/S/b.txt", archivo("D/S/b.txt", "f2", 2)));
  fs::create_directories(l.raiz / "D" / "local" / "hondo");
  prueba::escribir(l.raiz / "D" / "local" / "hondo" / "x", "x");
  ASSERT_TRUE(l.lado.borrar_local("d"));
  EXPECT_EQ(prueba::leer(l.raiz / "D" / "local" / "hondo" / "x"), "x");
  EXPECT_FALSE(fs::exists(l.raiz / "D" / "a.txt"));
  EXPECT_FALSE(fs::exists(l.raiz / "D" / "S"));
  EXPECT_FALSE(l.lado.marca("D/a.txt"));
  fs::remove_all(l.raiz / "D" / "local");
  ASSERT_TRUE(l.lado.borrar_local("D"));
  EXPECT_FALSE(fs::exists(l.raiz / "D"));
  EXPECT_FALSE(l.lado.marca("D"));

  // Already gone, and gone with its folder: deleted already.
  EXPECT_TRUE(l.lado.borrar_local("D"));
  EXPECT_TRUE(l.lado.borrar_local("D/a.txt"));
  ASSERT_TRUE(l.lado.crear_archivo_local("f", archivo("f", "f3", 1)));
  ASSERT_TRUE(l.lado.borrar_local("f"));
  EXPECT_FALSE(fs::exists(l.raiz / "f"));
  EXPECT_TRUE(l.lado.tomar_copias().empty());
}

TEST(LadoArchivos, ListadoEnProfundidadSaltandoConocidos) {
  CarpetaTemporal t;
  const fs::path raiz = t / "Tovix";
  fs::create_directories(raiz / "B" / "C");
  fs::create_directories(raiz / "a");
  prueba::escribir(raiz / "B" / "C" / "hondo.txt", "123");
  prueba::escribir(raiz / "B" / "Sabido.TXT", "1");
  prueba::escribir(raiz / "B" / "z.bin", "12");
  prueba::escribir(raiz / "a" / "ñ.txt", "");
  prueba::escribir(raiz / "raíz.txt", "1234");
  fs::create_directory(t / "fuera");
  prueba::escribir(t / "fuera" / "no-listar", "x");
  fs::create_directory_symlink(t / "fuera", raiz / "enlace");
  prueba::escribir(raiz / std::string("mal\xff.txt"), "1");

  LadoArchivos lado(raiz, {"b/sabido.txt"}, t / "subidas");
  auto r = lado.listar_nuevos();
  ASSERT_TRUE(r) << r.error().texto();
  // The link is neither listed nor followed.
  std::vector<ArchivoNuevo> esperado{
      {"B/C/hondo.txt", 3}, {"B/z.bin", 2}, {"a/ñ.txt", 0}, {"mal\xEF\xBF\xBD.txt", 1}, {"raíz.txt", 4}};
  EXPECT_EQ(*r, esperado);

  LadoArchivos sin_carpeta(t / "no-existe", {}, t / "subidas");
  auto f = sin_carpeta.listar_nuevos();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().tipo, TipoFalla::Disco);
}

// Deletes a folder tree through descriptors, whatever its depth.
void borrar_en(int padre, const char* nombre) {
  int fd = openat(padre, nombre, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  while (dirent* e = readdir(d)) {
    if (std::string_view(e->d_name) == "." || std::string_view(e->d_name) == "..") continue;
    if (e->d_type == DT_DIR) {
      borrar_en(fd, e->d_name);
    } else {
      unlinkat(fd, e->d_name, 0);
    }
  }
  closedir(d);
  unlinkat(padre, nombre, AT_REMOVEDIR);
}

// A folder whose path is too long to open cannot be read, even by root.
TEST(LadoArchivos, UnaCarpetaIlegibleHaceFallarTodoElListado) {
  CarpetaTemporal t;
  fs::create_directories(t / "Tovix");
  prueba::escribir(t / "Tovix" / "antes.txt", "1");
  int fd = open((t / "Tovix").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::string nombre(200, 'h');
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(mkdirat(fd, nombre.c_str(), 0755), 0);
    int hijo = openat(fd, nombre.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = hijo;
  }
  close(fd);
  LadoArchivos lado(t / "Tovix", {}, t / "subidas");
  auto r = lado.listar_nuevos();
  int raiz = open((t / "Tovix").c_str(), O_RDONLY | O_DIRECTORY);
  borrar_en(raiz, nombre.c_str());
  close(raiz);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, TipoFalla::Disco);
}

TEST(LadoArchivos, LecturaDeTrozosExacta) {
  Lado l;
  prueba::escribir(l.raiz / "f.bin", "0123456789");
  EXPECT_EQ(*l.lado.leer_entero("F.BIN"), "0123456789");
  // Into a buffer of its own each time, and into one buffer used again
  // (larger, then smaller, then larger than what it held).
  std::string bufer = "lo que había antes, más largo que el archivo";
  const struct {
    std::uint64_t desde, largo;
    const char* bytes;
  } bien[] = {{0, 4, "0123"}, {8, 2, "89"}, {10, 0, ""}, {1, 9, "123456789"}, {0, 10, "0123456789"}};
  for (const auto& c : bien) {
    EXPECT_EQ(*l.lado.leer_trozo("f.bin", c.desde, c.largo), c.bytes) << c.desde << "+" << c.largo;
    ASSERT_TRUE(l.lado.leer_trozo_en("f.bin", c.desde, c.largo, bufer)) << c.desde << "+" << c.largo;
    EXPECT_EQ(bufer, c.bytes) << c.desde << "+" << c.largo;
  }
  for (auto [desde, largo] : {std::pair<std::uint64_t, std::uint64_t>{8, 3}, {11, 0}, {0, 11}, {~0ull, 2}}) {
    auto r = l.lado.leer_trozo("f.bin", desde, largo);
    ASSERT_FALSE(r) << desde << "+" << largo;
    EXPECT_EQ(r.error().tipo, TipoFalla::Disco);
    auto en = l.lado.leer_trozo_en("f.bin", desde, largo, bufer);
    ASSERT_FALSE(en) << desde << "+" << largo;
    EXPECT_EQ(en.error().tipo, TipoFalla::Disco);
  }
  EXPECT_FALSE(l.lado.leer_trozo_en("no.bin", 0, 1, bufer));
  EXPECT_FALSE(l.lado.leer_entero("no.bin"));
}

TEST(LadoArchivos, LaTablaDeMarcasSobreviveEnSuArchivo) {
  CarpetaTemporal t;
  fs::create_directory(t / "Tovix");
  {
    LadoArchivos lado(t / "Tovix", {}, t / "s", std::make_shared<Marcas>(t / "marcas.json"));
    ASSERT_TRUE(lado.crear_archivo_local("x", archivo("x", "id-x", 2)));
    ASSERT_TRUE(lado.crear_carpeta_local("y", carpeta("y", "id-y")));
    ASSERT_TRUE(lado.borrar_local("y"));
  }
  LadoArchivos otro(t / "Tovix", {}, t / "s", std::make_shared<Marcas>(t / "marcas.json"));
  EXPECT_EQ(sin_hora(otro.marca("x")), (Marca{"id-x", 2, true}));
  EXPECT_FALSE(otro.marca("y"));
  EXPECT_FALSE(fs::exists(t / "marcas.tmp"));
}

// Killed before the table is written: every mark made so far is already
// on disk, so the next run knows its own placeholders (a copy of the data
// folder taken at that moment stands for the killed process's leftovers).
TEST(LadoArchivos, LasMarcasEstanEnDiscoAntesDeGuardarLaTabla) {
  CarpetaTemporal t;
  fs::create_directory(t / "Tovix");
  fs::create_directory(t / "datos");
  auto marcas = std::make_shared<Marcas>(t / "datos" / "marcas.json");
  auto tras_matar = [&](const std::string& que) {
    SCOPED_TRACE(que);
    const fs::path copia = t / ("tras " + que);
    fs::copy(t / "datos", copia);
    Marcas leidas(copia / "marcas.json");
    for (const char* ruta : {"D", "D/a.bin", "b.txt", "c.txt", "c (conflicto 2026-12-13 2330).txt", "e"})
      EXPECT_EQ(leidas.ver(ruta), marcas->ver(ruta)) << ruta;
  };
  OpcionesLado o;
  o.pendientes = t / "datos" / "subidas";
  o.segundos_locales = [] { return std::int64_t{1797204600}; };  // 2026-12-13 23:30
  {
    LadoArchivos lado(t / "Tovix", o, marcas);
    ASSERT_TRUE(lado.crear_carpeta_local("D", carpeta("D", "c1")));
    ASSERT_TRUE(lado.crear_archivo_local("D/a.bin", archivo("D/a.bin", "f1", 4096)));
    ASSERT_TRUE(lado.crear_archivo_local("b.txt", archivo("b.txt", "f2", 3)));
    ASSERT_TRUE(lado.crear_archivo_local("c.txt", archivo("c.txt", "f3", 3)));
    ASSERT_TRUE(lado.crear_carpeta_local("e", carpeta("e", "c2")));
    tras_matar("creados");
    prueba::escribir(t / "Tovix" / "c.txt", "mío");
    ASSERT_TRUE(lado.reponer_archivo_local("c.txt", archivo("c.txt", "f3", 7)));  // the user's edit goes aside
    ASSERT_TRUE(lado.borrar_local("e"));
    tras_matar("apartado y borrado");
  }
  // The table written whole as the side goes takes over from what came before it.
  tras_matar("guardada");
  Marcas despues(t / "datos" / "marcas.json");
  EXPECT_EQ(sin_hora(despues.ver("D/a.bin")), (Marca{"f1", 4096, true}));
  EXPECT_EQ(sin_hora(despues.ver("c.txt")), (Marca{"f3", 7, true}));
  EXPECT_FALSE(despues.ver("e"));
}

// Killed while it makes a placeholder (the file there, its size set or not,
// its mark not written yet): the next run still knows the file as its own,
// never as a user's file of zeros to keep as a conflict copy and upload.
// (A copy of both folders taken at that moment stands for the leftovers.)
TEST(LadoArchivos, UnArchivoAMedioCrearSigueSiendoPropioTrasMatar) {
  CarpetaTemporal t;
  fs::create_directories(t / "Tovix");
  fs::create_directories(t / "datos");
  const Nodo nodo = archivo("f.txt", "f1", 4096);
  {
    LadoArchivos lado(t / "Tovix", {}, t / "datos" / "subidas", std::make_shared<Marcas>(t / "datos" / "marcas.json"));
    lado.al_crear_archivo([&](const std::string&) {
      fs::create_directories(t / "muerto");
      fs::copy(t / "Tovix", t / "muerto" / "Tovix", fs::copy_options::recursive);
      fs::copy(t / "datos", t / "muerto" / "datos", fs::copy_options::recursive);
    });
    ASSERT_TRUE(lado.crear_archivo_local("f.txt", nodo));
  }
  struct Caso {
    const char* nombre;
    std::function<void(const fs::path& archivo)> despues;  // before the next run
    bool propio;
  };
  const Caso casos[] = {
      {"tal cual", [](const fs::path&) {}, true},
      {"sin tamaño aún", [](const fs::path& a) { fs::resize_file(a, 0); }, true},
      {"escrito por el usuario", [](const fs::path& a) { prueba::escribir(a, "mío"); }, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const fs::path d = t / c.nombre;
    fs::copy(t / "muerto", d, fs::copy_options::recursive);
    c.despues(d / "Tovix" / "f.txt");
    LadoArchivos lado(d / "Tovix", {}, d / "datos" / "subidas", std::make_shared<Marcas>(d / "datos" / "marcas.json"));
    auto nuevos = lado.listar_nuevos();
    ASSERT_TRUE(nuevos);
    EXPECT_EQ(nuevos->size(), c.propio ? 0u : 1u);
    ASSERT_TRUE(lado.crear_archivo_local("f.txt", nodo));
    EXPECT_EQ(lado.tomar_copias().size(), c.propio ? 0u : 1u);
    EXPECT_EQ(sin_hora(lado.marca("f.txt")), (Marca{"f1", 4096, true}));
    EXPECT_EQ(fs::file_size(d / "Tovix" / "f.txt"), 4096u);
  }
}

// A power cut may keep a new placeholder file and lose its mark (the
// journal is flushed, not synced). Such a file holds no data at all: at the
// node's path and of its size it is taken back as the placeholder, never
// kept as a user's conflict copy whose zeros would go up. A user's file of
// zeros written out is the user's.
TEST(LadoArchivos, UnMarcadorSinMarcaTrasUnCorteDeLuzSeRecupera) {
  const Nodo nodo = archivo("f.bin", "f1", 1 << 20);
  struct Caso {
    const char* nombre;
    std::function<void(const fs::path&)> dejar;
    bool propio;
  };
  const Caso casos[] = {
      {"sin datos, del tamaño", [](const fs::path& p) { prueba::escribir(p, ""), fs::resize_file(p, 1 << 20); }, true},
      {"ceros escritos", [](const fs::path& p) { prueba::escribir(p, std::string(1 << 20, '\0')); }, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Lado l;
    c.dejar(l.raiz / "f.bin");
    ASSERT_TRUE(l.lado.crear_archivo_local("f.bin", nodo));
    EXPECT_EQ(l.lado.tomar_copias().size(), c.propio ? 0u : 1u);
    EXPECT_EQ(sin_hora(l.lado.marca("f.bin")), (Marca{"f1", 1 << 20, true}));
  }
}

// The disk full: a placeholder or folder whose mark cannot be written is
// not left on the disk (it would be taken for the user's), and the failure
// says the disk is full.
TEST(LadoArchivos, SinMarcaGuardadaNoQuedaNadaCreado) {
  CarpetaTemporal t;
  fs::create_directories(t / "Tovix");
  fs::create_directories(t / "datos");
  LadoArchivos lado(t / "Tovix", {}, t / "datos" / "subidas", std::make_shared<Marcas>(t / "datos" / "marcas.json"));
  for (const char* n : {"marcas.diario", "marcas.tmp"}) fs::create_symlink("/dev/full", t / "datos" / n);
  auto a = lado.crear_archivo_local("a.txt", archivo("a.txt", "f1", 10));
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().lleno()) << a.error().texto();
  auto c = lado.crear_carpeta_local("C", carpeta("C", "c1"));
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().lleno()) << c.error().texto();
  EXPECT_TRUE(fs::is_empty(t / "Tovix"));
  // Space again: the journal goes on, no line of it lost to the failed ones.
  for (const char* n : {"marcas.diario", "marcas.tmp"}) fs::remove(t / "datos" / n);
  ASSERT_TRUE(lado.crear_archivo_local("a.txt", archivo("a.txt", "f1", 10)));
  Marcas leidas(t / "datos" / "marcas.json");
  EXPECT_EQ(sin_hora(leidas.ver("a.txt")), (Marca{"f1", 10, true}));
}

// Marks or proofs that are there but cannot be read are no empty table:
// every listing fails (each placeholder would look like the user's file)
// until they read again.
TEST(LadoArchivos, MarcasIlegiblesNoSonUnaTablaVacia) {
  for (const char* archivo_roto : {"marcas.json", "marcas.diario", "subidos.json", "subidos.diario"}) {
    SCOPED_TRACE(archivo_roto);
    CarpetaTemporal t;
    fs::create_directories(t / "Tovix");
    fs::create_directories(t / "datos");
    prueba::escribir(t / "Tovix" / "f.txt", "x");
    fs::create_symlink("/proc/self/mem", t / "datos" / archivo_roto);  // reading it fails with EIO
    LadoArchivos lado(t / "Tovix", {}, t / "datos" / "subidas", std::make_shared<Marcas>(t / "datos" / "marcas.json"));
    auto r = lado.listar_nuevos();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().texto().find("no se pudieron leer"), std::string::npos) << r.error().texto();
    EXPECT_FALSE(lado.crear_archivo_local("g.txt", archivo("g.txt", "g", 1)));
    fs::remove(t / "datos" / archivo_roto);
    auto despues = lado.listar_nuevos();
    ASSERT_TRUE(despues) << despues.error().texto();
    EXPECT_EQ(despues->size(), 1u);
  }
}

// Killed in the middle of a journal line, started again and killed once
// more before the table is written: the cut line must not swallow the mark
// written after it (the placeholder would be taken for a user's file).
TEST(LadoArchivos, UnaLineaCortadaDelDiarioNoSeTragaLaMarcaSiguiente) {
  CarpetaTemporal t;
  fs::create_directory(t / "datos");
  std::ofstream(t / "datos" / "marcas.diario", std::ios::binary) << R"({"ruta":"a.txt","marca":{"id":"f1")";
  Marcas marcas(t / "datos" / "marcas.json");
  EXPECT_FALSE(marcas.ver("a.txt"));
  marcas.poner("b.txt", Marca{"f2", 3, true});
  fs::copy(t / "datos", t / "tras matar");
  Marcas leidas(t / "tras matar" / "marcas.json");
  EXPECT_EQ(sin_hora(leidas.ver("b.txt")), (Marca{"f2", 3, true}));
}

// The journal's lines and the table hold the bytes the JSON library writes
// for the same marks (escapes, text that is not UTF-8, extreme numbers).
TEST(LadoArchivos, LasMarcasSeEscribenConLosBytesDeLaBibliotecaJson) {
  CarpetaTemporal t;
  constexpr auto kReemplazar = nlohmann::json::error_handler_t::replace;
  const std::vector<std::pair<std::string, Marca>> casos{
      {"A\"b\\c\n\x01/Ñ.TXT", Marca{"ñ/\t\x7f\x1f", 1, true, false, -5}},
      {"d\xff\xfe", Marca{"x\xc3", 2, false, true, 1797204600123456789}},
      {"日本/Ø", Marca{"", UINT64_MAX, true, true, INT64_MIN}},
      {"e", Marca{"id-e", 0, false, false, INT64_MAX}}};
  auto json_de = [](const Marca& m) {
    return nlohmann::json{{"id", m.id},
                          {"tamano", m.tamano},
                          {"en_sync", m.en_sync},
                          {"con_contenido", m.con_contenido},
                          {"modificado", m.modificado}};
  };
  std::string diario;
  nlohmann::json tabla = nlohmann::json::object();
  {
    Marcas marcas(t / "marcas.json");
    for (const auto& [ruta, m] : casos) {
      marcas.poner(ruta, m);
      diario += nlohmann::json{{"ruta", minusculas(ruta)}, {"marca", json_de(m)}}.dump(-1, ' ', false, kReemplazar);
      diario += '\n';
      tabla[minusculas(ruta)] = json_de(m);
    }
    EXPECT_EQ(prueba::leer(t / "marcas.diario"), diario);
  }
  EXPECT_EQ(prueba::leer(t / "marcas.json"), tabla.dump(-1, ' ', false, kReemplazar));
  Marcas leidas(t / "marcas.json");
  for (const auto& [ruta, m] : casos) {
    if (!es_utf8_valido(ruta) || !es_utf8_valido(m.id)) continue;
    EXPECT_EQ(leidas.ver(ruta), m) << ruta;
  }
}

// The proofs of own uploads: each change is on disk once the call returns
// (a copy of the data folder taken then reads it back), without the table
// rewritten on every change; a journal line cut short by a kill is not
// allowed to swallow the next one.
TEST(Subidos, CadaCambioEstaEnDiscoSinReescribirLaTabla) {
  CarpetaTemporal t;
  fs::create_directory(t / "datos");
  auto leidos = [&](const std::string& que) {
    const fs::path copia = t / ("tras " + que);
    fs::copy(t / "datos", copia);
    return std::make_unique<Subidos>(copia / "subidos.json");
  };
  const Huella h1{4, 100}, h2{5, 200};
  const EnServicio item{"a1", "2026-01-05T10:00:00Z"};
  const Subidos::Entrada e1{h1, true, item}, e2{h2, true, {}};
  {
    Subidos s(t / "datos" / "subidos.json");
    s.por_confirmar("Docs/Informe.PDF", h1);
    auto a = leidos("por confirmar");
    EXPECT_FALSE(a->ver("docs/informe.pdf"));
    EXPECT_EQ(a->sin_respuesta(), (std::vector<std::pair<std::string, Huella>>{{"docs/informe.pdf", h1}}));
    s.poner("Docs/Informe.PDF", h1, item);
    s.poner("b.txt", h2);
    s.quitar("B.TXT");
    auto b = leidos("confirmada");
    EXPECT_EQ(b->ver("docs/informe.pdf"), e1);
    EXPECT_TRUE(b->sin_respuesta().empty());
    EXPECT_FALSE(b->ver("b.txt"));
    EXPECT_FALSE(fs::exists(t / "datos" / "subidos.json"));  // a few changes: the journal alone

    // Many uploads: the table is rewritten now and then, never per change.
    for (int i = 0; i < 300; ++i) s.poner("n" + std::to_string(i), h2);
    ASSERT_TRUE(fs::exists(t / "datos" / "subidos.json"));
    auto c = leidos("muchas");
    for (int i = 0; i < 300; ++i) EXPECT_EQ(c->ver("N" + std::to_string(i)), e2) << i;
    EXPECT_EQ(c->ver("docs/informe.pdf"), e1);
  }

  // Killed in the middle of a line, then started again.
  std::ofstream(t / "datos" / "subidos.diario", std::ios::app) << R"({"ruta":"cortada","tam)";
  {
    Subidos s(t / "datos" / "subidos.json");
    EXPECT_FALSE(s.ver("cortada"));
    s.poner("despues.txt", h1);
  }
  Subidos d(t / "datos" / "subidos.json");
  EXPECT_EQ(d.ver("despues.txt"), (Subidos::Entrada{h1, true, {}}));
  EXPECT_EQ(d.ver("n299"), e2);
}

// The marks' and the proofs' tables and journals are their owner's alone,
// whatever the process's umask.
TEST(Marcas, SusArchivosSonPrivados) {
  const mode_t antes = ::umask(022);
  CarpetaTemporal t;
  {
    Marcas m(t / "marcas.json");
    m.poner("a.txt", Marca{"id-a", 1, true, true});
    Subidos s(t / "subidos.json");
    s.poner("b.txt", Huella{1, 2});
    for (int i = 0; i < 100; ++i) s.poner("b.txt", Huella{1, 2});  // the table rewritten
    s.poner("c.txt", Huella{1, 2});                                // and a journal again
  }
  for (const char* n : {"marcas.json", "subidos.json", "subidos.diario"}) {
    struct stat st {};
    ASSERT_EQ(::stat((t / n).c_str(), &st), 0) << n;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << n;
  }
  {
    Marcas m(t / "marcas.json");
    m.poner("c.txt", Marca{"id-c", 1, true, true});
    struct stat st {};
    ASSERT_EQ(::stat((t / "marcas.diario").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  ::umask(antes);
}

// A table or journal nested far deeper than its records is not one this
// program wrote: it is not read (10 MiB of nesting took 796 MB to build).
TEST(Marcas, UnArchivoPropioAnidadoDeMasNoSeLee) {
  const std::string hondo = std::string(64, '[') + std::string(64, ']');
  const std::string marca = R"({"id":"i","tamano":1,"en_sync":true,"con_contenido":true,"x":)";
  const std::string subido = R"({"tamano":1,"modificado":2,"x":)";
  const struct {
    const char* archivo;
    std::string texto;
  } casos[] = {
      {"marcas.json", R"({"a.txt":)" + marca + hondo + "}}"},
      {"marcas.diario", R"({"ruta":"a.txt","marca":)" + marca + hondo + "}}\n"},
      {"subidos.json", R"({"a.txt":)" + subido + hondo + "}}"},
      {"subidos.diario", R"({"ruta":"a.txt","tamano":1,"modificado":2,"x":)" + hondo + "}\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.archivo);
    for (const std::string& x : {std::string("1"), hondo}) {
      CarpetaTemporal t;
      std::string texto = c.texto;
      texto.replace(texto.find(hondo), hondo.size(), x);
      prueba::escribir(t / c.archivo, texto);
      const bool leido = Marcas(t / "marcas.json").ver("a.txt") || Subidos(t / "subidos.json").ver("a.txt");
      EXPECT_EQ(leido, x != hondo);
    }
  }
}

// A record table goes out piece by piece with the bytes of the whole
// document dumped at once (escapes, text that is not UTF-8, and a table
// past the writer's buffer), and reads back the same.
TEST(TablaJson, SeGuardaConLosBytesDelDocumentoEntero) {
  CarpetaTemporal t;
  auto a_json = [](const Marca& m) { return nlohmann::json{{"id", m.id}, {"tamano", m.tamano}}; };
  const std::map<std::string, Marca> chica{{"a\"b\\c\n\x01", Marca{"ñ/\t", 1, true}},
                                           {"d\xff\xfe", Marca{"x\xc3", 2, true}},
                                           {"日本/ø", Marca{"", 3, true}}};
  std::map<std::string, Marca> grande;
  for (int i = 0; i < 30000; ++i) grande["carpeta/archivo " + std::to_string(i)] = Marca{"id" + std::to_string(i), 7};
  const std::map<std::string, Marca> vacia;
  for (const auto* tabla : {&chica, &std::as_const(grande), &vacia}) {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [k, m] : *tabla) doc[k] = a_json(m);
    ASSERT_TRUE(guardar_tabla_json(t / "tabla.json", *tabla, a_json));
    EXPECT_EQ(prueba::leer(t / "tabla.json"), doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    EXPECT_EQ(leer_tabla_json<nlohmann::json>(t / "tabla.json", [](const nlohmann::json& v) { return v; })->size(),
              tabla->size());
  }
}

}  // namespace
}  // namespace tovix
