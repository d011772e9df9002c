#pragma once
// The portable core of hydration on demand: given the placeholder's
// identity and the range Windows asks for, download the file from the
// service and hand that range to Windows through a transfer sink, streaming
// in chunks so that memory per hydration stays bounded whatever the file
// size. The Cloud Files callback only builds the sink (CfExecute
// TRANSFER_DATA, CfReportProviderProgress) and calls hidratar.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cliente/api.h"
#include "comun/candado.h"
#include "comun/falla.h"
#include "comun/registro.h"

namespace tovix {

// STATUS_UNSUCCESSFUL, for the sink's failed completions (named apart from
// the system's macro, which the Windows headers may define).
inline constexpr std::uint32_t ESTADO_FALLIDO = 0xC0000001;
// STATUS_CLOUD_FILE_NETWORK_UNAVAILABLE: the service could not be reached,
// so the reader learns that the file needs the network rather than that it
// is broken.
inline constexpr std::uint32_t ESTADO_SIN_RED = 0xC000CF11;

// The status a failed hydration answers Windows with.
std::uint32_t estado_de_falla(const Falla& falla);

// Where the content goes: one TRANSFER_DATA operation per call.
class SumideroTransferencia {
 public:
  virtual ~SumideroTransferencia() = default;
  // Hands bytes at `desplazamiento` to Windows with STATUS_SUCCESS. Each
  // call also restarts Windows' 60 s wait for the callback. A failure means
  // Windows refused it (Disco with the system's text).
  virtual Hecho transferir(std::uint64_t desplazamiento, std::string_view datos) = 0;
  // Tells Windows that the range has no data, with a failure status
  // (ESTADO_FALLIDO or ESTADO_SIN_RED).
  virtual Hecho completar_con_falla(std::uint64_t desplazamiento, std::uint64_t largo, std::uint32_t estado) = 0;
  // How far the download has come (CfReportProviderProgress), so that
  // Explorer's dialogs move; it also restarts Windows' wait. A refusal
  // changes nothing and is not logged.
  virtual void informar_progreso(std::uint64_t total, std::uint64_t hecho) = 0;
};

// Every transfer starts on a 4 KiB boundary and ends on one, or at the end
// of the file; chunks are whole multiples of it and small enough that each
// one arrives well within the 60 s callback timeout on a slow line.
inline constexpr std::uint64_t ALINEACION_TRANSFERENCIA = 4096;
inline constexpr std::uint64_t TROZO_HIDRATACION = 1024 * 1024;
inline constexpr std::uint64_t PASO_PROGRESO = 256 * 1024;

// What Windows asks for: [desplazamiento, desplazamiento + largo) of a
// placeholder of `tamano` bytes (RequiredFileOffset and RequiredLength).
struct PedidoHidratacion {
  std::uint64_t tamano = 0;
  std::uint64_t desplazamiento = 0;
  std::uint64_t largo = 0;
  static PedidoHidratacion entero(std::uint64_t tamano) { return {tamano, 0, tamano}; }
};

// The bytes the transfers cover, [inicio, fin): the request's start rounded
// down to 4 KiB, its end rounded up to 4 KiB or cut at the end of the file.
// Empty when the request starts at or past the end of the file.
struct Ventana {
  std::uint64_t inicio = 0, fin = 0;
  friend bool operator==(const Ventana&, const Ventana&) = default;
};
Ventana ventana_de(const PedidoHidratacion& pedido);

using RelojHidratacion = std::function<std::chrono::steady_clock::time_point()>;

struct OpcionesHidratacion {
  Registro registrar;                              // where failures are logged
  std::uint64_t tamano_trozo = TROZO_HIDRATACION;  // rounded up to 4 KiB
  // When the stream slows, what arrived is not held back for a whole
  // chunk: once this long has passed since the last transfer, the aligned
  // part of what is pending goes to Windows as it is.
  std::chrono::milliseconds pausa_entrega{5000};
  RelojHidratacion ahora = [] { return std::chrono::steady_clock::now(); };
  // Set from another thread (Windows cancelled the fetch, or the session
  // ends): the download stops at the next piece and Windows gets no more.
  const std::atomic<bool>* cancelada = nullptr;
};

// The service file id stored as the placeholder's identity; Disco when the
// bytes are not UTF-8.
Resultado<std::string> identidad_de_archivo(std::string_view bytes);

// The outcome of a cancelled hydration (nothing more goes to Windows).
Falla falla_cancelada();

// Downloads `archivo_id` through `api` (absent when there is no usable
// client: `candado_roto` tells which) and hands the window of `pedido` to
// the sink, answering every failure to Windows. Returns the outcome,
// already logged.
//
// The download is the whole file: bytes before the window are skipped, and
// it stops once the window is covered. Every chunk but the last has
// tamano_trozo bytes (fewer when the stream slows, always aligned); the
// last ends at the window's end. Content past the placeholder's size is not
// given. When the content, or the download, ends first, or Windows refuses
// a transfer, whatever of the window was not yet given is completed with a
// failure status, estado_de_falla of the failure (bytes after the last
// aligned boundary are dropped), so that the reader is not left waiting.
Hecho hidratar_con(const ApiDescargas* api, bool candado_roto, const std::string& archivo_id,
                   const PedidoHidratacion& pedido, SumideroTransferencia& sumidero,
                   const OpcionesHidratacion& opciones);

// Completes the window of `pedido` from `desplazamiento` with
// estado_de_falla(falla) and logs the failure.
void terminar_hidratacion_fallida(const Falla& falla, std::uint64_t desplazamiento, const PedidoHidratacion& pedido,
                                  SumideroTransferencia& sumidero, const OpcionesHidratacion& opciones);

// The whole hydration for a placeholder: decode the identity, then hold the
// read lock of the client slot for the whole download. `C` is the client
// type held in the slot (the program passes compartido().cliente).
template <class C>
Hecho hidratar(CandadoRW<std::shared_ptr<C>>& cliente, std::string_view identidad, const PedidoHidratacion& pedido,
               SumideroTransferencia& sumidero, const OpcionesHidratacion& opciones) {
  auto id = identidad_de_archivo(identidad);
  if (!id) {
    terminar_hidratacion_fallida(id.error(), ventana_de(pedido).inicio, pedido, sumidero, opciones);
    return fallar(id.error());
  }
  auto lectura = cliente.leer();
  const ApiDescargas* api = nullptr;
  if (!lectura.roto() && *lectura) api = lectura->get();
  return hidratar_con(api, lectura.roto(), *id, pedido, sumidero, opciones);
}

// The hydrations in progress, by Windows' transfer key, so that Windows'
// cancel callback for a fetch, or the end of the session, can stop them.
class HidratacionesEnCurso {
 public:
  using Senal = std::shared_ptr<std::atomic<bool>>;

  // Registers one hydration for as long as the guard lives.
  class Turno {
   public:
    Turno(HidratacionesEnCurso& registro, std::int64_t clave);
    ~Turno();
    Turno(const Turno&) = delete;
    Turno& operator=(const Turno&) = delete;
    const std::atomic<bool>* senal() const { return senal_.get(); }

   private:
    HidratacionesEnCurso& registro_;
    std::multimap<std::int64_t, Senal>::iterator it_;
    Senal senal_;
  };

  // Stops the hydrations of that key; how many there were.
  std::size_t cancelar(std::int64_t clave);
  // Stops every one in progress (the session ends).
  void cancelar_todas();

 private:
  std::mutex m_;
  std::multimap<std::int64_t, Senal> en_curso_;
};

}  // namespace tovix
