#pragma once
// The windows of the main thread, as the session loop drives them: the
// sign-in window, the tray icon with its message loop, and the Run key.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "comun/cartero.h"
#include "comun/compartido.h"
#include "comun/falla.h"
#include "comun/idioma.h"
#include "escritorio/arranque.h"
#include "escritorio/entrar.h"
#include "escritorio/solo_aqui.h"

namespace tovix {

// Runs the sign-in window until it closes, talking to the service at
// `base`. Returns the session token, or nothing when the window was closed
// (or could not be created) without a successful sign-in.
std::optional<std::string> entrar_con_ventana(const std::string& base, Idioma idioma,
                                              const std::filesystem::path& carpeta_datos,
                                              const std::filesystem::path& icono, const AperturaEntrar& apertura);

// Creates the hidden tray window and its icon, showing `saludo` as the first
// balloon. The icons are the exe's own, one per state. `carpeta_datos`
// holds pausa.txt and the log the menu opens. nullptr on failure.
HWND crear_bandeja(Idioma idioma, const std::filesystem::path& carpeta_sincronizada,
                   const std::filesystem::path& carpeta_datos, const std::string& saludo);

// The tray for an offline start: no greeting, the tooltip and icon of `estado`.
HWND crear_bandeja_en_espera(Idioma idioma, const std::filesystem::path& carpeta_sincronizada,
                             const std::filesystem::path& carpeta_datos, EstadoBandeja estado);

// Shows the greeting balloon on an existing tray.
void saludar(HWND bandeja, const std::string& saludo);

// From any thread: a balloon saying that the online-only file at `ruta`
// could not be opened for lack of the service (no internet, or no answer),
// unless too many such balloons came lately (LimiteGlobosSinRed).
void avisar_abrir_sin_red(HWND bandeja, std::string ruta, bool sin_internet);

// Removes a tray whose loop has ended with CuentaLista.
void cerrar_bandeja(HWND bandeja);

// Runs the main thread's message loop until the tray window ends, or until
// an offline start's check answered (CuentaLista: the window stays);
// returns why it ended.
MotivoSalida bucle_bandeja(HWND bandeja);

// Opens the "Only on this PC" window at `pestana`, or brings the open one
// forward there. On the UI thread; the window lives beside the tray.
void abrir_solo_aqui(Idioma idioma, const std::filesystem::path& carpeta_sincronizada,
                     const std::filesystem::path& carpeta_datos, PestanaSoloAqui pestana);

// Closes the window, if it is open (the tray goes).
void cerrar_solo_aqui();

// Reads the window's lists again, if it is open (after each pass).
void refrescar_solo_aqui();

// The window's keyboard (Tab between controls, Ctrl+Tab between tabs, Esc
// closes): true when the message was taken. For the UI thread's loop.
bool mensaje_de_solo_aqui(MSG& m);

// Local time minus UTC, in seconds, as Windows's time-zone settings say now.
std::int64_t desfase_local();

// Whether start at log-on is on: a string value "Tovix" under the user's Run key.
bool arranque_activo();

// Turns start at log-on on or off (the "Tovix" value of the user's Run key).
Hecho cambiar_arranque(bool activo);

// Who decides start at log-on, from the policy and the machine's Run key, read now.
DecisionArranque decision_de_arranque();

// At start: when the PC decides, a value the user had is removed (logged).
void aplicar_decision_de_arranque();

// Posts the tray window's messages with PostMessageW (lParam 0) from any
// thread; a failed post is ignored.
class CarteroVentana final : public Cartero {
 public:
  explicit CarteroVentana(HWND ventana) : ventana_(ventana) {}
  void publicar(std::uint32_t mensaje, std::uintptr_t wparam) override;

 private:
  HWND ventana_;
};

}  // namespace tovix
