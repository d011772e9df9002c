// The Unicode helpers on any bytes: UTF-8 and UTF-16 convert both ways
// without loss when valid and always give valid text; lower-casing keeps
// valid text valid, is stable and never adds or removes a "/" (paths are
// compared in lower case component by component); trimming takes a piece
// of the text with no White_Space at either end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "comun/unicode.h"
#include "comun/unicode_interno.h"
#include "exigir.h"

using namespace tovix;

namespace {

std::size_t barras(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += c == '/';
  return n;
}

void probar_utf8(std::string_view s) {
  const bool valido = es_utf8_valido(s);
  const std::u16string u = utf16_de_utf8(s);
  EXIGIR(es_utf16_valido(u));
  const std::string vuelta = utf8_de_utf16(u);
  EXIGIR(es_utf8_valido(vuelta));
  if (valido) EXIGIR(vuelta == s);

  const std::string m = minusculas(s);
  EXIGIR(barras(m) == barras(s));
  if (valido) {
    EXIGIR(es_utf8_valido(m));
    EXIGIR(minusculas(m) == m);
  }

  const std::string r = recortar(s);
  EXIGIR(s.find(r) != std::string_view::npos);
  EXIGIR(recortar(r) == r);
  if (valido && !r.empty()) {
    std::size_t i = 0;
    bool bien = true;
    EXIGIR(!es_espacio_unicode(siguiente_utf8(r, i, bien)));
    // The last code point: back up to its first byte.
    std::size_t j = r.size() - 1;
    while (j > 0 && (static_cast<unsigned char>(r[j]) & 0xC0) == 0x80) --j;
    EXIGIR(!es_espacio_unicode(siguiente_utf8(r, j, bien)));
  }

  EXIGIR(iguales_ascii_sin_caso(s, s));
  EXIGIR(iguales_ascii_sin_caso(s, m) == iguales_ascii_sin_caso(m, s));
}

void probar_utf16(std::string_view bytes) {
  std::u16string u;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    u.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  const std::string s = utf8_de_utf16(u);
  EXIGIR(es_utf8_valido(s));
  const std::u16string vuelta = utf16_de_utf8(s);
  if (es_utf16_valido(u)) EXIGIR(vuelta == u);
  EXIGIR(es_utf16_valido(vuelta));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view bytes(reinterpret_cast<const char*>(datos), largo);
  probar_utf8(bytes);
  probar_utf16(bytes);
  // Each code point's single mapping is a code point again.
  bool valido = true;
  for (std::size_t i = 0; i < bytes.size();) {
    const char32_t m = minuscula_simple(siguiente_utf8(bytes, i, valido));
    EXIGIR(m <= 0x10FFFF && (m < 0xD800 || m > 0xDFFF));
  }
  return 0;
}
