#pragma once
// The uninstall switch: removes what the program registered with Windows
// and the data-folder files that describe the user's session.
#include <filesystem>

#include "comun/falla.h"

namespace tovix {

// Deletes token.bin, raiz-id.txt, estado.json, borrador-entrar.json, the
// uploads' proofs and the account's e-mail, in that order, ignoring
// failures; the icon, the logs and "subidas" stay.
void borrar_archivos_de_sesion(const std::filesystem::path& carpeta_datos);

// Windows only. Fails only when the COM apartment cannot be entered.
Hecho desinstalar();

}  // namespace tovix
