#include "motor/bucle.h"
#include "motor/lado_archivos.h"
#include "windows/datos.h"

namespace tovix {

// Without placeholders the local side keeps plain files; their marks and
// the proof of our own uploads are kept in the data folder so they survive
// between passes.
std::unique_ptr<LadoLocal> lado_de_la_plataforma(const std::filesystem::path& carpeta,
                                                 std::set<std::string> conocidos) {
  static auto marcas = std::make_shared<Marcas>(carpeta_de_datos() / "marcas.json");
  static auto subidos = std::make_shared<Subidos>(carpeta_de_datos() / "subidos.json");
  OpcionesLado o;
  o.conocidos = std::move(conocidos);
  o.pendientes = carpeta_subidas();
  o.subidos = subidos;
  return std::make_unique<LadoArchivos>(carpeta, std::move(o), marcas);
}

// Plain files have no pin states.
void tras_vuelta_de_la_plataforma(const std::filesystem::path&, const std::filesystem::path&) {}

}  // namespace tovix
