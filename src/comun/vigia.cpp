#include "comun/vigia.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tovix {

void Rebote::cambio(std::int64_t ahora_ms) {
  if (!rafaga_) primero_ = ahora_ms;
  rafaga_ = true;
  ultimo_ = ahora_ms;
}

void Rebote::urgente(std::int64_t ahora_ms) {
  rafaga_ = true;
  primero_ = ultimo_ = ahora_ms - ESPERA_MAXIMA_MS;
}

std::int64_t Rebote::momento() const {
  std::int64_t cuando = std::min(ultimo_ + QUIETO_MS, primero_ + ESPERA_MAXIMA_MS);
  if (desperto_) cuando = std::max(cuando, despertado_ + SEPARACION_MS);
  return cuando;
}

bool Rebote::despertar(std::int64_t ahora_ms) {
  if (!rafaga_ || ahora_ms < momento()) return false;
  rafaga_ = false;
  desperto_ = true;
  despertado_ = ahora_ms;
  return true;
}

std::optional<std::int64_t> Rebote::espera(std::int64_t ahora_ms) const {
  if (!rafaga_) return std::nullopt;
  return std::max<std::int64_t>(0, momento() - ahora_ms);
}

void vigilar(FuenteCambios& fuente, const std::function<std::int64_t()>& ms_monotonos,
             const std::function<void()>& despertar, const Registro& registrar) {
  auto decir = [&](std::string_view linea) {
    if (registrar) registrar(linea);
  };
  Rebote rebote;
  bool incompleta_dicha = false;
  for (;;) {
    const EventoVigia e = fuente.esperar(rebote.espera(ms_monotonos()));
    const std::int64_t ahora = ms_monotonos();
    switch (e) {
      case EventoVigia::Fin:
        return;
      case EventoVigia::Perdida:
        decir("se perdió la vigilancia de la carpeta; los cambios se ven en la vuelta de cada minuto");
        return;
      case EventoVigia::Desborde:
        // Whatever was lost, a pass finds it.
        decir("la vigilancia de la carpeta se desbordó; la próxima vuelta revisa todo");
        rebote.urgente(ahora);
        break;
      case EventoVigia::Incompleta:
        if (!incompleta_dicha)
          decir("no se puede vigilar toda la carpeta; lo que falta se ve en la vuelta de cada minuto");
        incompleta_dicha = true;
        break;
      case EventoVigia::Cambio:
        rebote.cambio(ahora);
        break;
      case EventoVigia::Nada:
        break;
    }
    if (rebote.despertar(ahora)) despertar();
  }
}

namespace {

std::int64_t ms_reales() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

VigiaCarpeta::VigiaCarpeta(const HacerFuenteCambios& hacer, const std::filesystem::path& carpeta,
                           std::atomic<bool>& aviso, Registro registrar) {
  if (!hacer) return;
  hilo_ = std::thread([this, hacer, carpeta, &aviso, registrar = std::move(registrar)] {
    sin_escapes([&] {
      auto fuente = hacer(carpeta);
      if (!fuente) {
        if (registrar)
          registrar("no se puede vigilar la carpeta (" + fuente.error().texto() +
                    "); los cambios se ven en la vuelta de cada minuto");
        return;
      }
      FuenteCambios* f = fuente->get();
      {
        const std::lock_guard l(m_);
        fuente_ = std::move(*fuente);
        if (parado_) return;
      }
      vigilar(
          *f, ms_reales, [&aviso] { aviso.store(true); }, registrar);
    });
  });
}

VigiaCarpeta::~VigiaCarpeta() {
  {
    const std::lock_guard l(m_);
    parado_ = true;
    if (fuente_) fuente_->parar();
  }
  if (hilo_.joinable()) hilo_.join();
}

}  // namespace tovix
