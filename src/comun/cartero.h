#pragma once
// Posting messages to the tray window from any thread. The Windows side
// implements Cartero with PostMessageW to the tray window (lParam 0);
// portable code and tests only see this interface.
#include <cstdint>

namespace tovix {

// Message numbers of the tray window (WM_APP + n).
inline constexpr std::uint32_t MSG_ICONO = 0x8001;             // the icon's own callback
inline constexpr std::uint32_t MSG_ESTADO = 0x8002;            // wParam: EstadoBandeja
inline constexpr std::uint32_t MSG_SESION_TERMINADA = 0x8003;  // wParam: 0
inline constexpr std::uint32_t MSG_AVISO_CAMBIO = 0x8004;      // wParam: AvisoCambio
inline constexpr std::uint32_t MSG_MOTIVO_SUBIDAS = 0x8005;    // wParam: upload-refusal reason
inline constexpr std::uint32_t MSG_ABRIR_SIN_RED =
    0x8008;  // wParam: 1 no internet, 0 no answer; the name waits in a slot
inline constexpr std::uint32_t MSG_CUENTA_LISTA = 0x8010;  // wParam: 0; the offline start's check answered

// The state of the sync shown in the icon's tooltip.
enum class EstadoBandeja : std::uint8_t {
  AlDia = 0,
  Sincronizando = 1,
  SinConexion = 2,
  ConFallas = 3,
  SinRespuesta = 4,
  SubidasEnPausa = 5,
  EnPausa = 6,  // the user paused syncing
  // This computer's disk is full: the program cannot save its progress.
  DiscoLleno = 7,
  // The service address is refused (not https off this machine, or its
  // certificate not trusted): a setting to fix, named by Compartido's
  // direccion_rechazada.
  DireccionRechazada = 8,
};

// Why an Explorer change was refused, shown as a balloon; and the sync
// loop's word that a user's file was kept as a conflict copy.
enum class AvisoCambio : std::uint8_t {
  CarpetaNoLista = 0,
  SinPermiso = 1,
  NoGuardado = 2,
  CopiaGuardada = 3,
};

class Cartero {
 public:
  virtual ~Cartero() = default;
  // Posts without waiting; a failed post is ignored.
  virtual void publicar(std::uint32_t mensaje, std::uintptr_t wparam) = 0;
};

}  // namespace tovix
