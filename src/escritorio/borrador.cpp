#include "escritorio/borrador.h"

#include <nlohmann/json.hpp>

#include "cliente/decodificar.h"
#include "comun/archivos.h"
#include "comun/unicode.h"

namespace tovix {

void guardar_borrador(const std::filesystem::path& carpeta_datos, std::string_view correo) {
  if (recortar(correo).empty()) {
    borrar_borrador(carpeta_datos);
    return;
  }
  if (!crear_carpeta_privada(carpeta_datos)) return;
  nlohmann::json j = nlohmann::json::object();
  j["correo"] = std::string(correo);
  // The field's text comes from UTF-16 and is valid; replace rather than throw if it ever is not.
  (void)escribir_archivo(carpeta_datos / ARCHIVO_BORRADOR,
                         j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<std::string> leer_borrador(const std::filesystem::path& carpeta_datos) {
  // One e-mail address: a larger or nested file is not the draft.
  auto texto = leer_archivo(carpeta_datos / ARCHIVO_BORRADOR, 64 << 10);
  if (!texto || json_mas_hondo_que(*texto, 2)) return std::nullopt;
  auto j = nlohmann::json::parse(*texto, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  auto it = j.find("correo");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  std::string correo = it->get<std::string>();
  if (recortar(correo).empty()) return std::nullopt;
  return correo;
}

void borrar_borrador(const std::filesystem::path& carpeta_datos) {
  (void)borrar_archivo(carpeta_datos / ARCHIVO_BORRADOR);
}

}  // namespace tovix
