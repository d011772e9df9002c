#pragma once
// Why the service refuses uploads; the number travels in MSG_MOTIVO_SUBIDAS.
#include <cstdint>
#include <optional>
#include <string>

#include "comun/falla.h"

namespace tovix {

enum class MotivoRechazo : std::uint8_t { PlanLleno = 0 };

// The refusal a failure stands for, if any (402 "planLleno").
std::optional<MotivoRechazo> motivo_de(const Falla& f);

// The code text written in the log line ("planLleno").
std::string codigo_de(MotivoRechazo m);

}  // namespace tovix
