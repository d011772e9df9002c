#pragma once
// Building blocks shared by the Unicode files.
#include <string>
#include <string_view>

namespace tovix {
void anadir_utf8(std::string& out, char32_t c);
// Decodes the code point at s[i] and advances i; invalid input gives U+FFFD,
// advances by one byte and clears `valido`.
char32_t siguiente_utf8(std::string_view s, std::size_t& i, bool& valido);
}  // namespace tovix
