#include "portatil/datos.h"

#include "comun/archivos.h"
#include "comun/carpeta_datos.h"
#include "comun/entorno.h"

namespace tovix {

std::filesystem::path carpeta_de_datos() {
  if (auto v = leer_entorno("LOCALAPPDATA")) return ruta_de_utf8(*v) / "Tovix";
  return carpeta_temporal() / "Tovix";
}

std::filesystem::path carpeta_sincronizada() {
  auto v = leer_entorno("USERPROFILE");
  return ruta_de_utf8(v.value_or("")) / "Tovix";
}

std::filesystem::path carpeta_subidas() { return carpeta_de_datos() / guardados::SUBIDAS.nombre; }

}  // namespace tovix
