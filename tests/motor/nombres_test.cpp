// Which names Windows can hold, and the conflict-copy names.
#include "motor/nombres.h"

#include <gtest/gtest.h>

#include "motor/lado_reglas.h"

namespace tovix {
namespace {

TEST(Nombres, LosQueWindowsNoPuedeTener) {
  const std::string largo(255, 'a'), demasiado(256, 'a');
  // 255 UTF-16 units: 127 letters outside the basic plane take 254, plus one.
  std::string astral;
  for (int i = 0; i < 127; ++i) astral += "\xF0\x9F\x98\x80";
  struct Caso {
    std::string nombre;
    bool permitido;
  } casos[] = {
      {"Informe.txt", true},
      {"Fotos", true},
      {".bashrc", true},
      {"a b", true},
      {"ñandú", true},
      {largo, true},
      {astral + "a", true},
      {"CONSOLA", true},
      {"COM10", true},
      {"LPT0", true},
      {"com", true},
      {"NULO.txt", true},
      {"xCON", true},
      {"Fotos.", false},
      {"Informe.txt.", false},
      {"nota ", false},
      {"..", false},
      {".", false},
      {"", false},
      {"CON", false},
      {"con", false},
      {"Nul.txt", false},
      {"aux.tar.gz", false},
      {"PRN ", false},
      {"COM1", false},
      {"com9.log", false},
      {"LPT5", false},
      {"lpt1 .txt", false},
      {"COM\xC2\xB9", false},
      {"lpt\xC2\xB3.txt", false},
      {"a<b", false},
      {"a>b", false},
      {"a:b", false},
      {"a\"b", false},
      {"a/b", false},
      {"a\\b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"a\x1F", false},
      {demasiado, false},
      {astral + "ab", false},
  };
  for (const auto& c : casos) EXPECT_EQ(nombre_permitido_en_windows(c.nombre), c.permitido) << c.nombre;
  // The consoles are devices too.
  for (const char* n : {"CONIN$", "conout$.txt", "CONOUT$ .log"}) EXPECT_FALSE(nombre_permitido_en_windows(n)) << n;
  for (const char* n : {"CONIN", "CONOUT$x", "xCONIN$"}) EXPECT_TRUE(nombre_permitido_en_windows(n)) << n;
  EXPECT_EQ(texto_nombre_no_permitido("CON"), "el nombre no está permitido en Windows: CON");
}

TEST(Nombres, CopiaDeConflicto) {
  const std::int64_t t = 1797204600;  // 2026-12-13 23:30 local
  struct Caso {
    std::string nombre;
    std::int64_t segundos;
    unsigned n;
    bool con_extension;
    std::string copia;
  } casos[] = {
      {"Informe.txt", t, 1, true, "Informe (conflicto 2026-12-13 2330).txt"},
      {"Informe.txt", t, 2, true, "Informe (conflicto 2026-12-13 2330 2).txt"},
      {"datos.tar.gz", t, 1, true, "datos (conflicto 2026-12-13 2330).tar.gz"},
      {"datos.TAR.BZ2", t, 1, true, "datos (conflicto 2026-12-13 2330).TAR.BZ2"},
      {"v1.2.pdf", t, 1, true, "v1.2 (conflicto 2026-12-13 2330).pdf"},
      {"LEEME", t, 1, true, "LEEME (conflicto 2026-12-13 2330)"},
      {".bashrc", t, 1, true, ".bashrc (conflicto 2026-12-13 2330)"},
      {"Fotos.2024", t, 1, false, "Fotos.2024 (conflicto 2026-12-13 2330)"},
      {"a.txt", 0, 1, true, "a (conflicto 1970-01-01 0000).txt"},
      {"a.txt", 951782400 + 86399, 1, true, "a (conflicto 2000-02-29 2359).txt"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(nombre_conflicto(c.nombre, c.segundos, c.n, c.con_extension), c.copia) << c.nombre << " " << c.segundos;
}

// A copy of a name near the limit is shortened before its mark, keeping the
// extension, so that it can be made at all (it failed on every pass).
TEST(Nombres, CopiaDeConflictoDeUnNombreLargoCabe) {
  const std::int64_t t = 1797204600;
  const std::string marca = " (conflicto 2026-12-13 2330)", marca2 = " (conflicto 2026-12-13 2330 2)";
  const std::string ene = "\xC3\xB1";           // 2 bytes, 1 unit
  const std::string cara = "\xF0\x9F\x98\x80";  // 4 bytes, 2 units
  std::string enes, caras;
  for (int i = 0; i < 125; ++i) enes += ene;
  for (int i = 0; i < 120; ++i) caras += cara;
  struct Caso {
    std::string nombre;
    unsigned n;
    bool con_extension;
    MedidaNombre medida;
    std::string copia;
  } casos[] = {
      {std::string(251, 'a') + ".txt", 1, true, MedidaNombre::Utf16, std::string(223, 'a') + marca + ".txt"},
      {std::string(251, 'a') + ".txt", 2, true, MedidaNombre::Utf16, std::string(221, 'a') + marca2 + ".txt"},
      {std::string(248, 'a') + ".tar.gz", 1, true, MedidaNombre::Utf16, std::string(220, 'a') + marca + ".tar.gz"},
      {std::string(255, 'c'), 1, false, MedidaNombre::Utf16, std::string(227, 'c') + marca},
      // Letters of two bytes: Windows counts units, other systems bytes.
      {enes + ".txt", 1, true, MedidaNombre::Utf16, enes + marca + ".txt"},
      {enes + ".txt", 1, true, MedidaNombre::Bytes, enes.substr(0, 222) + marca + ".txt"},
      // Never half a character, nor half a surrogate pair.
      {caras + ".txt", 1, true, MedidaNombre::Utf16, caras.substr(0, 4 * 111) + marca + ".txt"},
      {caras + "a.txt", 1, true, MedidaNombre::Bytes, caras.substr(0, 4 * 55) + marca + ".txt"},
      // An extension too long to keep goes with the name.
      {"a." + std::string(240, 'x'), 1, true, MedidaNombre::Utf16,
       ("a." + std::string(240, 'x')).substr(0, 227) + marca},
  };
  for (const auto& c : casos) {
    const std::string copia = nombre_conflicto(c.nombre, t, c.n, c.con_extension, c.medida);
    EXPECT_EQ(copia, c.copia) << c.nombre;
    EXPECT_TRUE(nombre_permitido_en_windows(copia)) << copia;
  }
}

// A reparse point is a link only when its tag is a name surrogate: files
// deduplicated or compressed by Windows are the user's files (they were
// never listed, so never uploaded nor reported).
TEST(Nombres, SoloLasEtiquetasQueSustituyenUnNombreSonEnlaces) {
  constexpr std::uint32_t ARCHIVO = 0x20, CARPETA = 0x10, REPARSE = 0x400, DISPOSITIVO = 0x40;
  struct Caso {
    const char* que;
    std::uint32_t atributos, etiqueta;
    ClaseEntrada clase;
  } casos[] = {
      {"a plain file", ARCHIVO, 0, ClaseEntrada::Archivo},
      {"a plain folder", CARPETA, 0, ClaseEntrada::Carpeta},
      {"a file placeholder", ARCHIVO | REPARSE, 0x9000001A, ClaseEntrada::Archivo},
      {"a folder placeholder", CARPETA | REPARSE, 0x9000601A, ClaseEntrada::Carpeta},
      {"a deduplicated file", ARCHIVO | REPARSE, 0x80000013, ClaseEntrada::Archivo},
      {"a file compressed by compact /EXE", ARCHIVO | REPARSE, 0x80000017, ClaseEntrada::Archivo},
      {"an unknown tag without the surrogate bit", ARCHIVO | REPARSE, 0x00001234, ClaseEntrada::Archivo},
      {"a symbolic link to a file", ARCHIVO | REPARSE, 0xA000000C, ClaseEntrada::Enlace},
      {"a symbolic link to a folder", CARPETA | REPARSE, 0xA000000C, ClaseEntrada::Enlace},
      {"a junction", CARPETA | REPARSE, 0xA0000003, ClaseEntrada::Enlace},
      {"an unknown name surrogate", ARCHIVO | REPARSE, 0x20001234, ClaseEntrada::Enlace},
      {"a link as Wine shows it (tag 0)", CARPETA | REPARSE, 0, ClaseEntrada::Enlace},
      {"a Linux subsystem socket", ARCHIVO | REPARSE, 0x80000023, ClaseEntrada::Otro},
      {"a device", DISPOSITIVO, 0, ClaseEntrada::Otro},
  };
  for (const auto& c : casos) EXPECT_EQ(clase_de_windows(c.atributos, c.etiqueta), c.clase) << c.que;
}

}  // namespace
}  // namespace tovix
