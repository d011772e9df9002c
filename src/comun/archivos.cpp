#include "comun/archivos.h"

namespace tovix {

fs::path ruta_de_utf8(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8_de_ruta(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

Hecho crear_carpetas(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return fallar(Falla::disco(ec.message()));
  return {};
}

}  // namespace tovix
