#pragma once
// The data folder and the sync folder, computed anew at every use.
#include <filesystem>

namespace tovix {

// LOCALAPPDATA joined with "Tovix"; the system's temporary folder joined
// with "Tovix" when LOCALAPPDATA is not set.
std::filesystem::path carpeta_de_datos();

// USERPROFILE joined with "Tovix"; an unset USERPROFILE leaves "Tovix".
std::filesystem::path carpeta_sincronizada();

// The data folder joined with "subidas": records of unfinished multipart uploads.
std::filesystem::path carpeta_subidas();

}  // namespace tovix
