#pragma once
// Unicode helpers, identical on Linux and Windows.
#include <string>
#include <string_view>

namespace tovix {

// The lower-case form by which names are matched: the full Unicode
// lower-case mapping (UnicodeData plus the unconditional SpecialCasing
// entries), applied code point by code point, except for the six capitals
// that are not the capital of their own small letter (the Kelvin, Ohm and
// Angstrom signs, U+0130, U+1E9E, U+03F4), kept as they are because NTFS
// tells them from those small letters. Invalid UTF-8 bytes are kept
// unchanged.
std::string minusculas(std::string_view utf8);
// The same, appended to `out` (no string of its own when many are made).
void anadir_minusculas(std::string& out, std::string_view utf8);
char32_t minuscula_simple(char32_t c);  // single code point mapping (no expansion)

// Removes every White_Space character from both ends.
std::string recortar(std::string_view utf8);
bool es_espacio_unicode(char32_t c);

// UTF-8 <-> UTF-16. Unpaired surrogates and invalid UTF-8 become U+FFFD.
std::u16string utf16_de_utf8(std::string_view utf8);
std::string utf8_de_utf16(std::u16string_view utf16);
bool es_utf8_valido(std::string_view s);
bool es_utf16_valido(std::u16string_view s);

// Case-blind comparison of the ASCII letters A-Z only.
bool iguales_ascii_sin_caso(std::string_view a, std::string_view b);

}  // namespace tovix
