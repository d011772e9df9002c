// Lower-casing and white space from a table generated out of the Unicode
// data files, so that Linux and Windows give byte-identical results (the
// engine matches paths by their lower-case forms on both).
#include <algorithm>
#include <cstdint>
#include <cstring>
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

// Capitals that are not the capital of their own small letter: the Kelvin,
// Ohm and Angstrom signs, capital I with dot above, capital sharp s and the
// capital theta symbol (their small letters' capitals are K, Ω, Å, I, none
// and Θ). NTFS matches names by capitals, so it holds "K.txt" with the
// Kelvin sign beside "k.txt": lower-cased alike, one of them was dropped.
// They are kept as they are. (Small letters sharing a capital with another,
// such as final sigma, the micro sign or long s, are unchanged by
// lower-casing anyway.)
constexpr char32_t kCapitalesSueltas[] = {0x0130, 0x03F4, 0x1E9E, 0x2126, 0x212A, 0x212B};

bool capital_suelta(char32_t c) {
  return c >= 0x0130 &&
         std::find(std::begin(kCapitalesSueltas), std::end(kCapitalesSueltas), c) != std::end(kCapitalesSueltas);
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

namespace {

constexpr std::uint64_t kAltos = 0x8080'8080'8080'8080ull;

// A-Z to a-z in eight ASCII bytes at once: a byte's high bit, after adding,
// tells whether it is at least 'A', and whether it is past 'Z'.
std::uint64_t minusculas_ascii(std::uint64_t w) {
  const std::uint64_t desde_a = w + 0x3F3F'3F3F'3F3F'3F3Full;
  const std::uint64_t tras_z = w + 0x2525'2525'2525'2525ull;
  return w | ((desde_a & ~tras_z & kAltos) >> 2);
}

// Where the run of ASCII from `i` ends.
std::size_t fin_ascii(std::string_view s, std::size_t i) {
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & kAltos) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

void anadir_punto(std::string& out, char32_t c) {
  char b[4];
  std::size_t n;
  if (c < 0x80) {
    b[0] = static_cast<char>(c), n = 1;
  } else if (c < 0x800) {
    b[0] = static_cast<char>(0xC0 | (c >> 6)), b[1] = static_cast<char>(0x80 | (c & 0x3F)), n = 2;
  } else if (c < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (c >> 12)), b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (c & 0x3F)), n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | (c >> 18)), b[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F)), b[3] = static_cast<char>(0x80 | (c & 0x3F)), n = 4;
  }
  out.append(b, n);
}

}  // namespace

void anadir_minusculas(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      // Runs of ASCII, the bulk of most paths: copy, then fold A-Z in place.
      const std::size_t fin = fin_ascii(s, i);
      const std::size_t base = out.size(), n = fin - i;
      out.append(s.data() + i, n);
      char* p = out.data() + base;
      std::size_t k = 0;
      for (; k + 8 <= n; k += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + k, 8);
        w = minusculas_ascii(w);
        std::memcpy(p + k, &w, 8);
      }
      for (; k < n; ++k)
        if (p[k] >= 'A' && p[k] <= 'Z') p[k] = static_cast<char>(p[k] + 32);
      i = fin;
      continue;
    }
    const std::size_t inicio = i;
    char32_t c;
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      // Two bytes (Latin, Greek, Cyrillic...): always valid in this range.
      c = static_cast<char32_t>(((b0 & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
      i += 2;
    } else {
      bool valido;
      c = siguiente_utf8(s, i, valido);
      if (!valido) {
        out += s[inicio];  // not UTF-8: the byte is kept as it is
        continue;
      }
    }
    std::int32_t e = entrada(c);
    if (e != 0 && capital_suelta(c)) e = 0;
    if (e == 0) {
      out.append(s.data() + inicio, i - inicio);
    } else if (e & 1) {
      for (char32_t h : expansion(c)->hacia)
        if (h != 0) anadir_punto(out, h);
    } else {
      anadir_punto(out, static_cast<char32_t>(static_cast<std::int32_t>(c) + (e >> 1)));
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
