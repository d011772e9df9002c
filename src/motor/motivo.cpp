#include "motor/motivo.h"

namespace tovix {

std::optional<MotivoRechazo> motivo_de(const Falla& f) {
  if (f.es_api(402) && f.codigo == "planLleno") return MotivoRechazo::PlanLleno;
  return std::nullopt;
}

std::string codigo_de(MotivoRechazo m) {
  switch (m) {
    case MotivoRechazo::PlanLleno:
      return "planLleno";
  }
  return "planLleno";
}

}  // namespace tovix
