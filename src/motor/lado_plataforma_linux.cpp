#include "motor/bucle.h"
#include "motor/lado_archivos.h"
#include "windows/datos.h"

namespace tovix {

// Without placeholders the local side keeps plain files; their marks are
// kept beside the pending-upload records so they survive between passes.
std::unique_ptr<LadoLocal> lado_de_la_plataforma(const std::filesystem::path& carpeta,
                                                 std::set<std::string> conocidos) {
  static auto marcas = std::make_shared<Marcas>(carpeta_de_datos() / "marcas.json");
  return std::make_unique<LadoArchivos>(carpeta, std::move(conocidos), carpeta_subidas(), marcas);
}

}  // namespace tovix
