#include <gtest/gtest.h>

#include <string>

#include "comun/ruta_larga.h"

namespace tovix {
namespace {

TEST(RutaLarga, FormaLiteralDeCadaClaseDeRuta) {
  struct Caso {
    std::u16string entrada, esperada;
  } casos[] = {
      // Names Windows would alter keep their exact form.
      {u"C:\\users\\ana\\Tovix\\Fotos.", u"\\\\?\\C:\\users\\ana\\Tovix\\Fotos."},
      {u"C:\\users\\ana\\Tovix\\Informe.txt ", u"\\\\?\\C:\\users\\ana\\Tovix\\Informe.txt "},
      {u"C:\\users\\ana\\Tovix\\NUL.txt", u"\\\\?\\C:\\users\\ana\\Tovix\\NUL.txt"},
      // "/" and doubled separators are what the prefix would no longer mend.
      {u"C:/users//ana\\\\Tovix/a.txt", u"\\\\?\\C:\\users\\ana\\Tovix\\a.txt"},
      {u"d:\\", u"\\\\?\\d:\\"},
      {u"\\\\servidor\\datos\\Tovix", u"\\\\?\\UNC\\servidor\\datos\\Tovix"},
      // Already literal, a device, or not absolute: left alone.
      {u"\\\\?\\C:\\x\\Fotos.", u"\\\\?\\C:\\x\\Fotos."},
      {u"\\\\?\\UNC\\s\\d", u"\\\\?\\UNC\\s\\d"},
      {u"\\\\.\\COM1", u"\\\\.\\COM1"},
      {u"Tovix\\a.txt", u"Tovix\\a.txt"},
      {u"C:Tovix", u"C:Tovix"},
      {u"", u""},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(ruta_larga(c.entrada), c.esperada) << std::string(c.entrada.begin(), c.entrada.end());
  }
}

TEST(RutaLarga, UnaRutaDeMasDe260UnidadesNoSeRecorta) {
  std::u16string larga = u"C:\\Tovix";
  for (int i = 0; i < 40; ++i) larga += u"\\carpeta-" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
  ASSERT_GT(larga.size(), 260u);
  EXPECT_EQ(ruta_larga(larga), u"\\\\?\\" + larga);
}

}  // namespace
}  // namespace tovix
