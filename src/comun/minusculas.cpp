// Lower-casing and white space from a table generated out of the Unicode
// data files, so that Linux and Windows give byte-identical results (the
// engine matches paths by their lower-case forms on both).
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "comun/unicode.h"
#include "comun/unicode_interno.h"

namespace tovix {

namespace {

#include "comun/minusculas_tabla.inc"

inline std::int32_t entrada(char32_t c) {
  if (c >= tabla::LIMITE) return 0;
  unsigned bloque = tabla::INDICE[c >> tabla::BITS];
  return tabla::BLOQUES[(bloque << tabla::BITS) | (c & ((1u << tabla::BITS) - 1))];
}

const tabla::Expansion* expansion(char32_t c) {
  auto fin = std::end(tabla::EXPANSIONES);
  auto it = std::lower_bound(std::begin(tabla::EXPANSIONES), fin, c,
                             [](const tabla::Expansion& e, char32_t v) { return e.desde < v; });
  return (it != fin && it->desde == c) ? it : nullptr;
}

}  // namespace

char32_t minuscula_simple(char32_t c) {
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + (entrada(c) >> 1));
}

std::string minusculas(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  anadir_minusculas(out, s);
  return out;
}

void anadir_minusculas(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      // Runs of ASCII, the bulk of most paths: copy, then fold A-Z in place.
      std::size_t fin = i + 1;
      while (fin < s.size() && static_cast<unsigned char>(s[fin]) < 0x80) ++fin;
      std::size_t base = out.size();
      out.append(s.data() + i, fin - i);
      for (char *p = out.data() + base, *q = out.data() + out.size(); p != q; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
      i = fin;
      continue;
    }
    std::size_t inicio = i;
    bool valido;
    char32_t c = siguiente_utf8(s, i, valido);
    if (!valido) {
      out += s[inicio];  // not UTF-8: the byte is kept as it is
      continue;
    }
    std::int32_t e = entrada(c);
    if (e == 0) {
      out.append(s.data() + inicio, i - inicio);
    } else if (e & 1) {
      for (char32_t h : expansion(c)->hacia)
        if (h != 0) anadir_utf8(out, h);
    } else {
      anadir_utf8(out, static_cast<char32_t>(static_cast<std::int32_t>(c) + (e >> 1)));
    }
  }
}

bool es_espacio_unicode(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  for (const auto& r : tabla::ESPACIOS) {
    if (c < r[0]) return false;
    if (c <= r[1]) return true;
  }
  return false;
}

std::string recortar(std::string_view s) {
  std::size_t a = 0;
  while (a < s.size()) {
    std::size_t j = a;
    bool valido;
    char32_t c = siguiente_utf8(s, j, valido);
    if (!valido || !es_espacio_unicode(c)) break;
    a = j;
  }
  std::size_t b = s.size();
  while (b > a) {
    // Step back to the start of the last character (at most 4 bytes back).
    std::size_t j = b - 1;
    while (j > a && b - j < 4 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
    std::size_t k = j;
    bool valido;
    char32_t c = siguiente_utf8(s, k, valido);
    if (!valido || k != b || !es_espacio_unicode(c)) break;
    b = j;
  }
  return std::string(s.substr(a, b - a));
}

}  // namespace tovix
