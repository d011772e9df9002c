#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "cliente/cliente.h"
#include "comun/archivos.h"
#include "comun/compartido.h"
#include "comun/registro.h"
#include "escritorio/bandeja.h"
#include "escritorio/textos.h"
#include "portatil/entrar_terminal.h"
#include "portatil/reintento.h"
#include "portatil/sesion.h"
#include "portatil/sesion_terminal.h"

namespace tovix {

namespace {

namespace fs = std::filesystem;

// Prints what the tray would show; with una_vuelta, the first state after
// a pass ends the run.
class CarteroTerminal final : public Cartero {
 public:
  CarteroTerminal(Idioma idioma, bool una_vuelta) : t_(textos(idioma)), idioma_(idioma), una_vuelta_(una_vuelta) {}
  void publicar(std::uint32_t mensaje, std::uintptr_t w) override {
    switch (mensaje) {
      case MSG_ESTADO: {
        // As the tray's tooltip: up to date never stands alone while items
        // are only on this PC. A tooltip that does not change is not printed again.
        ResumenSoloAqui resumen;
        if (auto r = compartido().solo_aqui.tomar(); !r.roto()) resumen = *r;
        std::string texto = texto_bandeja(t_, w, resumen);
        const std::lock_guard l(m_);
        if (texto != ultimo_texto_) std::cout << texto << std::endl;
        ultimo_texto_ = std::move(texto);
        if (w != static_cast<std::uintptr_t>(EstadoBandeja::Sincronizando) && una_vuelta_) {
          fallo = w == static_cast<std::uintptr_t>(EstadoBandeja::SinConexion) ||
                  w == static_cast<std::uintptr_t>(EstadoBandeja::SinRespuesta) ||
                  w == static_cast<std::uintptr_t>(EstadoBandeja::ConFallas) ||
                  w == static_cast<std::uintptr_t>(EstadoBandeja::DiscoLleno);
          DETENER = true;
        }
        break;
      }
      case MSG_SESION_TERMINADA:
        terminada = true;
        break;
      case MSG_MOTIVO_SUBIDAS:
        std::cout << mensajes_de_falla(idioma_).plan_lleno << std::endl;
        break;
      default:
        break;
    }
  }
  std::atomic<bool> terminada{false};
  std::atomic<bool> fallo{false};

 private:
  const Textos& t_;
  Idioma idioma_;
  bool una_vuelta_;
  std::mutex m_;  // the retry thread and the sync thread both post
  std::string ultimo_texto_;
};

// The sign-in on the terminal; nothing is kept between runs. A sign-in
// that is refused or given up, and a session that ended, end the run.
class CredencialesTerminal final : public Credenciales {
 public:
  CredencialesTerminal(std::string base, Idioma idioma, fs::path datos)
      : base_(std::move(base)), idioma_(idioma), datos_(std::move(datos)) {}

  std::optional<std::string> leer_token() override { return std::nullopt; }
  std::optional<std::string> entrar_con_ventana(const AperturaEntrar& apertura) override {
    if (apertura.sesion_terminada) {
      std::cout << textos(idioma_).sesion_terminada << std::endl;
      sin_entrar = true;
      return std::nullopt;
    }
    auto token = entrar_en_terminal(Cliente::nuevo(base_, std::nullopt), idioma_);
    if (!token) sin_entrar = true;
    return token;
  }
  Hecho crear_carpeta_de_datos() override { return crear_carpetas(datos_); }
  Hecho guardar_token(const std::string&) override { return {}; }
  Hecho cambiar_arranque(bool) override { return {}; }
  void borrar_borrador() override {}

  bool sin_entrar = false;

 private:
  std::string base_;
  Idioma idioma_;
  fs::path datos_;
};

// The account through a client of the service; the offline start's retries
// run in the terminal's "tray loop" (BandejaTerminal::bucle), not on a
// thread of their own.
class CuentaTerminal final : public CuentaServicio {
 public:
  CuentaTerminal(std::string base, bool una_vuelta, Cartero& cartero, const std::atomic<bool>& senal)
      : base_(std::move(base)), una_vuelta_(una_vuelta), cartero_(cartero), senal_(senal) {}

  Resultado<Cuenta> yo(const std::string& token) override {
    auto cliente = std::make_shared<Cliente>(Cliente::nuevo(base_, token));
    auto cuenta = cliente->yo();
    if (cuenta) pendiente_ = std::move(cliente);
    return cuenta;
  }
  void publicar_cliente() override { CLIENTE.reemplazar(std::move(pendiente_)); }
  void olvidar_sesion() override { CLIENTE.reemplazar(nullptr); }
  void cancelar_transferencias() override {
    auto cliente = CLIENTE.leer();
    if (*cliente) (*cliente)->cancelar_transferencias();
  }
  void empezar_reintentos(const std::string& token, Bandeja&) override { token_en_espera_ = token; }
  std::optional<Resultado<Cuenta>> terminar_reintentos() override { return std::exchange(respuesta_, std::nullopt); }

  // The retries asked for, run here and now: why the wait ended; nothing
  // when none were asked for. One pass asks once: the state is already
  // shown and the run ends.
  std::optional<MotivoSalida> esperar_si_pedido() {
    if (!token_en_espera_) return std::nullopt;
    const std::string token = *std::exchange(token_en_espera_, std::nullopt);
    if (una_vuelta_) return MotivoSalida::Salir;
    respuesta_ = reintentar_cuenta([&] { return yo(token); },
                                   [&](std::int64_t segundos, EstadoBandeja estado) {
                                     cartero_.publicar(MSG_ESTADO, static_cast<std::uintptr_t>(estado));
                                     for (std::int64_t i = 0; i < segundos * 10 && !senal_; ++i) {
                                       if (SINCRONIZAR_YA.exchange(false)) break;
                                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                     }
                                     if (senal_) return false;
                                     registrar("se reintenta la conexión con Tovix");
                                     return true;
                                   });
    return senal_ ? MotivoSalida::Salir : MotivoSalida::CuentaLista;
  }

 private:
  std::string base_;
  bool una_vuelta_;
  Cartero& cartero_;
  const std::atomic<bool>& senal_;
  std::shared_ptr<Cliente> pendiente_;
  std::optional<std::string> token_en_espera_;
  std::optional<Resultado<Cuenta>> respuesta_;
};

// The terminal as the tray: its states are printed by the poster, and its
// loop waits for the sync thread, a signal or the session's end.
class BandejaTerminal final : public Bandeja {
 public:
  BandejaTerminal(CarteroTerminal& cartero, CuentaTerminal& cuenta, const fs::path& carpeta,
                  const std::atomic<bool>& senal)
      : cartero_(cartero), cuenta_(cuenta), carpeta_(carpeta), senal_(senal) {}

  void* ventana() const override { return &cartero_; }
  MotivoSalida bucle() override {
    if (auto motivo = cuenta_.esperar_si_pedido()) return *motivo;
    while (!DETENER && !cartero_.terminada && !senal_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return cartero_.terminada ? MotivoSalida::SesionTerminada : MotivoSalida::Salir;
  }
  void saludar(const std::string& saludo) override {
    std::cout << saludo << "\n" << utf8_de_ruta(carpeta_) << std::endl;
  }
  void cerrar() override {}

 private:
  CarteroTerminal& cartero_;
  CuentaTerminal& cuenta_;
  const fs::path& carpeta_;
  const std::atomic<bool>& senal_;
};

class BandejasTerminal final : public Bandejas {
 public:
  BandejasTerminal(CarteroTerminal& cartero, CuentaTerminal& cuenta, fs::path carpeta, const std::atomic<bool>& senal)
      : cartero_(cartero), cuenta_(cuenta), carpeta_(std::move(carpeta)), senal_(senal) {}

  std::unique_ptr<Bandeja> crear(const std::string& saludo) override {
    auto bandeja = hacer();
    bandeja->saludar(saludo);
    return bandeja;
  }
  std::unique_ptr<Bandeja> crear_en_espera(EstadoBandeja estado) override {
    cartero_.publicar(MSG_ESTADO, static_cast<std::uintptr_t>(estado));
    return hacer();
  }

 private:
  std::unique_ptr<Bandeja> hacer() { return std::make_unique<BandejaTerminal>(cartero_, cuenta_, carpeta_, senal_); }
  CarteroTerminal& cartero_;
  CuentaTerminal& cuenta_;
  fs::path carpeta_;
  const std::atomic<bool>& senal_;
};

// A plain folder: nothing to register or connect; the root's id is the user's.
class CarpetaSimple final : public RaizSincronizada {
 public:
  explicit CarpetaSimple(fs::path carpeta) : carpeta_(std::move(carpeta)) {}
  Hecho crear_carpeta() override { return crear_carpetas(carpeta_); }
  Resultado<std::string> id_para(const std::string& usuario_id) override { return usuario_id; }
  Hecho poner_en_panel(const std::string&) override { return {}; }
  void guardar_id(const std::string&) override {}
  Hecho quitar_del_panel(const std::string&) override { return {}; }
  Hecho poner_sin_panel() override { return {}; }
  Resultado<std::int64_t> conectar() override { return std::int64_t{0}; }
  void desconectar(std::int64_t) override {}

 private:
  fs::path carpeta_;
};

// The engine's loop on a thread, telling the terminal what it does.
class HiloTerminal final : public HiloSincronizacion {
 public:
  HiloTerminal(fs::path carpeta, EntornoBucle entorno, Cartero& cartero)
      : carpeta_(std::move(carpeta)), entorno_(std::move(entorno)), cartero_(cartero) {}
  ~HiloTerminal() override { esperar(); }
  HiloTerminal(const HiloTerminal&) = delete;
  HiloTerminal& operator=(const HiloTerminal&) = delete;

  void empezar(const std::string& raiz, Bandeja&) override {
    fin_ = std::make_shared<FinDeHilo>();
    hilo_ = std::thread([this, raiz, fin = fin_] {
      bucle_sincronizacion(carpeta_, raiz, cartero_, entorno_);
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
  EntornoBucle entorno_;
  Cartero& cartero_;
  std::shared_ptr<FinDeHilo> fin_;
  std::thread hilo_;
};

}  // namespace

FinSesionTerminal bucle_de_sesion_en_terminal(PiezasSesionTerminal piezas) {
  static const std::atomic<bool> nunca{false};
  const std::atomic<bool>& senal = piezas.senal ? *piezas.senal : nunca;
  CarteroTerminal cartero(piezas.idioma, piezas.una_vuelta);
  CredencialesTerminal credenciales(piezas.base, piezas.idioma, piezas.carpeta_datos);
  CuentaTerminal cuenta(piezas.base, piezas.una_vuelta, cartero, senal);
  BandejasTerminal bandejas(cartero, cuenta, piezas.carpeta, senal);
  CarpetaSimple raiz(piezas.carpeta);
  HiloTerminal hilo(piezas.carpeta, std::move(piezas.entorno), cartero);
  FinSesionTerminal fin;
  fin.resultado =
      bucle_de_sesion({credenciales, cuenta, raiz, bandejas, hilo, [](std::string_view linea) { registrar(linea); }},
                      compartido(), piezas.idioma);
  hilo.esperar();
  CLIENTE.reemplazar(nullptr);
  fin.termino_mal = credenciales.sin_entrar || cartero.fallo;
  return fin;
}

}  // namespace tovix
