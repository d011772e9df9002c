// The plain-file local side: placeholders as files plus a side table,
// adoption of matching items, the listing rules, and staying inside the
// sync folder.
#include "motor/lado_archivos.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "apoyo/temporal.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;

Nodo carpeta(std::string ruta, std::string id) { return {ruta, std::move(id), true, 0, ""}; }
Nodo archivo(std::string ruta, std::string id, std::uint64_t tam) { return {ruta, std::move(id), false, tam, "v"}; }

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
  EXPECT_EQ(l.lado.marca("Docs/a.pdf"), (Marca{"f1", 5000, true}));
  EXPECT_EQ(l.lado.marca("docs/A.PDF"), (Marca{"f1", 5000, true}));  // names match without case
  EXPECT_EQ(l.lado.marca("Docs"), (Marca{"c1", 0, true}));
  EXPECT_EQ(l.lado.marca("top.txt"), (Marca{"f2", 0, true}));

  // Into a folder that does not exist: the failure, and nothing made.
  auto r = l.lado.crear_archivo_local("Falta/b.txt", archivo("Falta/b.txt", "f3", 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, TipoFalla::Disco);
  EXPECT_FALSE(fs::exists(l.raiz / "Falta"));
}

TEST(LadoArchivos, RechazaRutasQueSaldrianDeLaCarpeta) {
  Lado l;
  fs::create_directory(l.t / "fuera");
  fs::create_directory_symlink(l.t / "fuera", l.raiz / "enlace");
  const std::string malas[] = {"../fuera/x", "a/../../x", "./x", "a//b", "/x", "x/", "", "a\\b", "c:x", "enlace/x",
                               std::string("a\0b", 3)};
  for (const auto& m : malas) {
    auto r = l.lado.crear_archivo_local(m, archivo(m, "f", 3));
    ASSERT_FALSE(r) << m;
    EXPECT_EQ(r.error().tipo, TipoFalla::Disco) << m;
    EXPECT_FALSE(l.lado.crear_carpeta_local(m, carpeta(m, "c"))) << m;
    EXPECT_FALSE(l.lado.borrar_local(m)) << m;
    EXPECT_FALSE(l.lado.leer_entero(m)) << m;
  }
  EXPECT_TRUE(fs::is_empty(l.t / "fuera"));
  // Deleting the link removes the link, never what it points to.
  fs::create_directory(l.t / "fuera" / "dentro");
  ASSERT_TRUE(l.lado.borrar_local("enlace"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(l.raiz / "enlace")));
  EXPECT_TRUE(fs::exists(l.t / "fuera" / "dentro"));
}

// A creation that finds its path taken adopts a matching item (an uploaded
// file, a state that was lost) and fails on anything else.
TEST(LadoArchivos, AdoptaLoQueCoincideYFallaConLoDemas) {
  enum class Hay { Carpeta, ArchivoMismoTamano, ArchivoOtroTamano, MarcadorMismoId, MarcadorOtroId };
  struct Caso {
    const char* que;
    Hay hay;
    bool crea_carpeta;
    bool adopta;
  };
  const Caso casos[] = {
      {"carpeta sobre carpeta", Hay::Carpeta, true, true},
      {"carpeta sobre archivo", Hay::ArchivoMismoTamano, true, false},
      {"archivo sobre carpeta", Hay::Carpeta, false, false},
      {"archivo del mismo tamaño", Hay::ArchivoMismoTamano, false, true},
      {"archivo de otro tamaño", Hay::ArchivoOtroTamano, false, false},
      {"marcador con la misma identidad", Hay::MarcadorMismoId, false, true},
      {"marcador con otra identidad, mismo tamaño", Hay::MarcadorOtroId, false, false},
  };
  for (const auto& c : casos) {
    Lado l;
    const fs::path p = l.raiz / "Informe.PDF";
    switch (c.hay) {
      case Hay::Carpeta: fs::create_directory(p); break;
      case Hay::ArchivoMismoTamano: prueba::escribir(p, "12345"); break;
      case Hay::ArchivoOtroTamano: prueba::escribir(p, "123"); break;
      case Hay::MarcadorMismoId: ASSERT_TRUE(l.lado.crear_archivo_local("Informe.PDF", archivo("Informe.PDF", "id-1", 5))); break;
      case Hay::MarcadorOtroId: ASSERT_TRUE(l.lado.crear_archivo_local("Informe.PDF", archivo("Informe.PDF", "id-0", 5))); break;
    }
    const auto antes = l.lado.marca("informe.pdf");
    // The service's name differs in case: it is still the same item.
    auto r = c.crea_carpeta ? l.lado.crear_carpeta_local("informe.pdf", carpeta("informe.pdf", "id-1"))
                            : l.lado.crear_archivo_local("informe.pdf", archivo("informe.pdf", "id-1", 5));
    EXPECT_EQ(r.has_value(), c.adopta) << c.que;
    if (c.adopta) {
      // An adopted plain file keeps its content; a placeholder has none here.
      EXPECT_EQ(l.lado.marca("informe.pdf"),
                (Marca{"id-1", c.crea_carpeta ? 0u : 5u, true, c.hay == Hay::ArchivoMismoTamano}))
          << c.que;
      EXPECT_EQ(l.lado.leer_entero("informe.pdf").has_value(), c.hay == Hay::ArchivoMismoTamano) << c.que;
    } else {
      EXPECT_EQ(r.error().tipo, TipoFalla::Disco) << c.que;
      EXPECT_EQ(l.lado.marca("informe.pdf"), antes) << c.que;
    }
    // The item keeps its name and content.
    std::vector<std::string> nombres;
    for (auto& d : fs::directory_iterator(l.raiz)) nombres.push_back(d.path().filename().string());
    EXPECT_EQ(nombres, std::vector<std::string>{"Informe.PDF"}) << c.que;
    if (c.hay == Hay::ArchivoMismoTamano) {
      EXPECT_EQ(prueba::leer(p), "12345") << c.que;
    }
  }
}

TEST(LadoArchivos, ReponerYBorrar) {
  Lado l;
  ASSERT_TRUE(l.lado.crear_carpeta_local("D", carpeta("D", "c")));
  prueba::escribir(l.raiz / "D" / "a.txt", "editado localmente");
  ASSERT_TRUE(l.lado.reponer_archivo_local("D/a.txt", archivo("D/a.txt", "f9", 3)));
  EXPECT_EQ(fs::file_size(l.raiz / "D" / "a.txt"), 3u);
  EXPECT_EQ(l.lado.marca("D/a.txt"), (Marca{"f9", 3, true}));

  // Nothing to replace, or a folder there: failure, nothing created.
  EXPECT_FALSE(l.lado.reponer_archivo_local("D/b.txt", archivo("D/b.txt", "f", 1)));
  EXPECT_FALSE(fs::exists(l.raiz / "D" / "b.txt"));
  EXPECT_FALSE(l.lado.reponer_archivo_local("D", archivo("D", "f", 1)));
  EXPECT_TRUE(fs::is_directory(l.raiz / "D"));

  // A folder goes with everything in it, known or not.
  fs::create_directories(l.raiz / "D" / "local" / "hondo");
  prueba::escribir(l.raiz / "D" / "local" / "hondo" / "x", "x");
  ASSERT_TRUE(l.lado.borrar_local("d"));
  EXPECT_FALSE(fs::exists(l.raiz / "D"));
  EXPECT_FALSE(l.lado.marca("D/a.txt"));
  EXPECT_FALSE(l.lado.marca("D"));
  EXPECT_FALSE(l.lado.borrar_local("D"));  // missing
  prueba::escribir(l.raiz / "f", "1");
  ASSERT_TRUE(l.lado.borrar_local("f"));
  EXPECT_FALSE(fs::exists(l.raiz / "f"));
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
  std::vector<ArchivoNuevo> esperado{{"B/C/hondo.txt", 3}, {"B/z.bin", 2},  {"a/ñ.txt", 0},
                                     {"enlace", 0},        {"mal\xEF\xBF\xBD.txt", 1}, {"raíz.txt", 4}};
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
  EXPECT_EQ(*l.lado.leer_trozo("f.bin", 0, 4), "0123");
  EXPECT_EQ(*l.lado.leer_trozo("f.bin", 8, 2), "89");
  EXPECT_EQ(*l.lado.leer_trozo("f.bin", 10, 0), "");
  for (auto [desde, largo] : {std::pair<std::uint64_t, std::uint64_t>{8, 3}, {11, 0}, {0, 11}, {~0ull, 2}}) {
    auto r = l.lado.leer_trozo("f.bin", desde, largo);
    ASSERT_FALSE(r) << desde << "+" << largo;
    EXPECT_EQ(r.error().tipo, TipoFalla::Disco);
  }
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
  EXPECT_EQ(otro.marca("x"), (Marca{"id-x", 2, true}));
  EXPECT_FALSE(otro.marca("y"));
  EXPECT_FALSE(fs::exists(t / "marcas.tmp"));
}

}  // namespace
}  // namespace tovix
