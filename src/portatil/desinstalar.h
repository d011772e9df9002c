#pragma once
// The uninstall switch: removes what the program registered with Windows
// and the data-folder files that describe the user's session.
#include <filesystem>

#include "comun/falla.h"

namespace tovix {

// Deletes the data folder's files that describe the session (those of
// comun/carpeta_datos.h marked al_desinstalar), in the table's order,
// ignoring failures; the icon, the logs and "subidas" stay.
void borrar_archivos_de_sesion(const std::filesystem::path& carpeta_datos);

// Windows only. Fails only when the COM apartment cannot be entered.
Hecho desinstalar();

}  // namespace tovix
