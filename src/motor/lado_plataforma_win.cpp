#include "motor/bucle.h"
#include "windows/datos.h"
#include "windows/lado_explorador_win.h"

namespace tovix {

// Placeholders through the Cloud Files API, one side per pass.
std::unique_ptr<LadoLocal> lado_de_la_plataforma(const std::filesystem::path& carpeta,
                                                 std::set<std::string> conocidos) {
  return std::make_unique<LadoExplorador>(carpeta, std::move(conocidos), carpeta_subidas());
}

}  // namespace tovix
