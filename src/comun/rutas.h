#pragma once
// The engine's relative paths: names joined by "/", with no "/" at either
// end ("" is the sync folder itself).
#include <string>
#include <string_view>

namespace tovix {

// The part before the last "/" ("" when there is none).
inline std::string padre_de(std::string_view ruta) {
  const auto p = ruta.rfind('/');
  return std::string(p == std::string_view::npos ? std::string_view{} : ruta.substr(0, p));
}

// The part after the last "/" (the whole path when there is none).
inline std::string nombre_de(std::string_view ruta) {
  const auto p = ruta.rfind('/');
  return std::string(p == std::string_view::npos ? ruta : ruta.substr(p + 1));
}

// `nombre` inside `carpeta` ("" being the top).
inline std::string unir(std::string_view carpeta, std::string_view nombre) {
  if (carpeta.empty()) return std::string(nombre);
  std::string r;
  r.reserve(carpeta.size() + 1 + nombre.size());
  r.append(carpeta).append(1, '/').append(nombre);
  return r;
}

}  // namespace tovix
