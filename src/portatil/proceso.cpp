/*
 * Picks the installer request and the service address from values the caller passes in, and keeps
 * the icon file equal to the given bytes; only the icon step touches the disk, and its caller gets
 * no result.
 */
#include "portatil/proceso.h"

#include <algorithm>

#include "comun/archivos.h"
#include "comun/carpeta_datos.h"
#include "comun/registro.h"

namespace tovix {

bool pide_desinstalar(std::span<const std::u16string> argumentos) {
  return std::any_of(argumentos.begin(), argumentos.end(),
                     [](const std::u16string& a) { return a == ARGUMENTO_DESINSTALAR; });
}

PedidoInstalador pedido_del_instalador(std::span<const std::u16string> argumentos) {
  // The first match in argument order wins: "--reabrir --cerrar" gives Reabrir, and the second is
  // never looked at.
  for (const std::u16string& a : argumentos) {
    if (a == ARGUMENTO_CERRAR) return PedidoInstalador::Cerrar;
    if (a == ARGUMENTO_REABRIR) return PedidoInstalador::Reabrir;
  }
  return PedidoInstalador::Ninguno;
}

std::string base_del_servicio(const std::optional<std::string>& tovix_api, const std::optional<std::string>& politica,
                              std::string_view por_defecto) {
  if (tovix_api) return *tovix_api;
  // Presence decides here too, not content: an empty policy still hides the default.
  if (politica) return *politica;
  return std::string(por_defecto);
}

void asegurar_icono(const std::filesystem::path& carpeta_datos, std::span<const unsigned char> icono) {
  const auto archivo = carpeta_datos / guardados::ICONO.nombre;
  const std::string_view esperado(reinterpret_cast<const char*>(icono.data()), icono.size());
  // A file that cannot be read counts as different, so a missing icon takes the write path below.
  if (auto actual = leer_archivo(archivo); actual && *actual == esperado) return;
  (void)crear_carpeta_privada(carpeta_datos);
  if (auto r = escribir_archivo(archivo, esperado); !r)
    registrar(carpeta_datos, "no se pudo guardar el ícono: " + r.error().detalle);
}

}  // namespace tovix
