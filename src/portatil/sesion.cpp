#include "portatil/sesion.h"

#include "cliente/api.h"
#include "escritorio/textos.h"
#include "portatil/reintento.h"

namespace tovix {

namespace {

// The system's own words for a failure, for lines that carry only them.
std::string texto_del_sistema(const Falla& f) { return f.detalle.empty() ? f.texto() : f.detalle; }

}  // namespace

Hecho bucle_de_sesion(const PuertosSesion& p, Compartido& c, Idioma idioma) {
  Credenciales& credenciales = p.credenciales;
  CuentaServicio& servicio = p.cuenta;
  RaizSincronizada& raiz = p.raiz;
  bool sesion_terminada_pendiente = false;
  std::string correo;  // the account of the last session that got this far
  for (;;) {
    std::string token;
    if (auto guardado = credenciales.leer_token()) {
      token = std::move(*guardado);
    } else {
      AperturaEntrar apertura;
      if (sesion_terminada_pendiente) {
        p.registrar(textos(idioma).sesion_terminada);
        sesion_terminada_pendiente = false;
        apertura = {true, correo};
      }
      auto nuevo = credenciales.entrar_con_ventana(apertura);
      if (!nuevo) return {};
      if (auto r = credenciales.crear_carpeta_de_datos(); !r) return r;
      if (auto r = credenciales.guardar_token(*nuevo); !r) return r;
      if (auto r = credenciales.cambiar_arranque(true); !r)
        p.registrar("no se pudo poner el arranque: " + texto_del_sistema(r.error()));
      token = std::move(*nuevo);
    }

    auto cuenta = servicio.yo(token);
    // Without the service at start (a laptop whose network comes up after
    // log-on), the tray waits offline and the check is retried.
    std::unique_ptr<Bandeja> bandeja;
    if (!cuenta) {
      if (auto estado = estado_sin_red(cuenta.error())) {
        if (auto rechazo = rechazo_para_la_bandeja(cuenta.error())) {
          // A setting to fix, not an outage: the tray names the address.
          *c.direccion_rechazada.tomar() = std::move(*rechazo);
          p.registrar(linea_de_direccion_rechazada(cuenta.error()) +
                      "; se vuelve a probar cada 5 minutos o con «Sincronizar ahora»");
        } else {
          p.registrar("sin conexión al empezar, se reintenta: " + cuenta.error().texto());
        }
        bandeja = p.bandejas.crear_en_espera(*estado);
        if (!bandeja) return fallar(Falla::disco("no se pudo crear el ícono"));
        c.ventana_bandeja.store(bandeja->ventana());
        servicio.empezar_reintentos(token, *bandeja);
        const MotivoSalida motivo = bandeja->bucle();
        auto ultima = servicio.terminar_reintentos();
        if (motivo != MotivoSalida::CuentaLista || !ultima) {
          c.ventana_bandeja.store(nullptr);
          if (motivo != MotivoSalida::CerrarSesion) return {};
          servicio.olvidar_sesion();
          credenciales.borrar_borrador();
          continue;
        }
        cuenta = std::move(*ultima);
      }
    }
    // From here on a failure also takes the waiting tray away.
    auto sin_bandeja = [&](Falla f) -> Hecho {
      if (bandeja) {
        bandeja->cerrar();
        c.ventana_bandeja.store(nullptr);
      }
      return fallar(std::move(f));
    };
    auto sin_bandeja_si = [&](Hecho r) -> Hecho { return r ? r : sin_bandeja(r.error()); };

    if (!cuenta) {
      if (!cuenta.error().sesion_terminada()) return sin_bandeja(cuenta.error());
      if (bandeja) {
        bandeja->cerrar();
        c.ventana_bandeja.store(nullptr);
      }
      servicio.olvidar_sesion();
      sesion_terminada_pendiente = true;
      continue;
    }
    if (cuenta->organizaciones.empty()) return sin_bandeja(Falla::ilegible("sin empresa"));
    const Organizacion empresa = cuenta->organizaciones.front();
    correo = cuenta->usuario.correo;

    servicio.publicar_cliente();
    if (auto r = raiz.crear_carpeta(); !r) return sin_bandeja_si(r);

    // Explorer's navigation pane through Windows Runtime; else the plain
    // Cloud Files registration, and no id to remove at sign out.
    std::optional<std::string> id_raiz;
    auto id = raiz.id_para(cuenta->usuario.id);
    Hecho panel = id ? raiz.poner_en_panel(*id) : Hecho(fallar(id.error()));
    if (panel) {
      raiz.guardar_id(*id);
      id_raiz = *id;
    } else {
      p.registrar("sin el panel del Explorador: " + texto_del_sistema(panel.error()));
      if (auto r = raiz.crear_carpeta(); !r) return sin_bandeja_si(r);
      if (auto r = raiz.poner_sin_panel(); !r) return sin_bandeja_si(r);
    }

    auto clave = raiz.conectar();
    if (!clave) return sin_bandeja(clave.error());

    const std::string saludo = texto_conectada(textos(idioma), empresa.nombre);
    p.registrar(saludo);
    if (bandeja)
      bandeja->saludar(saludo);
    else
      bandeja = p.bandejas.crear(saludo);
    if (!bandeja) {
      raiz.desconectar(*clave);
      return fallar(Falla::disco("no se pudo crear el ícono"));
    }

    c.ventana_bandeja.store(bandeja->ventana());
    c.carpeta_raiz.reemplazar(empresa.carpetaRaizId);
    c.detener.store(false);
    p.sincronizacion.empezar(empresa.carpetaRaizId, *bandeja);
    const MotivoSalida motivo = bandeja->bucle();
    c.detener.store(true);
    // What is under way gets a moment to end by itself; then a trickling or
    // stalled transfer must not hold the session's end.
    p.sincronizacion.esperar_fin(kPlazoAlCerrar);
    servicio.cancelar_transferencias();
    p.sincronizacion.esperar();
    raiz.desconectar(*clave);
    // The window is gone; posts from late callbacks must not reach a reused handle.
    c.ventana_bandeja.store(nullptr);

    if (motivo != MotivoSalida::CerrarSesion && motivo != MotivoSalida::SesionTerminada) return {};
    servicio.olvidar_sesion();
    if (motivo == MotivoSalida::CerrarSesion) {
      correo.clear();
      credenciales.borrar_borrador();
      if (id_raiz) {
        if (auto r = raiz.quitar_del_panel(*id_raiz); !r)
          p.registrar("no se pudo quitar del Explorador: " + texto_del_sistema(r.error()));
      }
    }
    sesion_terminada_pendiente = motivo == MotivoSalida::SesionTerminada;
  }
}

}  // namespace tovix
