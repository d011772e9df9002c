#include "portatil/reintento.h"

#include "cliente/api.h"

namespace tovix {

std::optional<EstadoBandeja> estado_sin_red(const Falla& falla) {
  if (rechazo_de_direccion(falla) != Rechazo::Ninguno) return EstadoBandeja::DireccionRechazada;
  if (!es_de_red(falla) && !es_falla_del_servicio(falla)) return std::nullopt;
  return falla.tipo == TipoFalla::SinInternet ? EstadoBandeja::SinConexion : EstadoBandeja::SinRespuesta;
}

std::int64_t espera_reintento(unsigned intento) {
  std::int64_t s = PRIMERA_ESPERA;
  for (unsigned i = 0; i < intento && s < ESPERA_MAXIMA; ++i) s *= 2;
  return s < ESPERA_MAXIMA ? s : ESPERA_MAXIMA;
}

Resultado<Cuenta> reintentar_cuenta(const std::function<Resultado<Cuenta>()>& yo,
                                    const std::function<bool(std::int64_t, EstadoBandeja)>& esperar) {
  for (unsigned intento = 0;; ++intento) {
    Resultado<Cuenta> r = yo();
    if (r) return r;
    auto estado = estado_sin_red(r.error());
    if (!estado) return r;
    // A refused address is a setting: asked again only now and then (a
    // network behind a sign-in page also shows a foreign certificate).
    const bool ajuste = *estado == EstadoBandeja::DireccionRechazada;
    if (!esperar(ajuste ? ESPERA_MAXIMA : espera_reintento(intento), *estado)) return r;
  }
}

}  // namespace tovix
