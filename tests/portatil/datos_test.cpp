/*
 * Sets the environment variables for one block at a time and checks the folders derived from them,
 * first with the profile variables present and then with both removed.
 */
#include <gtest/gtest.h>

#include <string>

#include "apoyo/temporal.h"
#include "portatil/datos.h"

namespace tovix {
namespace {

using prueba::VariableEntorno;

TEST(Datos, CarpetasDesdeElEntorno) {
  {
    VariableEntorno local("LOCALAPPDATA", "/home/ana/AppData/Local");
    VariableEntorno perfil("USERPROFILE", "/home/ana");
    EXPECT_EQ(carpeta_de_datos(), std::filesystem::path("/home/ana/AppData/Local/Tovix"));
    EXPECT_EQ(carpeta_subidas(), std::filesystem::path("/home/ana/AppData/Local/Tovix/subidas"));
    EXPECT_EQ(carpeta_sincronizada(), std::filesystem::path("/home/ana/Tovix"));
  }
  {
    // Without the variables: the temporary folder, and a path relative to the current folder.
    VariableEntorno local("LOCALAPPDATA", std::nullopt);
    VariableEntorno perfil("USERPROFILE", std::nullopt);
    // Pinning the temporary folder makes the fallback predictable: without LOCALAPPDATA the data
    // folder becomes /var/tmp/Tovix.
    VariableEntorno tmp("TMPDIR", "/var/tmp");
    EXPECT_EQ(carpeta_de_datos(), std::filesystem::path("/var/tmp/Tovix"));
    EXPECT_EQ(carpeta_sincronizada(), std::filesystem::path("Tovix"));
  }
}

}  // namespace
}  // namespace tovix
