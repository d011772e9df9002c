// The session loop over the real system: the token vault, the service
// client, the sync root, the tray and the sync thread.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "cliente/cliente.h"
#include "comun/archivos.h"
#include "comun/cartero.h"
#include "comun/registro.h"
#include "escritorio/borrador.h"
#include "escritorio/ventanas_win.h"
#include "portatil/datos.h"
#include "portatil/proceso.h"
#include "portatil/raiz.h"
#include "portatil/reintento.h"
#include "portatil/sesion.h"
#include "windows/boveda.h"
#include "windows/sesion_win.h"

namespace tovix {

namespace {

namespace fs = std::filesystem;

// Windows's word that an address changed (a network came up), through
// NotifyAddrChange with an event; a system without it leaves only the
// timed retries.
class AvisoDeRed {
 public:
  AvisoDeRed() : evento_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!evento_) return;
    if (HMODULE m = LoadLibraryW(L"iphlpapi.dll")) {
      modulo_ = m;
      notificar_ = reinterpret_cast<Notificar>(reinterpret_cast<void*>(GetProcAddress(m, "NotifyAddrChange")));
    }
    armar();
  }
  ~AvisoDeRed() {
    if (evento_) {
      if (armado_) CancelIPChangeSafe();
      CloseHandle(evento_);
    }
    if (modulo_) FreeLibrary(modulo_);
  }
  AvisoDeRed(const AvisoDeRed&) = delete;
  AvisoDeRed& operator=(const AvisoDeRed&) = delete;

  // True once when the network changed since the last call (then re-armed).
  bool cambio() {
    if (!armado_ || WaitForSingleObject(evento_, 0) != WAIT_OBJECT_0) return false;
    ResetEvent(evento_);
    armar();
    return true;
  }

 private:
  using Notificar = DWORD(WINAPI*)(HANDLE*, OVERLAPPED*);
  using Cancelar = BOOL(WINAPI*)(OVERLAPPED*);
  void armar() {
    armado_ = false;
    if (!notificar_) return;
    solapado_ = OVERLAPPED{};
    solapado_.hEvent = evento_;
    HANDLE h = nullptr;
    armado_ = notificar_(&h, &solapado_) == ERROR_IO_PENDING;
  }
  void CancelIPChangeSafe() {
    auto cancelar =
        reinterpret_cast<Cancelar>(reinterpret_cast<void*>(GetProcAddress(modulo_, "CancelIPChangeNotify")));
    if (cancelar) cancelar(&solapado_);
  }
  HANDLE evento_ = nullptr;
  HMODULE modulo_ = nullptr;
  Notificar notificar_ = nullptr;
  OVERLAPPED solapado_{};
  bool armado_ = false;
};

// The offline start's retries, shared with their thread, which may outlive
// the session when a request is still running as the user quits.
struct Reintentos {
  std::mutex m;
  std::condition_variable listo;
  bool terminado = false;
  std::atomic<bool> parar{false};
  std::optional<Resultado<Cuenta>> respuesta;
  std::shared_ptr<Cliente> cliente;
};

// The token in the vault and the sign-in window.
class CredencialesWindows final : public Credenciales {
 public:
  explicit CredencialesWindows(const PiezasSesionWindows& piezas)
      : idioma_(piezas.idioma), base_(piezas.base), icono_(piezas.icono), datos_(piezas.carpeta_datos) {}

  std::optional<std::string> leer_token() override { return tovix::leer_token(); }
  std::optional<std::string> entrar_con_ventana(const AperturaEntrar& apertura) override {
    AperturaEntrar a = apertura;
    // A session that ended at start: its account is remembered from before.
    if (a.sesion_terminada && a.correo.empty()) a.correo = leer_archivo(datos_ / ARCHIVO_CORREO_CUENTA).value_or("");
    return tovix::entrar_con_ventana(base_, idioma_, datos_, icono_, a);
  }
  Hecho crear_carpeta_de_datos() override { return crear_carpetas(datos_); }
  Hecho guardar_token(const std::string& token) override { return tovix::guardar_token(token); }
  Hecho cambiar_arranque(bool activo) override {
    // The sign-in writes the user's value only when it is the user's to decide.
    if (activo && !decision_de_arranque().del_usuario) return {};
    return tovix::cambiar_arranque(activo);
  }
  void borrar_borrador() override {
    tovix::borrar_borrador(datos_);
    std::error_code e;
    fs::remove(datos_ / ARCHIVO_CORREO_CUENTA, e);
  }

 private:
  Idioma idioma_;
  std::string base_;
  fs::path icono_;
  fs::path datos_;
};

// A tray window made by escritorio/bandeja_win.cpp; its loop destroys it.
class BandejaWindows final : public Bandeja {
 public:
  explicit BandejaWindows(HWND ventana) : ventana_(ventana) {}
  static std::unique_ptr<Bandeja> hacer(HWND ventana) {
    return ventana ? std::make_unique<BandejaWindows>(ventana) : nullptr;
  }
  // The window of a tray this file made.
  static HWND ventana_de(Bandeja& bandeja) { return static_cast<BandejaWindows&>(bandeja).ventana_; }

  void* ventana() const override { return ventana_; }
  MotivoSalida bucle() override { return bucle_bandeja(ventana_); }
  void saludar(const std::string& saludo) override { tovix::saludar(ventana_, saludo); }
  void cerrar() override { cerrar_bandeja(ventana_); }

 private:
  HWND ventana_;
};

class BandejasWindows final : public Bandejas {
 public:
  explicit BandejasWindows(const PiezasSesionWindows& piezas)
      : idioma_(piezas.idioma), carpeta_(piezas.carpeta), datos_(piezas.carpeta_datos) {}
  std::unique_ptr<Bandeja> crear(const std::string& saludo) override {
    return BandejaWindows::hacer(crear_bandeja(idioma_, carpeta_, datos_, saludo));
  }
  std::unique_ptr<Bandeja> crear_en_espera(EstadoBandeja estado) override {
    return BandejaWindows::hacer(crear_bandeja_en_espera(idioma_, carpeta_, datos_, estado));
  }

 private:
  Idioma idioma_;
  fs::path carpeta_;
  fs::path datos_;
};

// The account through the service client, and the offline start's retries
// on a thread of their own.
class CuentaWindows final : public CuentaServicio {
 public:
  explicit CuentaWindows(const PiezasSesionWindows& piezas) : base_(piezas.base), datos_(piezas.carpeta_datos) {}
  ~CuentaWindows() override { soltar_reintentos(false); }
  CuentaWindows(const CuentaWindows&) = delete;
  CuentaWindows& operator=(const CuentaWindows&) = delete;

  Resultado<Cuenta> yo(const std::string& token) override {
    auto cliente = std::make_shared<Cliente>(Cliente::nuevo(base_, token));
    auto cuenta = cliente->yo();
    if (cuenta) {
      pendiente_ = std::move(cliente);
      // For the sign-in window should this session end at the next start; losing it costs retyping.
      const fs::path destino = datos_ / ARCHIVO_CORREO_CUENTA;
      (void)escribir_reemplazando(destino, fs::path(destino) += ".tmp", cuenta->usuario.correo);
    }
    return cuenta;
  }
  void publicar_cliente() override { CLIENTE.reemplazar(std::move(pendiente_)); }
  void olvidar_sesion() override { tovix::olvidar_sesion(); }
  void cancelar_transferencias() override {
    auto cliente = CLIENTE.leer();
    // Even a broken lock still holds the client, and cancelling is harmless.
    if (*cliente) (*cliente)->cancelar_transferencias();
  }

  void empezar_reintentos(const std::string& token, Bandeja& bandeja) override {
    soltar_reintentos(false);  // none is left running: terminar_reintentos comes first
    auto r = std::make_shared<Reintentos>();
    reintentos_ = r;
    hilo_reintentos_ = std::thread([r, base = base_, token, ventana = BandejaWindows::ventana_de(bandeja)] {
      sin_escapes([&] {
        std::optional<AvisoDeRed> red(std::in_place);
        auto respuesta = reintentar_cuenta(
            [&] {
              auto cliente = std::make_shared<Cliente>(Cliente::nuevo(base, token));
              auto cuenta = cliente->yo();
              if (cuenta) r->cliente = std::move(cliente);
              return cuenta;
            },
            [&](std::int64_t segundos, EstadoBandeja estado) {
              if (r->parar.load()) return false;
              PostMessageW(ventana, MSG_ESTADO, static_cast<WPARAM>(estado), 0);
              // Quarter-second slices: the user's Quit, "Sync now" and the
              // network coming back are each seen within one.
              for (std::int64_t i = 0; i < segundos * 4; ++i) {
                if (r->parar.load()) return false;
                if (SINCRONIZAR_YA.exchange(false) || red->cambio()) break;
                Sleep(250);
              }
              tovix::registrar("se reintenta la conexión con Tovix");
              return !r->parar.load();
            });
        red.reset();  // its pending notice cancelled and its library freed before the thread counts as ended
        std::lock_guard candado(r->m);
        r->respuesta = std::move(respuesta);
        if (!r->parar.load()) PostMessageW(ventana, MSG_CUENTA_LISTA, 0, 0);
      });
      std::lock_guard candado(r->m);
      r->terminado = true;
      r->listo.notify_all();
    });
  }

  std::optional<Resultado<Cuenta>> terminar_reintentos() override {
    auto r = std::move(reintentos_);
    if (!r) return std::nullopt;
    r->parar.store(true);
    std::unique_lock candado(r->m);
    // A request still running (a stalled service) is left to its own time
    // limits rather than holding up Quit: the thread only touches `r`.
    const bool terminado = r->listo.wait_for(candado, std::chrono::seconds(3), [&] { return r->terminado; });
    candado.unlock();
    soltar_reintentos(terminado);
    if (!terminado || !r->respuesta) return std::nullopt;
    if (*r->respuesta) pendiente_ = r->cliente;
    return r->respuesta;
  }

 private:
  // An ended thread is joined, so that nothing of it still runs when the
  // process ends (Wine then kills the process instead of letting it end
  // with its exit code); one still in a request is let go.
  void soltar_reintentos(bool terminado) {
    if (!hilo_reintentos_.joinable()) return;
    if (terminado) {
      hilo_reintentos_.join();
    } else {
      hilo_reintentos_.detach();
    }
  }

  std::string base_;
  fs::path datos_;
  std::shared_ptr<Cliente> pendiente_;
  std::shared_ptr<Reintentos> reintentos_;
  std::thread hilo_reintentos_;
};

// The sync folder registered with Windows and connected to the callbacks.
class RaizWindows final : public RaizSincronizada {
 public:
  explicit RaizWindows(const PiezasSesionWindows& piezas)
      : icono_(piezas.icono), carpeta_(piezas.carpeta), datos_(piezas.carpeta_datos), llamadas_(*piezas.llamadas) {}

  Hecho crear_carpeta() override { return crear_carpetas(carpeta_); }
  Resultado<std::string> id_para(const std::string& usuario_id) override { return id_raiz_sincronizada(usuario_id); }
  Hecho poner_en_panel(const std::string& id) override { return registrar_en_explorador(id, carpeta_, icono_); }
  void guardar_id(const std::string& id) override { guardar_raiz_id(datos_, id); }
  Hecho quitar_del_panel(const std::string& id) override { return quitar_del_explorador(id); }
  Hecho poner_sin_panel() override { return registrar_raiz(carpeta_); }
  Resultado<std::int64_t> conectar() override { return tovix::conectar(carpeta_, llamadas_); }
  void desconectar(std::int64_t clave) override { tovix::desconectar(clave, llamadas_); }

 private:
  fs::path icono_;
  fs::path carpeta_;
  fs::path datos_;
  EntornoLlamadas& llamadas_;
};

// The sync thread, posting to the tray window. A thread that cannot be
// started throws, which ends the run through the crash path; a crash
// inside the thread is logged and ends only it.
class HiloWindows final : public HiloSincronizacion {
 public:
  explicit HiloWindows(const PiezasSesionWindows& piezas)
      : carpeta_(piezas.carpeta), sincronizar_(piezas.sincronizar) {}
  ~HiloWindows() override { esperar(); }
  HiloWindows(const HiloWindows&) = delete;
  HiloWindows& operator=(const HiloWindows&) = delete;

  void empezar(const std::string& raiz, Bandeja& bandeja) override {
    fin_ = std::make_shared<FinDeHilo>();
    hilo_ = std::thread([carpeta = carpeta_, raiz, ventana = BandejaWindows::ventana_de(bandeja),
                         sincronizar = sincronizar_, fin = fin_] {
      sin_escapes([&] {
        CarteroVentana cartero(ventana);
        sincronizar(carpeta, raiz, cartero);
      });
      fin->avisar();
    });
  }
  void esperar_fin(std::chrono::milliseconds plazo) override {
    if (fin_) fin_->esperar(plazo);
  }
  void esperar() override {
    if (hilo_.joinable()) hilo_.join();
  }

 private:
  fs::path carpeta_;
  CuerpoSincronizacion sincronizar_;
  std::shared_ptr<FinDeHilo> fin_;
  std::thread hilo_;
};

}  // namespace

Hecho bucle_de_sesion(const PiezasSesionWindows& piezas) {
  CredencialesWindows credenciales(piezas);
  CuentaWindows cuenta(piezas);
  RaizWindows raiz(piezas);
  BandejasWindows bandejas(piezas);
  HiloWindows hilo(piezas);
  return bucle_de_sesion({credenciales, cuenta, raiz, bandejas, hilo, [](std::string_view l) { registrar(l); }},
                         compartido(), piezas.idioma);
}

}  // namespace tovix
