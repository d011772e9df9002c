#pragma once
// The pin-state sweep over the Explorer's placeholders in the sync folder,
// run after each pass that reached the service.
#include <cstdint>
#include <filesystem>

#include "comun/registro.h"

namespace tovix {

// Hydrates pinned placeholders and dehydrates unpinned ones in sync,
// writing what it did and what failed to `registrar`.
// What it brought or freed also goes to the activity journal in `datos`.
void barrer_fijados(const std::filesystem::path& carpeta, const std::filesystem::path& datos,
                    std::int64_t segundos_unix, const Registro& registrar);

}  // namespace tovix
