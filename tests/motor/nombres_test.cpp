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
      {"datos.tar.gz", t, 1, true, "datos.tar (conflicto 2026-12-13 2330).gz"},
      {"LEEME", t, 1, true, "LEEME (conflicto 2026-12-13 2330)"},
      {".bashrc", t, 1, true, ".bashrc (conflicto 2026-12-13 2330)"},
      {"Fotos.2024", t, 1, false, "Fotos.2024 (conflicto 2026-12-13 2330)"},
      {"a.txt", 0, 1, true, "a (conflicto 1970-01-01 0000).txt"},
      {"a.txt", 951782400 + 86399, 1, true, "a (conflicto 2000-02-29 2359).txt"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(nombre_conflicto(c.nombre, c.segundos, c.n, c.con_extension), c.copia) << c.nombre << " " << c.segundos;
}

}  // namespace
}  // namespace tovix
