#pragma once
// Pausing the sync: when a pause ends, how it is stored in the data folder
// (so that it survives a restart) and whether it holds now. Times are whole
// Unix seconds. While paused the sync loop runs no passes (so nothing is
// uploaded); hydration on demand and Explorer's own changes still work.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "comun/carpeta_datos.h"
#include "comun/falla.h"

namespace tovix {

inline constexpr std::int64_t SIN_PAUSA = 0;
inline constexpr std::int64_t PAUSA_SIN_FIN = std::numeric_limits<std::int64_t>::max();
inline constexpr std::string_view ARCHIVO_PAUSA = guardados::PAUSA.nombre;

enum class DuracionPausa : std::uint8_t { HastaReanudar, UnaHora, HastaManana };

// The end of a pause chosen at `ahora`; "until tomorrow" ends at the next
// local midnight, `desfase_local` being local time minus UTC in seconds.
std::int64_t fin_de_pausa(DuracionPausa duracion, std::int64_t ahora, std::int64_t desfase_local);

constexpr bool en_pausa(std::int64_t fin, std::int64_t ahora) { return fin != SIN_PAUSA && ahora < fin; }

// The stored text: the end in decimal, or "hasta reanudar"; anything else
// reads as no pause.
std::string texto_de_pausa(std::int64_t fin);
std::int64_t pausa_de_texto(std::string_view texto);

// pausa.txt in the data folder; a missing or unreadable file is no pause.
std::int64_t leer_pausa(const std::filesystem::path& carpeta_datos);
// Writes the end (through a tmp sibling), or deletes the file for SIN_PAUSA.
Hecho guardar_pausa(const std::filesystem::path& carpeta_datos, std::int64_t fin);

}  // namespace tovix
