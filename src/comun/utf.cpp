#include <cstdint>

#include "comun/unicode.h"
#include "comun/unicode_interno.h"

namespace tovix {

namespace {

// Decodes one code point at s[i]; on invalid input returns U+FFFD and
// advances by one byte. `valido` tells which.
char32_t decodificar(std::string_view s, std::size_t& i, bool& valido) {
  auto b0 = static_cast<unsigned char>(s[i]);
  valido = true;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int largo = 0;
  char32_t c = 0, minimo = 0;
  if ((b0 & 0xE0) == 0xC0) {
    largo = 2, c = b0 & 0x1F, minimo = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    largo = 3, c = b0 & 0x0F, minimo = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    largo = 4, c = b0 & 0x07, minimo = 0x10000;
  } else {
    valido = false, ++i;
    return 0xFFFD;
  }
  if (i + largo > s.size()) {
    valido = false, ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < largo; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      valido = false, ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < minimo || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    valido = false, ++i;
    return 0xFFFD;
  }
  i += largo;
  return c;
}

}  // namespace

void anadir_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t siguiente_utf8(std::string_view s, std::size_t& i, bool& valido) { return decodificar(s, i, valido); }

bool es_utf8_valido(std::string_view s) {
  std::size_t i = 0;
  bool ok = true;
  while (i < s.size()) {
    decodificar(s, i, ok);
    if (!ok) return false;
  }
  return true;
}

bool es_utf16_valido(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return false;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
  }
  return true;
}

std::u16string utf16_de_utf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  bool ok;
  while (i < s.size()) {
    char32_t c = decodificar(s, i, ok);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string utf8_de_utf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    anadir_utf8(out, c);
  }
  return out;
}

bool iguales_ascii_sin_caso(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto baja = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (baja(a[i]) != baja(b[i])) return false;
  return true;
}

}  // namespace tovix
