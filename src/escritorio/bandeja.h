#pragma once
// The tray icon's decisions, free of Windows: what each window message
// does, the menu's items and commands, and how texts fit the icon's fixed
// text fields. bandeja_win.cpp carries them out.
#include <array>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/carpeta_datos.h"
#include "comun/pausa.h"

#include "comun/compartido.h"
#include "comun/idioma.h"
#include "escritorio/solo_aqui.h"
#include "escritorio/textos.h"

namespace tovix {

// Mouse messages that reach the icon's callback in lParam's low word.
inline constexpr std::uint32_t RATON_IZQUIERDO_ARRIBA = 0x0202;  // WM_LBUTTONUP
inline constexpr std::uint32_t RATON_DERECHO_ARRIBA = 0x0205;    // WM_RBUTTONUP
inline constexpr std::uint32_t MENU_CONTEXTUAL = 0x007B;         // WM_CONTEXTMENU
inline constexpr std::uint32_t GLOBO_PULSADO = 0x0405;           // NIN_BALLOONUSERCLICK

// Capacities, in UTF-16 units with the NUL, of the icon's text fields.
inline constexpr std::size_t CAPACIDAD_TIP = 128;
inline constexpr std::size_t CAPACIDAD_INFO = 256;
inline constexpr std::size_t CAPACIDAD_TITULO_INFO = 64;

// The balloon title, in every language.
inline constexpr std::string_view TITULO_GLOBO = "Tovix";

enum class Paso : std::uint8_t {
  Ninguno,       // handled, nothing to do
  Defecto,       // not ours: DefWindowProcW
  Tooltip,       // replace the tooltip with `texto`
  Globo,         // show a balloon with `texto`
  AbrirCarpeta,  // open the synced folder
  Menu,          // show the menu
  Terminar,      // record `salida` and destroy the window
  Reponer,       // the notification area was recreated: add the icon again
  Seguir,        // end the message loop with `salida`, keeping the window
  GloboPulsado,  // the user clicked the balloon
};

struct Reaccion {
  Paso paso = Paso::Ninguno;
  std::string_view texto;
  MotivoSalida salida = MotivoSalida::Salir;
  friend bool operator==(const Reaccion&, const Reaccion&) = default;
};

// What the tray window does with a message. `barra_creada` is the number
// the system registered for "TaskbarCreated" (0 when unknown).
Reaccion reaccion_bandeja(std::uint32_t mensaje, std::uintptr_t wparam, std::intptr_t lparam, const Textos& t,
                          Idioma idioma, std::uint32_t barra_creada = 0);

// Menu command ids.
enum ComandoMenu : std::uint32_t {
  CMD_ABRIR_CARPETA = 1,
  CMD_ABRIR_WEB = 2,
  CMD_ARRANQUE = 3,
  CMD_CERRAR_SESION = 4,
  CMD_SALIR = 5,
  CMD_SINCRONIZAR_YA = 6,
  CMD_PAUSAR_HORA = 7,
  CMD_PAUSAR_MANANA = 8,
  CMD_PAUSAR = 9,
  CMD_REANUDAR = 10,
  CMD_ABRIR_REGISTRO = 11,
  CMD_LINEA_ESTADO = 12,   // no longer in the menu: the status line opens the window
  CMD_VER_SOLO_AQUI = 13,  // the status line: the "Only on this PC" window
};

struct ElementoMenu {
  std::uint32_t id = 0;  // 0 for the separator
  std::string_view texto;
  bool separador = false;
  bool marcado = false;
  bool gris = false;
  std::string texto_propio;  // used instead of `texto` when not empty (the status line)
  friend bool operator==(const ElementoMenu&, const ElementoMenu&) = default;
};

// The menu's items, top to bottom: the status line `estado`, which opens
// the "Only on this PC" window, then the commands; `arranque` checks the
// start-at-log-on item, and while `pausado` one "Resume" item stands for
// the three pause items. With `arranque_fijo` the PC decides start at
// log-on (DecisionArranque): its item is grayed.
std::vector<ElementoMenu> menu_bandeja(const Textos& t, bool arranque, bool pausado, std::string_view estado,
                                       bool arranque_fijo = false);

// Whether the status line names failing files: the last pass failed on
// some (`no_sincronizados` of them).
bool linea_abre_lista(std::uintptr_t estado, std::size_t no_sincronizados);

// Whether the removals a pass held back are what the tray says: they wait
// for the user in every state but a pass running or the service unreachable.
bool muestra_retenidos(std::uintptr_t estado, const ResumenSoloAqui& resumen);

// The tooltip: the state's text, except that held removals say how many
// ("Tovix: 120 files would be removed from this PC"), and up to date never
// stands alone while items are only on this PC ("Tovix: up to date · 3
// files only on this PC").
std::string texto_bandeja(const Textos& t, std::uintptr_t estado, const ResumenSoloAqui& resumen);

// The status line: the tooltip, with " · Review" after held removals; up
// to date with nothing only here says when ("Tovix: up to date · last sync
// 10:42"), and when files failed how many ("Tovix: 3 files couldn't sync ·
// See which").
std::string linea_de_estado(const Textos& t, std::uintptr_t estado, std::string_view hora_ultima,
                            std::size_t no_sincronizados = 0, const ResumenSoloAqui& resumen = {});

// The balloons a finished pass may bring. Held removals are asked about
// once (the engine says when they are new); the first file changed on
// this PC gets one balloon ever, which `editado_avisado` (kept by the
// caller, stored in ARCHIVO_AVISO_EDITADO) remembers; held back by a
// removal balloon of the same pass, it comes with the next pass.
struct AvisosSoloAqui {
  bool editado_avisado = false;
  bool editado_pendiente = false;
};
enum class GloboSoloAqui : std::uint8_t { Ninguno, Editado, Retenidos };
GloboSoloAqui globo_tras_pasada(const ResumenSoloAqui& resumen, AvisosSoloAqui& avisos);
std::string texto_globo(const Textos& t, GloboSoloAqui globo, const ResumenSoloAqui& resumen);
// The summary the last pass left, its two "new" marks taken (cleared in
// the shared copy, so that each is told about once whatever state message
// reads it first). A broken lock reads as nothing only here.
ResumenSoloAqui tomar_resumen(CandadoDatos<ResumenSoloAqui>& compartido);
// Marks, in the data folder, that the balloon about changed files was shown.
inline constexpr const char* ARCHIVO_AVISO_EDITADO = guardados::AVISO_EDITADO.nombre;

// The tab the window opens at: held removals first.
PestanaSoloAqui pestana_inicial(const ResumenSoloAqui& resumen);

// The list the menu opens: a heading, then one "path: reason" line per file
// (CRLF lines, UTF-8 with a byte-order mark, for any Windows editor).
std::string lista_no_sincronizados(const Textos& t, std::span<const ArchivoNoSincronizado> archivos);
// Where it is written, in the data folder; it names the account's files, so
// the uninstall deletes it.
inline constexpr const char* ARCHIVO_NO_SINCRONIZADOS = guardados::NO_SINCRONIZADOS.nombre;

// The tray's icons, one per look; the exe holds them as icon resources
// PRIMER_RECURSO_BANDEJA + the enum's value, in this order.
enum class IconoBandeja : std::uint8_t { AlDia = 0, Sincronizando, SinConexion, EnPausa, Error, SoloAqui };
inline constexpr std::uint16_t PRIMER_RECURSO_BANDEJA = 2;

// The icon for a state number posted with MSG_ESTADO: a service that does
// not answer looks offline, and anything that needs the user (failed files,
// refused uploads, an unknown number) looks like an error. Up to date with
// items only on this PC, and held removals, have a look of their own:
// nothing failed, but the user should know.
IconoBandeja icono_de_estado(std::uintptr_t estado, const ResumenSoloAqui& resumen = {});

// The small-icon side in pixels for a DPI, for when Windows does not say:
// 16 at 96 DPI, scaled and rounded to the nearest pixel.
int lado_icono_pequeno(unsigned dpi);

enum class Orden : std::uint8_t {
  Nada,
  AbrirCarpeta,
  AbrirWeb,
  CambiarArranque,
  CerrarSesion,
  Salir,
  SincronizarYa,
  PausarHora,
  PausarManana,
  Pausar,
  Reanudar,
  AbrirRegistro,
  VerSoloAqui,
};

// What a command returned by the menu asks for (0, a dismissed menu, is Nada).
Orden orden_de_menu(std::uint32_t id);

// The pause an order starts, if it is one of the three pause orders.
std::optional<DuracionPausa> duracion_de(Orden orden);

// Balloons for online-only files that could not be opened for lack of the
// service. A program that retries a file, or a folder view that opens many
// at once, must not bury the user in balloons: after a balloon the next
// one waits SEPARACION_MS (files failing meanwhile are not named), and one
// file is named at most once per MISMO_ARCHIVO_MS. Times are milliseconds
// of a clock that never goes back.
class LimiteGlobosSinRed {
 public:
  static constexpr std::int64_t SEPARACION_MS = 30'000;
  static constexpr std::int64_t MISMO_ARCHIVO_MS = 10 * 60'000;

  // Whether to show the balloon for the file at `ruta` now; a yes counts as shown.
  bool mostrar(std::string_view ruta, std::int64_t ahora_ms);

 private:
  std::optional<std::int64_t> ultimo_;
  // The files named within MISMO_ARCHIVO_MS; being SEPARACION_MS apart,
  // they are never more than MISMO_ARCHIVO_MS / SEPARACION_MS.
  std::vector<std::pair<std::string, std::int64_t>> nombrados_;
};

// The file's name in a path with either kind of separator, for the balloon.
std::string_view nombre_en_ruta(std::string_view ruta);

// Copies UTF-8 text into a fixed UTF-16 field: cut to the field's capacity
// minus one unit and NUL-terminated. Returns the units copied.
std::size_t copiar_en_campo(std::span<char16_t> campo, std::string_view utf8);

}  // namespace tovix
