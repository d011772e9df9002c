#pragma once
// The data folder and the sync folder, computed anew at every use.
#include <filesystem>

#include "comun/carpeta_datos.h"
namespace tovix {

// LOCALAPPDATA joined with "Tovix"; the system's temporary folder joined
// with "Tovix" when LOCALAPPDATA is not set.
std::filesystem::path carpeta_de_datos();

// USERPROFILE joined with "Tovix"; an unset USERPROFILE leaves "Tovix".
std::filesystem::path carpeta_sincronizada();

// The e-mail of the last account signed in, for the sign-in window after a
// session ended; deleted at sign-out and by the uninstall.
inline constexpr const char* ARCHIVO_CORREO_CUENTA = guardados::CORREO_CUENTA.nombre;

// The data folder joined with "subidas": records of unfinished multipart uploads.
std::filesystem::path carpeta_subidas();

}  // namespace tovix
