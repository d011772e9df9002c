#include "windows/explorador.h"

namespace tovix {

Adopcion decidir_adopcion(bool quiere_carpeta, const Existente& e, const Nodo& nodo) {
  using T = Existente::Tipo;
  if (e.tipo == T::Otro) return Adopcion::Rechazar;
  if ((e.tipo == T::Carpeta) != quiere_carpeta) return Adopcion::Rechazar;
  if (e.es_marcador && e.identidad) return *e.identidad == nodo.id ? Adopcion::MarcarEnSync : Adopcion::Rechazar;
  if (quiere_carpeta) return e.es_marcador ? Adopcion::MarcarEnSync : Adopcion::Convertir;
  if (e.tamano != nodo.tamano) return Adopcion::Rechazar;
  return Adopcion::Convertir;
}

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
