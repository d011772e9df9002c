#pragma once
// Process-wide shared state through which the sync thread, the Cloud Files
// callbacks and the tray window meet. Everything lives in one struct so
// that tests can build their own instance; the program uses compartido().
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comun/candado.h"
#include "comun/registro_cambio.h"

namespace tovix {

class Cliente;

// A file the last finished pass could not sync, and why (as the log says it).
struct ArchivoNoSincronizado {
  std::string ruta;
  std::string motivo;
  friend bool operator==(const ArchivoNoSincronizado&, const ArchivoNoSincronizado&) = default;
};

// What the last finished pass left only on this PC, for the tray.
struct ResumenSoloAqui {
  std::size_t total = 0;          // items only on this PC
  std::size_t editados = 0;       // of them, synced files changed here
  bool editado_nuevo = false;     // some file became editado for the first time in that pass
  std::size_t retenidos = 0;      // removals the guard holds
  bool retenidos_nuevos = false;  // the guard began holding in that pass
  friend bool operator==(const ResumenSoloAqui&, const ResumenSoloAqui&) = default;
};

// The service address the program refused, and why; the tray names it.
struct DireccionRechazada {
  std::string direccion;         // scheme, host and port
  bool por_certificado = false;  // else: not https off this machine
  friend bool operator==(const DireccionRechazada&, const DireccionRechazada&) = default;
};

// Why the tray message loop ended. CuentaLista: the tray waited offline at
// start and the account check has answered; the tray window stays.
enum class MotivoSalida : std::uint8_t { Salir = 0, CerrarSesion = 1, SesionTerminada = 2, CuentaLista = 3 };

struct Compartido {
  CandadoRW<std::shared_ptr<Cliente>> cliente;                  // CLIENTE: empty pointer = no client
  CandadoRW<std::string> carpeta_raiz;                          // CARPETA_RAIZ
  std::atomic<void*> ventana_bandeja{nullptr};                  // VENTANA_BANDEJA (an HWND on Windows)
  std::atomic<bool> detener{false};                             // DETENER
  std::atomic<bool> sincronizar_ya{false};                      // SINCRONIZAR_YA
  std::atomic<std::int64_t> pausa_hasta{0};                     // end of a pause (comun/pausa.h); 0 = none
  Candado candado_estado;                                       // CANDADO_ESTADO
  CandadoDatos<std::vector<RegistroCambio>> cambios_aplicados;  // CAMBIOS_APLICADOS
  CandadoDatos<std::vector<Entrado>> entrados_en_vuelta;        // what the running pass has put on the disk
  // Held by each local step of a running pass, and by the change handling
  // while it makes an accepted change known to the pass: the two exclude
  // each other. After CANDADO_ESTADO, before the two lists.
  Candado candado_pasos;
  // Set by the sync loop after each finished pass, one entry per path; read by the tray.
  CandadoDatos<std::vector<ArchivoNoSincronizado>> no_sincronizados;
  // Set by the sync folder's watch when the user changed something there:
  // wakes the loop like "Sync now", without lifting the upload pause.
  std::atomic<bool> cambio_en_carpeta{false};
  // Set by the sync loop after each finished pass, before it posts MSG_ESTADO.
  CandadoDatos<ResumenSoloAqui> solo_aqui;
  // Set by the tray ("Apply"), taken by the next pass's guard: it then
  // carries out the removals it held.
  std::atomic<bool> aceptar_retenidos{false};
  // Set before a DireccionRechazada state is posted to the tray.
  CandadoDatos<DireccionRechazada> direccion_rechazada;
};

// The one instance of the running program.
Compartido& compartido();

inline auto& CLIENTE = compartido().cliente;
inline auto& CARPETA_RAIZ = compartido().carpeta_raiz;
inline auto& VENTANA_BANDEJA = compartido().ventana_bandeja;
inline auto& DETENER = compartido().detener;
inline auto& SINCRONIZAR_YA = compartido().sincronizar_ya;
inline auto& PAUSA_HASTA = compartido().pausa_hasta;
inline auto& CANDADO_ESTADO = compartido().candado_estado;
inline auto& CAMBIOS_APLICADOS = compartido().cambios_aplicados;

}  // namespace tovix
