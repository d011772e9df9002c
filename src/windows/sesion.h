#pragma once
// The session loop: sign in, check the account, register and connect the
// sync root, run the sync thread and the tray, and start over after a sign
// out or an ended session. The loop itself is portable; everything it asks
// of the system goes through PlataformaSesion, which Windows implements with
// the real calls, tovix-linux with the terminal and plain folders, and tests
// with a scripted fake.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cliente/tipos.h"
#include "comun/cartero.h"
#include "comun/compartido.h"
#include "comun/falla.h"
#include "comun/idioma.h"
#include "escritorio/entrar.h"

namespace tovix {

class PlataformaSesion {
 public:
  virtual ~PlataformaSesion() = default;

  // The stored token; nothing when none is usable.
  virtual std::optional<std::string> leer_token() = 0;
  // The sign-in window with a client without token; the token on success.
  // After a 401 it says so, with the account's e-mail filled in (when the
  // loop does not know it, the system may remember it).
  virtual std::optional<std::string> entrar_con_ventana(const AperturaEntrar& apertura) = 0;
  virtual Hecho crear_carpeta_de_datos() = 0;
  virtual Hecho guardar_token(const std::string& token) = 0;
  virtual Hecho cambiar_arranque(bool activo) = 0;

  // Builds a client with the token and asks the service who the user is.
  // On success the client is kept until publicar_cliente.
  virtual Resultado<Cuenta> yo(const std::string& token) = 0;
  // Moves the client of the last successful `yo` into CLIENTE.
  virtual void publicar_cliente() = 0;
  // Deletes token.bin and empties CLIENTE.
  virtual void olvidar_sesion() = 0;

  virtual Hecho crear_carpeta_sincronizada() = 0;
  virtual Resultado<std::string> id_raiz_sincronizada(const std::string& usuario_id) = 0;
  virtual Hecho registrar_en_explorador(const std::string& id) = 0;
  // Writes raiz-id.txt; a failure is ignored.
  virtual void guardar_raiz_id(const std::string& id) = 0;
  virtual Hecho registrar_raiz() = 0;
  virtual Hecho quitar_del_explorador(const std::string& id) = 0;
  // The connection key.
  virtual Resultado<std::int64_t> conectar() = 0;
  virtual void desconectar(std::int64_t clave) = 0;

  // The tray window (nullptr when it could not be created) and its loop.
  virtual void* crear_bandeja(const std::string& saludo) = 0;
  virtual MotivoSalida bucle_bandeja(void* bandeja) = 0;

  // Offline start: the tray without a greeting, showing `estado`.
  virtual void* crear_bandeja_en_espera(EstadoBandeja estado) = 0;
  // Retries `yo` with the token on another thread (reintentar_cuenta),
  // showing each wait's state in the tray, and posts MSG_CUENTA_LISTA to
  // the tray once it has an answer.
  virtual void empezar_reintentos(const std::string& token, void* bandeja) = 0;
  // Stops and joins that thread: its last answer (kept for publicar_cliente
  // on success), nothing when it had none yet.
  virtual std::optional<Resultado<Cuenta>> terminar_reintentos() = 0;
  // The greeting balloon on a tray made by crear_bandeja_en_espera.
  virtual void saludar(void* bandeja, const std::string& saludo) = 0;
  // Removes a tray whose loop is not running (a failure after the wait).
  virtual void cerrar_bandeja(void* bandeja) = 0;

  // Ends the transfers of the published client in progress (downloads,
  // uploads, API requests), so that the sync thread, hydrations and
  // Explorer changes let go of it within seconds at the end of a session.
  virtual void cancelar_transferencias() = 0;
  // Starts the sync thread; esperar_sincronizacion joins it.
  virtual void empezar_sincronizacion(const std::string& raiz, void* bandeja) = 0;
  virtual void esperar_sincronizacion() = 0;

  virtual void borrar_borrador() = 0;
  virtual void registrar(std::string_view linea) = 0;
};

// Runs sessions until the user quits (success), closes the sign-in window
// (success) or a failure ends the run. `compartido` holds the slots the
// loop fills: VENTANA_BANDEJA, CARPETA_RAIZ and DETENER.
Hecho bucle_de_sesion(PlataformaSesion& plataforma, Compartido& compartido, Idioma idioma);

// What the sync thread runs, given the sync folder, the root folder id and
// the poster to the tray window. It must return soon after DETENER is set.
using CuerpoSincronizacion =
    std::function<void(const std::filesystem::path& carpeta, const std::string& raiz, Cartero& cartero)>;

// Windows only: what the loop over the real system is given by the exe's
// composition root.
struct PiezasSesionWindows {
  Idioma idioma = Idioma::Ingles;
  std::string base;                     // the service's base address
  std::filesystem::path icono;          // tovix.ico in the data folder
  std::filesystem::path carpeta;        // the sync folder
  std::filesystem::path carpeta_datos;  // the data folder
  CuerpoSincronizacion sincronizar;     // the sync thread's body
};

// Windows only: the loop over the real system and the process-wide slots.
Hecho bucle_de_sesion(const PiezasSesionWindows& piezas);

}  // namespace tovix
