#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "comun/entorno.h"
#include "comun/unicode.h"

namespace tovix {

std::optional<std::string> leer_entorno(const char* nombre) {
  const char* v = std::getenv(nombre);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!es_utf8_valido(s)) return std::nullopt;
  return s;
}

std::filesystem::path carpeta_temporal() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : p;
}

std::string texto_ultimo_error() { return std::strerror(errno); }

std::tm hora_local(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace tovix
