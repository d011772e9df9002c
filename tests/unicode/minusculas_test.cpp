// Lower-casing and white space checked against ICU over the whole code space.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comun/unicode.h"

namespace tovix {
namespace {

namespace generada {
#include "comun/minusculas_tabla.inc"
}

bool es_sustituto(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

std::string utf8_icu(const icu::UnicodeString& u) {
  std::string s;
  u.toUTF8String(s);
  return s;
}

std::string utf8_de(char32_t c) { return utf8_icu(icu::UnicodeString(static_cast<UChar32>(c))); }

// ICU's root-locale full lower-casing, the reference.
std::string minusculas_icu(const std::string& s) {
  return utf8_icu(icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()));
}

// A capital whose small letter has another capital (NTFS, matching by
// capitals, tells the two apart): kept as it is.
bool capital_suelta_icu(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  return u_charType(u) == U_UPPERCASE_LETTER && u_tolower(u) != u && u_toupper(u_tolower(u)) != u;
}

std::string hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : s) {
    out += d[b >> 4];
    out += d[b & 15];
    out += ' ';
  }
  return out;
}

TEST(Minusculas, TablaYReferenciaSonDeLaMismaVersionDeUnicode) {
  // The exhaustive comparisons below only mean something when ICU knows the
  // same Unicode version as the data the table was generated from.
  std::string tabla = generada::tabla::VERSION_UNICODE;
  std::string icu = U_UNICODE_VERSION;
  EXPECT_EQ(tabla.substr(0, icu.size()), icu) << "table " << tabla << ", ICU " << icu;
}

TEST(Minusculas, CadaCodigoComoIcu) {
  std::vector<std::string> distintos;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (es_sustituto(c)) continue;
    std::string entrada = utf8_de(c);
    std::string nuestra = minusculas(entrada), referencia = capital_suelta_icu(c) ? entrada : minusculas_icu(entrada);
    if (nuestra != referencia && distintos.size() < 20)
      distintos.push_back("bytes " + hex(entrada) + "-> " + hex(nuestra) + "ICU " + hex(referencia));
    // The simple mapping is ICU's single code point mapping.
    if (minuscula_simple(c) != static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))) && distintos.size() < 20)
      distintos.push_back("simple mapping of " + hex(entrada));
  }
  EXPECT_TRUE(distintos.empty()) << ::testing::PrintToString(distintos);
}

TEST(Minusculas, TextoMezcladoComoIcu) {
  // Every code point once, in a shuffled order, as one text: catches state
  // carried from one character to the next and output length mistakes.
  std::vector<char32_t> codigos;
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (!es_sustituto(c) && !capital_suelta_icu(c)) codigos.push_back(c);
  std::mt19937 azar(20240501);
  for (std::size_t i = codigos.size() - 1; i > 0; --i)
    std::swap(codigos[i], codigos[std::uniform_int_distribution<std::size_t>(0, i)(azar)]);

  icu::UnicodeString texto;
  for (char32_t c : codigos) {
    // ICU applies the context rule for a final capital sigma; a digit in
    // front makes it a plain sigma there too, as it always is here.
    if (c == 0x03A3) texto.append(static_cast<UChar32>('1'));
    texto.append(static_cast<UChar32>(c));
  }
  std::string entrada = utf8_icu(texto);
  std::string nuestra = minusculas(entrada), referencia = minusculas_icu(entrada);
  auto a = std::mismatch(nuestra.begin(), nuestra.end(), referencia.begin(), referencia.end()).first;
  EXPECT_EQ(nuestra.size(), referencia.size());
  EXPECT_TRUE(a == nuestra.end()) << "first difference at byte " << (a - nuestra.begin()) << " of " << nuestra.size();
}

TEST(Minusculas, CasosQueImportan) {
  struct Caso {
    std::string entrada, esperada;
  } casos[] = {
      {"Informe ANUAL.PDF", "informe anual.pdf"},
      {"ÁRBOL/Ñandú/ÉTÉ", "árbol/ñandú/été"},
      {"\xC4\xB0stanbul", "\xC4\xB0stanbul"},    // U+0130: NTFS tells it from i and from i + combining dot
      {"ΟΔΟΣ ΣΑΣ", "οδοσ σασ"},                  // no final-sigma rule: always U+03C3
      {"STRASSE Straße ẞ", "strasse straße ẞ"},  // capital sharp s: NTFS tells it from ß
      {"ǅ Ǆ", "ǆ ǆ"},                            // title-case digraph
      {"\xF0\x90\x90\x80\xF0\x9E\xA4\x80", "\xF0\x90\x90\xA8\xF0\x9E\xA4\xA2"},  // Deseret, Adlam
      {"Ⱥ", "ⱥ"},                                                                // 2 bytes become 3
      {"Ɐ", "ɐ"},                                                                // 3 bytes become 2
      {"\xE2\x84\xAA \xE2\x84\xAB \xE2\x84\xA6 ϴ",
       "\xE2\x84\xAA \xE2\x84\xAB \xE2\x84\xA6 ϴ"},  // Kelvin, Angstrom, Ohm signs, theta symbol: kept apart from k å ω
                                                     // θ
      {"K Å Ω Θ", "k å ω θ"},
      {"ς µ ſ ı", "ς µ ſ ı"},  // small letters sharing a capital with another: unchanged
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(minusculas(c.entrada), c.esperada) << c.entrada;
}

// The capitals kept as they are, found over the whole code space.
TEST(Minusculas, LasCapitalesSueltasSonLasQueNtfsDistingue) {
  std::vector<std::uint32_t> halladas;
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (!es_sustituto(c) && capital_suelta_icu(c)) halladas.push_back(c);
  EXPECT_EQ(halladas, (std::vector<std::uint32_t>{0x0130, 0x03F4, 0x1E9E, 0x2126, 0x212A, 0x212B}));
}

TEST(Minusculas, BytesQueNoSonUtf8QuedanIguales) {
  struct Caso {
    std::string entrada, esperada;
  } casos[] = {
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},
      {"\x80\xBF", "\x80\xBF"},                    // lone continuation bytes
      {"X\xC0\xAFY", "x\xC0\xAFy"},                // overlong "/"
      {"\xED\xA0\x80Z", "\xED\xA0\x80z"},          // encoded surrogate
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},    // above U+10FFFF
      {"\xE2\x82", "\xE2\x82"},                    // cut short at the end
      {"\xF0\xC3\x89T\xC3", "\xF0\xC3\xA9t\xC3"},  // valid É right after a bad lead byte
  };
  for (const auto& c : casos) EXPECT_EQ(hex(minusculas(c.entrada)), hex(c.esperada));
}

TEST(EspacioUnicode, CadaCodigoComoIcu) {
  std::vector<std::uint32_t> distintos;
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (es_espacio_unicode(c) != static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c)))) distintos.push_back(c);
  EXPECT_TRUE(distintos.empty()) << ::testing::PrintToString(distintos);
}

}  // namespace
}  // namespace tovix
