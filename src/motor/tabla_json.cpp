/*
 * Appends quoted JSON strings straight to the caller's buffer, going through a temporary JSON
 * value only when the text is not valid UTF-8.
 */
#include "motor/tabla_json.h"

#include "comun/unicode.h"

namespace tovix {

void escribir_cadena_json_tal_cual(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t desde = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Where char is signed, a byte of a non-ASCII character would be negative and pass for a
    // control character.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c != '"' && c != '\\' && c >= 0x20) continue;
    out.append(s.data() + desde, i - desde);
    // For a"b the quote at 1 flushes "a" and the next run starts at 2.
    desde = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.append(s.data() + desde, s.size() - desde);
  out.push_back('"');
}

void escribir_cadena_json(std::string& out, std::string_view s) {
  if (!es_utf8_valido(s)) {
    // Bytes that are not UTF-8 become U+FFFD, as the JSON library writes them.
    out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  escribir_cadena_json_tal_cual(out, s);
}

}  // namespace tovix
