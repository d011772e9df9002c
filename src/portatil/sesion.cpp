#include "portatil/sesion.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "cliente/api.h"
#include "escritorio/textos.h"
#include "portatil/reintento.h"

namespace tovix {

namespace {

// The system's own words for a failure, for lines that carry only them.
std::string texto_del_sistema(const Falla& f) { return f.detalle.empty() ? f.texto() : f.detalle; }

// How a step of the loop ends: on to the next step, back to the top (the
// sign-in again), or the end of the run with its result.
struct Paso {
  enum class Que : std::uint8_t { Seguir, DeNuevo, Terminar } que = Que::Seguir;
  Hecho fin;
  static Paso seguir() { return {}; }
  static Paso de_nuevo() { return {Que::DeNuevo, {}}; }
  static Paso terminar(Hecho fin) { return {Que::Terminar, std::move(fin)}; }
};

// The loop's steps, over the ports, with what it keeps between sessions.
class Bucle {
 public:
  Bucle(const PuertosSesion& p, Compartido& c, Idioma idioma) : p_(p), c_(c), idioma_(idioma) {}

  Hecho correr() {
    for (;;) {
      std::string token;
      if (auto fin = conseguir_token(token)) return std::move(*fin);
      auto cuenta = p_.cuenta.yo(token);
      std::unique_ptr<Bandeja> bandeja;
      Paso paso = esperar_sin_red(token, cuenta, bandeja);
      if (paso.que == Paso::Que::Seguir) paso = sesion(cuenta, bandeja);
      if (paso.que == Paso::Que::Terminar) return std::move(paso.fin);
    }
  }

 private:
  // The stored token, else the sign-in window's (kept, with start with
  // Windows turned on); a result when the run ends here.
  std::optional<Hecho> conseguir_token(std::string& token) {
    if (auto guardado = p_.credenciales.leer_token()) {
      token = std::move(*guardado);
      return std::nullopt;
    }
    AperturaEntrar apertura;
    if (sesion_terminada_pendiente_) {
      p_.registrar(textos(idioma_).sesion_terminada);
      sesion_terminada_pendiente_ = false;
      apertura = {true, correo_};
    }
    auto nuevo = p_.credenciales.entrar_con_ventana(apertura);
    if (!nuevo) return Hecho{};
    if (auto r = p_.credenciales.crear_carpeta_de_datos(); !r) return r;
    if (auto r = p_.credenciales.guardar_token(*nuevo); !r) return r;
    if (auto r = p_.credenciales.cambiar_arranque(true); !r)
      p_.registrar("no se pudo poner el arranque: " + texto_del_sistema(r.error()));
    token = std::move(*nuevo);
    return std::nullopt;
  }

  // Without the service at start (a laptop whose network comes up after
  // log-on), the tray waits offline and the check is retried; `cuenta`
  // then becomes the retries' last answer.
  Paso esperar_sin_red(const std::string& token, Resultado<Cuenta>& cuenta, std::unique_ptr<Bandeja>& bandeja) {
    if (cuenta) return Paso::seguir();
    auto estado = estado_sin_red(cuenta.error());
    if (!estado) return Paso::seguir();
    if (auto rechazo = rechazo_para_la_bandeja(cuenta.error())) {
      // A setting to fix, not an outage: the tray names the address.
      *c_.direccion_rechazada.tomar() = std::move(*rechazo);
      p_.registrar(linea_de_direccion_rechazada(cuenta.error()) +
                   "; se vuelve a probar cada 5 minutos o con «Sincronizar ahora»");
    } else {
      p_.registrar("sin conexión al empezar, se reintenta: " + cuenta.error().texto());
    }
    bandeja = p_.bandejas.crear_en_espera(*estado);
    if (!bandeja) return Paso::terminar(fallar(Falla::disco("no se pudo crear el ícono")));
    c_.ventana_bandeja.store(bandeja->ventana());
    p_.cuenta.empezar_reintentos(token, *bandeja);
    const MotivoSalida motivo = bandeja->bucle();
    auto ultima = p_.cuenta.terminar_reintentos();
    if (motivo != MotivoSalida::CuentaLista || !ultima) {
      c_.ventana_bandeja.store(nullptr);
      if (motivo != MotivoSalida::CerrarSesion) return Paso::terminar({});
      p_.cuenta.olvidar_sesion();
      p_.credenciales.borrar_borrador();
      return Paso::de_nuevo();
    }
    cuenta = std::move(*ultima);
    return Paso::seguir();
  }

  // A waiting tray goes with a failure.
  void quitar_bandeja(std::unique_ptr<Bandeja>& bandeja) {
    if (!bandeja) return;
    bandeja->cerrar();
    c_.ventana_bandeja.store(nullptr);
  }
  Paso fallar_sin_bandeja(std::unique_ptr<Bandeja>& bandeja, Falla f) {
    quitar_bandeja(bandeja);
    return Paso::terminar(fallar(std::move(f)));
  }

  // From the account's answer to the end of the session.
  Paso sesion(Resultado<Cuenta>& cuenta, std::unique_ptr<Bandeja>& bandeja) {
    if (!cuenta) {
      if (!cuenta.error().sesion_terminada()) return fallar_sin_bandeja(bandeja, cuenta.error());
      quitar_bandeja(bandeja);
      p_.cuenta.olvidar_sesion();
      sesion_terminada_pendiente_ = true;
      return Paso::de_nuevo();
    }
    if (cuenta->organizaciones.empty()) return fallar_sin_bandeja(bandeja, Falla::ilegible("sin empresa"));
    const Organizacion empresa = cuenta->organizaciones.front();
    correo_ = cuenta->usuario.correo;

    p_.cuenta.publicar_cliente();
    auto id_raiz = registrar_raiz(cuenta->usuario.id);
    if (!id_raiz) return fallar_sin_bandeja(bandeja, id_raiz.error());
    auto clave = p_.raiz.conectar();
    if (!clave) return fallar_sin_bandeja(bandeja, clave.error());

    const std::string saludo = texto_conectada(textos(idioma_), empresa.nombre);
    p_.registrar(saludo);
    if (bandeja)
      bandeja->saludar(saludo);
    else
      bandeja = p_.bandejas.crear(saludo);
    if (!bandeja) {
      p_.raiz.desconectar(*clave);
      return Paso::terminar(fallar(Falla::disco("no se pudo crear el ícono")));
    }
    const MotivoSalida motivo = sincronizar(empresa, *bandeja, *clave);
    return tras_la_sesion(motivo, *id_raiz);
  }

  // The sync folder registered: in Explorer's navigation pane through
  // Windows Runtime (its id, to remove at sign out), else the plain Cloud
  // Files registration (no id).
  Resultado<std::optional<std::string>> registrar_raiz(const std::string& usuario_id) {
    if (auto r = p_.raiz.crear_carpeta(); !r) return fallar(r.error());
    auto id = p_.raiz.id_para(usuario_id);
    Hecho panel = id ? p_.raiz.poner_en_panel(*id) : Hecho(fallar(id.error()));
    if (panel) {
      p_.raiz.guardar_id(*id);
      return std::optional<std::string>(*id);
    }
    p_.registrar("sin el panel del Explorador: " + texto_del_sistema(panel.error()));
    if (auto r = p_.raiz.crear_carpeta(); !r) return fallar(r.error());
    if (auto r = p_.raiz.poner_sin_panel(); !r) return fallar(r.error());
    return std::optional<std::string>();
  }

  // The sync thread and the tray's loop, until the tray ends the session.
  MotivoSalida sincronizar(const Organizacion& empresa, Bandeja& bandeja, std::int64_t clave) {
    c_.ventana_bandeja.store(bandeja.ventana());
    c_.carpeta_raiz.reemplazar(empresa.carpetaRaizId);
    c_.detener.store(false);
    p_.sincronizacion.empezar(empresa.carpetaRaizId, bandeja);
    const MotivoSalida motivo = bandeja.bucle();
    c_.detener.store(true);
    // What is under way gets a moment to end by itself; then a trickling or
    // stalled transfer must not hold the session's end.
    p_.sincronizacion.esperar_fin(kPlazoAlCerrar);
    p_.cuenta.cancelar_transferencias();
    p_.sincronizacion.esperar();
    p_.raiz.desconectar(clave);
    // The window is gone; posts from late callbacks must not reach a reused handle.
    c_.ventana_bandeja.store(nullptr);
    return motivo;
  }

  // Quit ends the run; a sign out forgets the session and its pane entry,
  // an ended session is said at the next sign-in.
  Paso tras_la_sesion(MotivoSalida motivo, const std::optional<std::string>& id_raiz) {
    if (motivo != MotivoSalida::CerrarSesion && motivo != MotivoSalida::SesionTerminada) return Paso::terminar({});
    p_.cuenta.olvidar_sesion();
    if (motivo == MotivoSalida::CerrarSesion) {
      correo_.clear();
      p_.credenciales.borrar_borrador();
      if (id_raiz) {
        if (auto r = p_.raiz.quitar_del_panel(*id_raiz); !r)
          p_.registrar("no se pudo quitar del Explorador: " + texto_del_sistema(r.error()));
      }
    }
    sesion_terminada_pendiente_ = motivo == MotivoSalida::SesionTerminada;
    return Paso::de_nuevo();
  }

  const PuertosSesion& p_;
  Compartido& c_;
  Idioma idioma_;
  bool sesion_terminada_pendiente_ = false;
  std::string correo_;  // the account of the last session that got this far
};

}  // namespace

Hecho bucle_de_sesion(const PuertosSesion& p, Compartido& c, Idioma idioma) { return Bucle(p, c, idioma).correr(); }

}  // namespace tovix
