#pragma once
// The decisions of the Explorer side that need no Windows call: which change
// notifications the program passes over. The Cloud Files code only gathers
// the facts and carries out the answer. (What a creation does with a taken
// path is decided for every side in motor/lado_reglas.h.)
#include <cstdint>
#include <optional>

namespace tovix {

// Flags of the rename and delete notifications.
inline constexpr std::uint32_t RENOMBRADO_ORIGEN_DENTRO = 0x2;
inline constexpr std::uint32_t RENOMBRADO_DESTINO_DENTRO = 0x4;
inline constexpr std::uint32_t BORRADO_ES_RECUPERACION = 0x2;

// A change raised by this very process (the engine's own deletes and
// replacements) must not reach the service: the service already has it.
bool es_propia(std::optional<std::uint32_t> pid_de_la_llamada, std::uint32_t pid_propio);
// Whether the handler answers success at once, without looking further.
bool pasar_renombrado(std::uint32_t flags, std::optional<std::uint32_t> pid_de_la_llamada, std::uint32_t pid_propio);
bool pasar_borrado(std::uint32_t flags, std::optional<std::uint32_t> pid_de_la_llamada, std::uint32_t pid_propio);

}  // namespace tovix
