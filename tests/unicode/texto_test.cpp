// Trimming, UTF-8/UTF-16 conversion and the ASCII-only comparison.
#include <string>

#include <gtest/gtest.h>

#include "comun/unicode.h"

namespace tovix {
namespace {

TEST(Recortar, QuitaEspaciosUnicodeSoloEnLosExtremos) {
  struct Caso {
    std::string entrada, esperada;
  } casos[] = {
      {"  ana@empresa.com  ", "ana@empresa.com"},
      {"\t\r\n123456\n", "123456"},
      {"\xC2\xA0"
       "ana@empresa.com"
       "\xC2\xA0",
       "ana@empresa.com"},  // NBSP
      {"\xE3\x80\x80"
       "コード"
       "\xE3\x80\x80",
       "コード"},                          // ideographic space
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},  // line and paragraph separators
      {"\xC2\x85\x0B\x0C"
       "a b\t c"
       " \xE2\x80\x82",
       "a b\t c"},                         // inner spaces stay
      {" \xE2\x80\x8B ", "\xE2\x80\x8B"},  // zero-width space is not White_Space
      {" \xC2\xA0\t\xE3\x80\x80 ", ""},
      {"", ""},
      {" \xFF ", "\xFF"},  // a byte that is not UTF-8 stops the trimming
      {" \xA0", "\xA0"},   // half of an NBSP is not a space
  };
  for (const auto& c : casos) EXPECT_EQ(recortar(c.entrada), c.esperada) << c.entrada;
}

TEST(Utf, ConversionEnAmbosSentidos) {
  struct Caso {
    std::string utf8;
    std::u16string utf16;
  } casos[] = {
      {"", u""},
      {"año/ファイル", u"año/ファイル"},
      {"\xF0\x9F\x93\x81 x \xF4\x8F\xBF\xBF", u"\U0001F4C1 x \U0010FFFF"},  // surrogate pairs
  };
  for (const auto& c : casos) {
    EXPECT_EQ(utf16_de_utf8(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(utf8_de_utf16(c.utf16), c.utf8) << c.utf8;
    EXPECT_TRUE(es_utf8_valido(c.utf8));
    EXPECT_TRUE(es_utf16_valido(c.utf16));
  }
}

TEST(Utf, SustitutosSueltosSeVuelvenFffd) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Caso {
    std::u16string utf16;
    std::string utf8;
  } casos[] = {
      {{u'a', char16_t(0xD800)}, "a" + fffd},
      {{char16_t(0xDC00), u'b'}, fffd + "b"},
      {{char16_t(0xDC00), char16_t(0xD800)}, fffd + fffd},  // pair in the wrong order
      {{char16_t(0xD83D), u'x', char16_t(0xDCC1)}, fffd + "x" + fffd},
  };
  for (const auto& c : casos) {
    EXPECT_FALSE(es_utf16_valido(c.utf16));
    EXPECT_EQ(utf8_de_utf16(c.utf16), c.utf8);
  }
}

TEST(Utf, Utf8InvalidoSeVuelveFffd) {
  const char16_t r = 0xFFFD;
  struct Caso {
    std::string utf8;
    std::u16string utf16;
  } casos[] = {
      {"\xC0\xAF", {r, r}},                // overlong "/"
      {"\xE0\x80\xAF", {r, r, r}},         // overlong, three bytes
      {"\xED\xA0\x80", {r, r, r}},         // encoded surrogate
      {"\xF4\x90\x80\x80", {r, r, r, r}},  // above U+10FFFF
      {"a\xFF"
       "b",
       {u'a', r, u'b'}},
      {"\xE2\x82", {r, r}},  // cut short
      {"\xF0\x9F\x93"
       "A",
       {r, r, r, u'A'}},  // cut short before a letter
  };
  for (const auto& c : casos) {
    EXPECT_FALSE(es_utf8_valido(c.utf8));
    EXPECT_EQ(utf16_de_utf8(c.utf8), c.utf16);
  }
}

TEST(IgualesAsciiSinCaso, SoloDobladoDeAaZ) {
  struct Caso {
    std::string a, b;
    bool iguales;
  } casos[] = {
      {"TOVIX.exe", "tovix.EXE", true},
      {"", "", true},
      {"É", "é", false},  // not ASCII: no folding
      {"Straße", "STRASSE", false},
      {"[", "{", false},  // 0x5B and 0x7B differ by 32 but are not letters
      {"@", "`", false},
      {"abc", "abcd", false},
  };
  for (const auto& c : casos) EXPECT_EQ(iguales_ascii_sin_caso(c.a, c.b), c.iguales) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace tovix
