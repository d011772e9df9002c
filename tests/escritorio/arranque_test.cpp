#include "escritorio/arranque.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovix {
namespace {

TEST(Arranque, ElValorEsLaRutaEntreComillasSinArgumentos) {
  struct Caso {
    std::u16string ruta, valor;
  };
  const std::vector<Caso> casos = {
      {u"C:\\Program Files\\Tovix\\Tovix.exe", u"\"C:\\Program Files\\Tovix\\Tovix.exe\""},
      {u"C:\\Users\\Año\\Tovix.exe", u"\"C:\\Users\\Año\\Tovix.exe\""},
      {u"C:\\x\\\xD83D\xDE00.exe", u"\"C:\\x\\\xD83D\xDE00.exe\""},
      // An unpaired surrogate cannot survive the trip through UTF-8.
      {u"C:\\x\\\xD800.exe", u"\"C:\\x\\\xFFFD.exe\""},
      {u"C:\\x\\\xDC00y.exe", u"\"C:\\x\\\xFFFDy.exe\""},
  };
  for (const Caso& c : casos) EXPECT_EQ(valor_de_arranque(c.ruta), c.valor);
}

TEST(Arranque, LosBytesCuentanCadaUnidadYElNulo) {
  EXPECT_EQ(bytes_de_valor(u""), 2u);
  EXPECT_EQ(bytes_de_valor(u"\"C:\\T.exe\""), 22u);
  EXPECT_EQ(bytes_de_valor(u"\xD83D\xDE00"), 6u);
}

TEST(Arranque, ElEquipoDecideConLaPoliticaOElArranqueParaTodos) {
  struct Caso {
    bool politica, del_equipo;
    DecisionArranque decision;
  };
  const std::vector<Caso> casos = {
      {false, false, {true, false}},
      {true, false, {false, false}},
      {false, true, {false, true}},
      {true, true, {false, true}},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(decidir_arranque(c.politica, c.del_equipo), c.decision) << c.politica << c.del_equipo;
}

TEST(Arranque, UnErrorDelRegistroSeVuelveHresultWin32) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> casos = {
      {2, 0x80070002},        // file not found
      {5, 0x80070005},        // access denied
      {0x12345, 0x80072345},  // only the low 16 bits are kept
  };
  for (auto [codigo, hr] : casos) EXPECT_EQ(hresult_de_win32(codigo), hr) << codigo;
}

}  // namespace
}  // namespace tovix
