#pragma once
// The session loop: sign in, check the account, register and connect the
// sync root, run the sync thread and the tray, and start over after a sign
// out or an ended session. The loop itself is portable; everything it asks
// of the system goes through the small ports below, which Windows implements
// with the real calls (windows/sesion_win.cpp), tovix-linux with the terminal
// and plain folders (portatil/terminal_linux.cpp), and tests with a scripted
// fake.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cliente/tipos.h"
#include "comun/compartido.h"
#include "comun/falla.h"
#include "comun/idioma.h"
#include "comun/registro.h"
#include "escritorio/entrar.h"

namespace tovix {

// The account's token: where it is kept, and the sign-in that gives a new one.
class Credenciales {
 public:
  virtual ~Credenciales() = default;
  // The stored token; nothing when none is usable.
  virtual std::optional<std::string> leer_token() = 0;
  // The sign-in window with a client without token; the token on success.
  // After a 401 it says so, with the account's e-mail filled in (when the
  // loop does not know it, the system may remember it).
  virtual std::optional<std::string> entrar_con_ventana(const AperturaEntrar& apertura) = 0;
  // Keeping a new token: the data folder first, then the token itself.
  virtual Hecho crear_carpeta_de_datos() = 0;
  virtual Hecho guardar_token(const std::string& token) = 0;
  // Start with Windows, turned on by a sign-in.
  virtual Hecho cambiar_arranque(bool activo) = 0;
  // Forgets the sign-in window's draft (a sign out).
  virtual void borrar_borrador() = 0;
};

class Bandeja;

// The account on the service, through the client the session publishes.
class CuentaServicio {
 public:
  virtual ~CuentaServicio() = default;
  // Builds a client with the token and asks the service who the user is.
  // On success the client is kept until publicar_cliente.
  virtual Resultado<Cuenta> yo(const std::string& token) = 0;
  // Moves the client of the last successful `yo` into CLIENTE.
  virtual void publicar_cliente() = 0;
  // Deletes the stored token and empties CLIENTE.
  virtual void olvidar_sesion() = 0;
  // Ends the transfers of the published client in progress (downloads,
  // uploads, API requests), so that the sync thread, hydrations and
  // Explorer changes let go of it within seconds at the end of a session.
  virtual void cancelar_transferencias() = 0;
  // Retries `yo` with the token on another thread (reintentar_cuenta),
  // showing each wait's state in the tray, and tells the tray
  // (MSG_CUENTA_LISTA) once it has an answer.
  virtual void empezar_reintentos(const std::string& token, Bandeja& bandeja) = 0;
  // Stops and joins that thread: its last answer (kept for publicar_cliente
  // on success), nothing when it had none yet.
  virtual std::optional<Resultado<Cuenta>> terminar_reintentos() = 0;
};

// The sync folder and its registration with the system.
class RaizSincronizada {
 public:
  virtual ~RaizSincronizada() = default;
  virtual Hecho crear_carpeta() = 0;
  // Explorer's navigation pane: the root's id for the user, its
  // registration there, its removal at sign out, and raiz-id.txt, which
  // keeps the id for the uninstall (a failure to write it is ignored).
  virtual Resultado<std::string> id_para(const std::string& usuario_id) = 0;
  virtual Hecho poner_en_panel(const std::string& id) = 0;
  virtual void guardar_id(const std::string& id) = 0;
  virtual Hecho quitar_del_panel(const std::string& id) = 0;
  // Without the pane: the plain Cloud Files registration.
  virtual Hecho poner_sin_panel() = 0;
  // The connection that brings Explorer's callbacks; its key.
  virtual Resultado<std::int64_t> conectar() = 0;
  virtual void desconectar(std::int64_t clave) = 0;
};

// One tray icon and its window.
class Bandeja {
 public:
  virtual ~Bandeja() = default;
  // What VENTANA_BANDEJA holds while it is up (an HWND on Windows).
  virtual void* ventana() const = 0;
  // Its loop: why it ended. The window is gone after it.
  virtual MotivoSalida bucle() = 0;
  // The greeting balloon on a tray made waiting.
  virtual void saludar(const std::string& saludo) = 0;
  // Removes a tray whose loop is not running (a failure after the wait).
  virtual void cerrar() = 0;
};

// Where trays come from; nullptr when one could not be created.
class Bandejas {
 public:
  virtual ~Bandejas() = default;
  virtual std::unique_ptr<Bandeja> crear(const std::string& saludo) = 0;
  // Offline start: the tray without a greeting, showing `estado`.
  virtual std::unique_ptr<Bandeja> crear_en_espera(EstadoBandeja estado) = 0;
};

// The sync thread of a session.
class HiloSincronizacion {
 public:
  virtual ~HiloSincronizacion() = default;
  // Starts it over the root folder id, telling `bandeja` what it does.
  virtual void empezar(const std::string& raiz, Bandeja& bandeja) = 0;
  // Once DETENER is set, waits up to `plazo` for it to end by itself (it
  // starts nothing new; what is under way may end).
  virtual void esperar_fin(std::chrono::milliseconds /*plazo*/) {}
  // Joins it; it returns soon after DETENER is set.
  virtual void esperar() = 0;
};

// The end of a thread, for a bounded wait on it from another.
class FinDeHilo {
 public:
  void avisar() {
    std::lock_guard l(m_);
    hecho_ = true;
    cv_.notify_all();
  }
  void esperar(std::chrono::milliseconds plazo) {
    std::unique_lock l(m_);
    cv_.wait_for(l, plazo, [this] { return hecho_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool hecho_ = false;
};

// At the end of a session (Quit, Sign out) the sync thread is told to
// stop and given this long to end by itself, so that a whole upload close
// to its end is confirmed; then the transfers still running are cut, so
// that Quit stays quick whatever the network does. A multipart upload cut
// there resumes from its record; a whole one starts again next time.
inline constexpr std::chrono::milliseconds kPlazoAlCerrar{3000};

// What the session loop runs over.
struct PuertosSesion {
  Credenciales& credenciales;
  CuentaServicio& cuenta;
  RaizSincronizada& raiz;
  Bandejas& bandejas;
  HiloSincronizacion& sincronizacion;
  Registro registrar;
};

// Runs sessions until the user quits (success), closes the sign-in window
// (success) or a failure ends the run. `compartido` holds the slots the
// loop fills: VENTANA_BANDEJA, CARPETA_RAIZ and DETENER.
Hecho bucle_de_sesion(const PuertosSesion& puertos, Compartido& compartido, Idioma idioma);

}  // namespace tovix
