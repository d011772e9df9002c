#pragma once
// The portable core of hydration on demand: given the placeholder's
// identity and size, download the file from the service and hand it to
// Windows through a transfer sink, streaming in chunks so that memory per
// hydration stays bounded whatever the file size. The Cloud Files callback
// only builds the sink (CfExecute TRANSFER_DATA) and calls hidratar.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "cliente/api.h"
#include "comun/candado.h"
#include "comun/falla.h"

namespace tovix {

// STATUS_UNSUCCESSFUL, for the sink's failed completions (named apart from
// the system's macro, which the Windows headers may define).
inline constexpr std::uint32_t ESTADO_FALLIDO = 0xC0000001;

// Where the content goes: one TRANSFER_DATA operation per call.
class SumideroTransferencia {
 public:
  virtual ~SumideroTransferencia() = default;
  // Hands bytes at `desplazamiento` to Windows with STATUS_SUCCESS. Each
  // call also restarts Windows' 60 s wait for the callback. A failure means
  // Windows refused it (Disco with the system's text).
  virtual Hecho transferir(std::uint64_t desplazamiento, std::string_view datos) = 0;
  // Tells Windows that the range has no data (STATUS_UNSUCCESSFUL).
  virtual Hecho completar_con_falla(std::uint64_t desplazamiento, std::uint64_t largo) = 0;
};

// Chunks are whole multiples of 4 KiB (Windows wants every transfer but the
// one ending at the end of the file aligned) and small enough that each one
// arrives well within the 60 s callback timeout on a slow line.
inline constexpr std::uint64_t ALINEACION_TRANSFERENCIA = 4096;
inline constexpr std::uint64_t TROZO_HIDRATACION = 1024 * 1024;

struct OpcionesHidratacion {
  std::filesystem::path carpeta_datos;             // for the log
  std::uint64_t tamano_trozo = TROZO_HIDRATACION;  // rounded up to 4 KiB
};

// The service file id stored as the placeholder's identity; Disco when the
// bytes are not UTF-8.
Resultado<std::string> identidad_de_archivo(std::string_view bytes);

// Downloads `archivo_id` through `api` (absent when there is no usable
// client: `candado_roto` tells which) into the sink, and answers every
// failure to Windows. Returns the outcome, already logged.
//
// The content covers [0, N) as downloaded (N its length): every chunk but
// the last has tamano_trozo bytes, the last ends at N. When N is shorter
// than the placeholder's size the rest [N, tamano) is completed with
// STATUS_UNSUCCESSFUL so that the reader is not left waiting; a longer N is
// transferred whole and Windows decides. After a failure midway, bytes not
// yet transferred are dropped and [transferred, tamano) is completed with
// STATUS_UNSUCCESSFUL.
Hecho hidratar_con(const ApiMotor* api, bool candado_roto, const std::string& archivo_id, std::uint64_t tamano,
                   SumideroTransferencia& sumidero, const OpcionesHidratacion& opciones);

// Completes [desplazamiento, tamano) with STATUS_UNSUCCESSFUL and logs the failure.
void terminar_hidratacion_fallida(const Falla& falla, std::uint64_t desplazamiento, std::uint64_t tamano,
                                  SumideroTransferencia& sumidero, const OpcionesHidratacion& opciones);

// The whole hydration for a placeholder: decode the identity, then hold the
// read lock of the client slot for the whole download. `C` is the client
// type held in the slot (the program passes compartido().cliente).
template <class C>
Hecho hidratar(CandadoRW<std::shared_ptr<C>>& cliente, std::string_view identidad, std::uint64_t tamano,
               SumideroTransferencia& sumidero, const OpcionesHidratacion& opciones) {
  auto id = identidad_de_archivo(identidad);
  if (!id) {
    terminar_hidratacion_fallida(id.error(), 0, tamano, sumidero, opciones);
    return fallar(id.error());
  }
  auto lectura = cliente.leer();
  const ApiMotor* api = nullptr;
  if (!lectura.roto() && *lectura) api = lectura->get();
  return hidratar_con(api, lectura.roto(), *id, tamano, sumidero, opciones);
}

}  // namespace tovix
