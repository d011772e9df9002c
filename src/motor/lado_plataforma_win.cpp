#include "motor/bucle.h"
#include "motor/lado_reglas.h"
#include "motor/subidos.h"
#include "windows/datos.h"
#include "windows/primitivas_explorador_win.h"

namespace tovix {

// The rules over the Explorer's primitives, with the Windows name rules on;
// the proof of our own uploads is kept in the data folder.
std::unique_ptr<LadoLocal> lado_de_la_plataforma(const std::filesystem::path& carpeta,
                                                 std::set<std::string> conocidos) {
  static auto subidos = std::make_shared<Subidos>(carpeta_de_datos() / "subidos.json");
  OpcionesLado o;
  o.conocidos = std::move(conocidos);
  o.pendientes = carpeta_subidas();
  o.subidos = subidos;
  o.nombres_windows = true;
  return std::make_unique<LadoReglas>(std::make_unique<PrimitivasExplorador>(carpeta), std::move(o));
}

}  // namespace tovix
