#pragma once
// Watching the sync folder, so that what the user does there (a new file,
// "Always keep on this device", "Free up space") is acted on within seconds
// rather than at the next minute's pass. The platform only reports that
// something changed; the debounce and the fallbacks are decided here, and
// the watch's one effect is to wake the sync loop. The minute's pass stays
// as the safety net: a watch that overflows or is lost costs latency, never
// a change.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "comun/falla.h"
#include "comun/registro.h"

namespace tovix {

// A burst of events wakes the loop once: when the folder has been quiet for
// QUIETO_MS, or ESPERA_MAXIMA_MS after the burst began if it goes on. Wakes
// are at least SEPARACION_MS apart, so a program that writes into the folder
// all the time (or the passes' own placeholders and downloads) costs a pass
// every few seconds, not a stream of them. Times are milliseconds of a clock
// that never goes back.
class Rebote {
 public:
  static constexpr std::int64_t QUIETO_MS = 500;
  static constexpr std::int64_t ESPERA_MAXIMA_MS = 1500;
  static constexpr std::int64_t SEPARACION_MS = 5000;

  void cambio(std::int64_t ahora_ms);
  // Events were lost: wake as soon as the separation allows.
  void urgente(std::int64_t ahora_ms);
  // Whether to wake the loop now; a yes ends the burst.
  bool despertar(std::int64_t ahora_ms);
  // How long to wait for the next event before asking despertar again;
  // nothing while no burst is pending (wait for an event).
  std::optional<std::int64_t> espera(std::int64_t ahora_ms) const;

 private:
  std::int64_t momento() const;  // when the pending burst wakes
  bool rafaga_ = false;          // a burst is pending
  std::int64_t primero_ = 0;
  std::int64_t ultimo_ = 0;
  bool desperto_ = false;
  std::int64_t despertado_ = 0;
};

enum class EventoVigia : std::uint8_t {
  Nada,        // the wait ended with nothing new
  Cambio,      // something in the folder changed
  Desborde,    // more changed than the platform could tell (events lost)
  Incompleta,  // part of the folder could not be watched (the rest still is)
  Perdida,     // the watch ended (the folder went away, the system refused)
  Fin,         // parar() was called
};

// The platform's report of changes under one folder.
class FuenteCambios {
 public:
  virtual ~FuenteCambios() = default;
  // Waits up to `ms` milliseconds (nothing: until an event) for the next event.
  virtual EventoVigia esperar(std::optional<std::int64_t> ms) = 0;
  // Makes the current or next esperar return Fin; safe from any thread.
  virtual void parar() = 0;
};

// The watch loop over a source, until it ends (Fin or Perdida): `despertar`
// is called once per debounced burst; an overflow wakes at once (whatever
// was lost, a pass finds it) and, like a lost or partial watch, is logged.
void vigilar(FuenteCambios& fuente, const std::function<std::int64_t()>& ms_monotonos,
             const std::function<void()>& despertar, const Registro& registrar);

// The platform's source for a folder and all below it (vigia_linux.cpp:
// inotify; vigia_win.cpp: ReadDirectoryChangesW).
Resultado<std::unique_ptr<FuenteCambios>> fuente_de_carpeta(const std::filesystem::path& carpeta);

// How a program makes the source for its sync folder; tests give their own.
using HacerFuenteCambios = std::function<Resultado<std::unique_ptr<FuenteCambios>>(const std::filesystem::path&)>;

// A thread running vigilar for as long as this object lives: it sets
// `aviso` (and nothing else) once per burst. The source is made on that
// thread (on Linux it walks the tree), so the first pass does not wait for
// it. A folder that cannot be watched is logged, and the loop goes on with
// its minute's pass.
class VigiaCarpeta {
 public:
  VigiaCarpeta(const HacerFuenteCambios& hacer, const std::filesystem::path& carpeta, std::atomic<bool>& aviso,
               Registro registrar);
  ~VigiaCarpeta();
  VigiaCarpeta(const VigiaCarpeta&) = delete;
  VigiaCarpeta& operator=(const VigiaCarpeta&) = delete;

 private:
  std::mutex m_;
  bool parado_ = false;
  std::unique_ptr<FuenteCambios> fuente_;  // made by the thread, kept until after the join
  std::thread hilo_;
};

}  // namespace tovix
