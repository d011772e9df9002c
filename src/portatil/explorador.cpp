#include "portatil/explorador.h"

namespace tovix {

bool es_propia(std::optional<std::uint32_t> pid_de_la_llamada, std::uint32_t pid_propio) {
  return pid_de_la_llamada && *pid_de_la_llamada == pid_propio;
}

bool pasar_renombrado(std::uint32_t flags, std::optional<std::uint32_t> pid, std::uint32_t propio) {
  return (flags & RENOMBRADO_ORIGEN_DENTRO) == 0 || es_propia(pid, propio);
}

bool pasar_borrado(std::uint32_t flags, std::optional<std::uint32_t> pid, std::uint32_t propio) {
  return (flags & BORRADO_ES_RECUPERACION) != 0 || es_propia(pid, propio);
}

}  // namespace tovix
