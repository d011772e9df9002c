// Placeholder until the generated table lands: ASCII only.
#include "comun/unicode.h"
#include "comun/unicode_interno.h"

namespace tovix {

char32_t minuscula_simple(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

std::string minusculas(std::string_view s) {
  std::string out;
  for (char c : s) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return out;
}

bool es_espacio_unicode(char32_t c) { return c == ' ' || (c >= 9 && c <= 13); }

std::string recortar(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && es_espacio_unicode(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && es_espacio_unicode(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

}  // namespace tovix
