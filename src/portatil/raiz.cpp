/*
 * Joins the sync root's id from its two parts and keeps it in a file; a failed write is not
 * reported, so readers must cope with no id.
 */
#include "portatil/raiz.h"

#include "comun/archivos.h"
#include "comun/carpeta_datos.h"
#include "comun/unicode.h"

namespace tovix {

std::string id_raiz_de(std::string_view sid, std::string_view usuario_id) {
  std::string id = "Tovix!";
  id += sid;
  id += '!';
  id += usuario_id;
  return id;
}

void guardar_raiz_id(const std::filesystem::path& carpeta_datos, const std::string& id) {
  (void)escribir_archivo(carpeta_datos / guardados::RAIZ_ID.nombre, id);
}

std::optional<std::string> leer_raiz_id(const std::filesystem::path& carpeta_datos) {
  auto texto = leer_archivo(carpeta_datos / guardados::RAIZ_ID.nombre);
  if (!texto) return std::nullopt;
  // An empty file yields an empty string, not nullopt.
  return recortar(*texto);
}

}  // namespace tovix
