#include "comun/ruta_larga.h"

namespace tovix {

namespace {

bool es_separador(char16_t c) { return c == u'\\' || c == u'/'; }
bool es_letra(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The rest of a path with "\" as its only separator and no empty component.
std::u16string limpia(std::u16string_view resto) {
  std::u16string out;
  out.reserve(resto.size());
  for (char16_t c : resto) {
    if (es_separador(c)) {
      if (!out.empty() && out.back() == u'\\') continue;
      out.push_back(u'\\');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::u16string ruta_larga(std::u16string_view ruta) {
  // Already literal ("\\?\") or a device path ("\\.\"): left alone.
  if (ruta.size() >= 4 && es_separador(ruta[0]) && es_separador(ruta[1]) && (ruta[2] == u'?' || ruta[2] == u'.') &&
      es_separador(ruta[3]))
    return std::u16string(ruta);
  // A drive path: "C:\...".
  if (ruta.size() >= 3 && es_letra(ruta[0]) && ruta[1] == u':' && es_separador(ruta[2]))
    return u"\\\\?\\" + std::u16string(ruta.substr(0, 2)) + limpia(ruta.substr(2));
  // A network path: "\\server\share\...".
  if (ruta.size() >= 3 && es_separador(ruta[0]) && es_separador(ruta[1]) && !es_separador(ruta[2]))
    return u"\\\\?\\UNC\\" + limpia(ruta.substr(2));
  return std::u16string(ruta);
}

}  // namespace tovix
