#pragma once
// The pin-state sweep over the Explorer's placeholders in the sync folder,
// run after each pass that reached the service.
#include <filesystem>

#include "comun/registro.h"

namespace tovix {

// Hydrates pinned placeholders and dehydrates unpinned ones in sync,
// writing what it did and what failed to `registrar`.
void barrer_fijados(const std::filesystem::path& carpeta, const Registro& registrar);

}  // namespace tovix
