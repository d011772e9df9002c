#include "comun/archivos.h"

namespace tovix {

fs::path ruta_de_utf8(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8_de_ruta(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

Resultado<std::string> leer_archivo(const fs::path& p) {
  std::string out;
  std::error_code ec;
  if (const auto tamano = fs::file_size(p, ec); !ec) out.reserve(static_cast<std::size_t>(tamano));
  auto r = leer_archivo_por_partes(p, [&out](std::string_view parte) {
    out.append(parte);
    return true;
  });
  if (!r) return fallar(r.error());
  return out;
}

Resultado<std::string> leer_archivo(const fs::path& p, std::uintmax_t limite) {
  const auto pasa = [&] { return Falla::disco("el archivo pasa de " + std::to_string(limite) + " bytes"); };
  std::error_code ec;
  if (const auto tamano = fs::file_size(p, ec); !ec && tamano > limite) return fallar(pasa());
  std::string out;
  bool paso = false;
  auto r = leer_archivo_por_partes(p, [&](std::string_view parte) {
    // It may have grown since.
    if (parte.size() > limite - out.size()) return !(paso = true);
    out.append(parte);
    return true;
  });
  if (!r) return fallar(r.error());
  if (paso) return fallar(pasa());
  return out;
}

Resultado<std::optional<std::string>> leer_archivo_si_existe(const fs::path& p, std::uintmax_t limite) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  if (st.type() == fs::file_type::not_found) return std::optional<std::string>();
  if (ec) return fallar(Falla::de_sistema(ec));
  auto texto = limite == UINTMAX_MAX ? leer_archivo(p) : leer_archivo(p, limite);
  if (!texto) return fallar(texto.error());
  return std::optional<std::string>(std::move(*texto));
}

Hecho crear_carpetas(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return fallar(Falla::disco(ec.message()));
  return {};
}

}  // namespace tovix
