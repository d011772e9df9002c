#pragma once
// The sync loop: the engine's own thread. One pass at once, then one about
// every minute or at once on "Sync now", telling the tray how each went.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "comun/cartero.h"
#include "comun/compartido.h"
#include "comun/registro.h"
#include "comun/vigia.h"
#include "motor/estado.h"
#include "motor/lado_local.h"
#include "motor/reloj.h"
#include "motor/subidas.h"
#include "motor/vuelta.h"

namespace tovix {

// What the loop needs from its surroundings; tests build their own.
struct EntornoBucle {
  Compartido* compartido = nullptr;
  // Where estado.json and pausa.txt live.
  std::filesystem::path carpeta_datos;
  // Where the loop's log lines go.
  Registro registrar;
  // The pass's local side, over the sync folder, skipping `conocidos`.
  std::function<std::unique_ptr<LadoLocal>(const std::filesystem::path& carpeta, std::set<std::string> conocidos)>
      hacer_lado;
  // Whole seconds on a monotonic clock.
  std::function<std::int64_t()> segundos_monotonos;
  // The watch over the sync folder, for as long as the loop runs: a change
  // there wakes the loop within seconds. Empty: only the minute's pass.
  HacerFuenteCambios fuente_cambios;
  // The one-second wait between checks of DETENER and SINCRONIZAR_YA.
  std::function<void()> esperar_un_segundo;
  // Sleeper and wall clock handed to the pass (upload backoff, record age).
  Reloj reloj;
  // Writes estado.json; empty: guardar_estado. The Linux host's fault runs
  // put a save that dies halfway here.
  std::function<Hecho(const std::filesystem::path& ruta, const EstadoLocal& estado)> guardar;
  // After each pass that reached the service, outside every lock: the
  // platform's own upkeep of the folder (pinned and unpinned files on
  // Windows). Empty: nothing.
  std::function<void(const std::filesystem::path& carpeta)> tras_vuelta;
  // Tests: what the user does in Explorer while a pass runs, on the loop's
  // thread outside every lock, before each local step (once the change
  // handling knows of it) and after each that worked (`hecho`). Empty:
  // nothing.
  std::function<void(const Accion& paso, bool hecho)> entre_pasos;
  // When a pass holds back removals instead of carrying them out.
  UmbralesRetencion umbrales;
};

// The real clocks (a monotonic clock in seconds, a one-second sleep, and
// the sleeper and wall clock of reloj_real()) over the slots, data folder
// and log a program's composition root chose; the root adds its local side.
EntornoBucle entorno_con_relojes_reales(Compartido& compartido, const std::filesystem::path& carpeta_datos,
                                        Registro registrar);

// The tray's list of failing files from a pass's failed steps: one entry per
// path (the first reason), in the order the steps were taken.
std::vector<ArchivoNoSincronizado> no_sincronizados_de(const std::vector<FallaPaso>& fallas);

// Seconds a refusal pauses uploads.
inline constexpr std::int64_t PAUSA_SUBIDAS = 1800;

// The thread body. Returns when DETENER is found set, when the client slot
// is empty or broken, or after posting MSG_SESION_TERMINADA.
void bucle_sincronizacion(const std::filesystem::path& carpeta, const std::string& raiz, Cartero& cartero,
                          const EntornoBucle& entorno);

}  // namespace tovix
