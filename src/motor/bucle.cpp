#include "motor/bucle.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <system_error>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

#include "cliente/cliente.h"
#include "comun/archivos.h"
#include "comun/carpeta_datos.h"
#include "comun/pausa.h"
#include "motor/estado.h"
#include "motor/motivo.h"
#include "motor/solo_aqui.h"
#include "motor/vuelta.h"

namespace tovix {

EntornoBucle entorno_con_relojes_reales(Compartido& compartido, const std::filesystem::path& carpeta_datos,
                                        Registro registrar) {
  EntornoBucle e;
  e.compartido = &compartido;
  e.carpeta_datos = carpeta_datos;
  e.registrar = std::move(registrar);
  e.segundos_monotonos = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  e.esperar_un_segundo = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
  e.reloj = reloj_real();
  return e;
}

std::vector<ArchivoNoSincronizado> no_sincronizados_de(const std::vector<FallaPaso>& fallas) {
  std::vector<ArchivoNoSincronizado> lista;
  std::unordered_set<std::string_view> vistos;
  for (const auto& f : fallas)
    if (vistos.insert(f.ruta).second) lista.push_back({f.ruta, f.texto});
  return lista;
}

namespace {

// The tray state after a pass that failed on this computer's disk.
EstadoBandeja estado_de_falla_local(const Falla& f) {
  return f.lleno() ? EstadoBandeja::DiscoLleno : EstadoBandeja::ConFallas;
}

// The loop's own memory between passes: the upload pause after a refusal
// lives only in this thread.
struct PausaSubidas {
  bool bloqueadas = false;
  std::int64_t reintentar_en = 0;  // seconds since the loop began
  std::optional<MotivoRechazo> ultimo_motivo;
};

// What the last pass left, to tell what is new in the next: from the data
// folder at start, so that a restart repeats no balloon.
struct Memoria {
  std::set<std::string> editados;
  bool retenia = false;
};

Memoria memoria_de(const std::filesystem::path& datos) {
  Memoria m;
  if (auto texto = leer_archivo(datos / ARCHIVO_SOLO_AQUI))
    for (auto& x : leer_texto_solo_aqui(*texto))
      if (x.motivo == MotivoSoloAqui::Editado) m.editados.insert(std::move(x.ruta));
  std::error_code ec;
  m.retenia = std::filesystem::exists(datos / ARCHIVO_RETENIDOS, ec);
  return m;
}

// Everything one run of the loop works with.
struct Bucle {
  const std::filesystem::path& carpeta;
  const std::string& raiz;
  Cartero& cartero;
  const EntornoBucle& e;
  Compartido& c;
  std::filesystem::path ruta_estado;

  void registrar_linea(const std::string& linea) const {
    if (e.registrar) e.registrar(linea);
  }
  void mostrar(EstadoBandeja estado) const { cartero.publicar(MSG_ESTADO, static_cast<std::uintptr_t>(estado)); }
  bool pausado() const { return en_pausa(c.pausa_hasta.load(), e.reloj.segundos_unix()); }

  // Paused by the user: no passes (so no uploads) until resumed or the
  // pause ends; the pass after it runs at once. False: stop.
  bool esperar_fin_de_pausa() const {
    if (!pausado()) return true;
    mostrar(EstadoBandeja::EnPausa);
    while (pausado()) {
      if (c.detener.load()) return false;
      e.esperar_un_segundo();
    }
    return true;
  }

  // The saved state the pass starts from. The Explorer changes saved so far
  // are in the file about to be read, and nothing of this pass is on the
  // disk yet, so both lists start empty.
  // A failure: the file is there but could not be read; the pass does not
  // run (it would save its result over the file).
  Resultado<EstadoLocal> empezar_vuelta() const {
    auto candado = c.candado_estado.tomar();
    {
      auto cambios = c.cambios_aplicados.tomar();
      if (!cambios.roto()) cambios->clear();
    }
    {
      auto entrados = c.entrados_en_vuelta.tomar();
      if (!entrados.roto()) entrados->clear();
    }
    return leer_estado(ruta_estado);
  }

  // Whether an Explorer change accepted since the pass began moved or
  // deleted `ruta` or a folder above it. Under candado_pasos. (A broken
  // list says no, as it would at every pass: steps go on as planned.)
  bool cambiado_en_la_vuelta(std::string_view ruta) const {
    auto cambios = c.cambios_aplicados.tomar();
    if (cambios.roto()) return false;
    return std::ranges::any_of(*cambios, [&](const RegistroCambio& r) { return toca(r, ruta); });
  }

  // The pass itself. nullopt: the client slot is empty or broken (stop).
  std::optional<Resultado<ResumenVuelta>> correr_vuelta(LadoLocal& lado, EstadoLocal previo, bool subir) const {
    auto cliente = c.cliente.leer();
    if (cliente.roto() || !*cliente) return std::nullopt;
    // What the pass puts on the disk is known to the Explorer change
    // handling from just before its step, so that a change to it reaches
    // the service too. A step and the acceptance of a change exclude each
    // other (candado_pasos): a change accepted first has moved or deleted
    // what the plan was made from, and a step at or under its paths is left
    // to the next pass; a step taken first is carried along by the change.
    // (Not CANDADO_ESTADO: the pass holds CLIENTE, and the change handling
    // keeps CANDADO_ESTADO over a whole load and save of the state.)
    auto al_hacer = [this](const Accion& a, const std::function<Hecho()>& hacer) -> std::optional<Hecho> {
      if (a.tipo == TipoAccion::Subir) {
        // Only asked whether a change moved something to it; the upload
        // puts nothing on the disk.
        auto candado = c.candado_pasos.tomar();
        if (cambiado_en_la_vuelta(a.ruta)) return std::nullopt;
        return hacer();
      }
      if (a.tipo != TipoAccion::Borrar) {
        auto entrados = c.entrados_en_vuelta.tomar();
        if (!entrados.roto()) entrados->push_back({a.ruta, a.nodo.id, a.nodo.es_carpeta, false});
      }
      if (e.entre_pasos) e.entre_pasos(a, false);
      std::optional<Hecho> h;
      {
        auto candado = c.candado_pasos.tomar();
        if (cambiado_en_la_vuelta(a.ruta)) return std::nullopt;
        h = hacer();
        if (*h && a.tipo != TipoAccion::Borrar) {
          // The entry announced above, found by its id.
          auto entrados = c.entrados_en_vuelta.tomar();
          if (!entrados.roto()) {
            for (auto n = entrados->rbegin(); n != entrados->rend(); ++n) {
              if (n->id == a.nodo.id && !n->hecho) {
                n->hecho = true;
                break;
              }
            }
          }
        }
      }
      if (*h && e.entre_pasos) e.entre_pasos(a, true);
      return h;
    };
    OpcionesVuelta opciones;
    opciones.umbrales = e.umbrales;
    opciones.aceptar_retenidos = [this] { return c.aceptar_retenidos.exchange(false); };
    opciones.parar = &c.detener;
    return vuelta(**cliente, lado, std::move(previo), raiz, subir, e.reloj, al_hacer, opciones);
  }

  // A pass that reached its end: the Explorer changes saved while it ran win
  // over its older copy of the state, which is saved unless it is the one
  // the pass started from; its failures and conflict copies go to the log
  // and the tray.
  // A failure: the result could not be saved (the next pass starts again
  // from the file as it was).
  Hecho asentar(ResumenVuelta& r, bool partio_vacio) const {
    auto candado = c.candado_estado.tomar();
    bool con_cambios = true;
    {
      auto cambios = c.cambios_aplicados.tomar();
      if (!cambios.roto()) {
        con_cambios = !cambios->empty();
        for (const auto& registro : *cambios) aplicar_registro(r.nuevo_estado, registro);
        cambios->clear();
      }
    }
    // Nothing saved since the pass read the file (an Explorer change would
    // be in the list) and nothing changed by the pass: the file holds this
    // state already. (An empty state may have come from a missing or
    // unreadable file, so that one is written.)
    const bool ya_guardado = !con_cambios && !partio_vacio && !r.estado_cambiado;
    Hecho guardado;
    if (!ya_guardado) {
      guardado = e.guardar ? e.guardar(ruta_estado, r.nuevo_estado) : guardar_estado(ruta_estado, r.nuevo_estado);
      if (!guardado) registrar_linea("no se pudo guardar el estado: " + guardado.error().texto());
    }
    {
      auto entrados = c.entrados_en_vuelta.tomar();
      if (!entrados.roto()) entrados->clear();
    }
    for (const auto& falla : r.fallas) registrar_linea("no se pudo sincronizar " + falla.ruta + ": " + falla.texto);
    for (const auto& ruta : r.canceladas)
      registrar_linea("se interrumpió la subida de " + ruta + " al cerrar; sigue en la próxima sesión");
    if (auto lista = c.no_sincronizados.tomar(); !lista.roto()) *lista = no_sincronizados_de(r.fallas);
    for (const auto& copia : r.copias) registrar_linea("se guardó una copia de " + copia.ruta + " como " + copia.copia);
    if (!r.copias.empty()) cartero.publicar(MSG_AVISO_CAMBIO, static_cast<std::uintptr_t>(AvisoCambio::CopiaGuardada));
    return guardado;
  }

  // What only this PC holds and what the guard held, to the data folder and
  // the tray; what the pass did, to the journal.
  void anotar(const ResumenVuelta& r, Memoria& m) const {
    const std::int64_t hora = e.reloj.segundos_unix();
    const auto& datos = e.carpeta_datos;
    if (auto h = escribir_reemplazando(datos / ARCHIVO_SOLO_AQUI, datos / "solo-aqui.tmp",
                                       texto_solo_aqui(r.solo_aqui, hora));
        !h)
      registrar_linea("no se pudo guardar " + std::string(ARCHIVO_SOLO_AQUI) + ": " + h.error().texto());
    if (!r.retenidos.empty()) {
      if (auto h = escribir_reemplazando(datos / ARCHIVO_RETENIDOS, datos / "retenidos.tmp",
                                         texto_retenidos(r.retenidos, hora));
          !h)
        registrar_linea("no se pudo guardar " + std::string(ARCHIVO_RETENIDOS) + ": " + h.error().texto());
      if (!m.retenia)
        registrar_linea("se retienen " + std::to_string(r.retenidos.size()) +
                        " archivo(s) que esta vuelta quitaría de este equipo; se espera a que lo confirmes");
    } else {
      (void)borrar_archivo(datos / ARCHIVO_RETENIDOS);
    }
    if (auto h = anotar_actividad(datos, r.actividad, hora); !h)
      registrar_linea("no se pudo anotar la actividad: " + h.error().texto());

    ResumenSoloAqui resumen;
    resumen.total = r.solo_aqui.size();
    std::set<std::string> editados;
    for (const auto& x : r.solo_aqui) {
      if (x.motivo != MotivoSoloAqui::Editado) continue;
      if (!m.editados.contains(x.ruta)) resumen.editado_nuevo = true;
      editados.insert(x.ruta);
    }
    resumen.editados = editados.size();
    resumen.retenidos = r.retenidos.size();
    resumen.retenidos_nuevos = !r.retenidos.empty() && !m.retenia;
    m.editados = std::move(editados);
    m.retenia = !r.retenidos.empty();
    if (auto s = c.solo_aqui.tomar(); !s.roto()) *s = resumen;
  }

  // The upload pause after the pass (a refusal starts it, an upload that was
  // let through ends it) and the tray state it leaves.
  EstadoBandeja decidir_pausa_de_subidas(const ResumenVuelta& r, std::int64_t ahora, PausaSubidas& p) const {
    std::optional<MotivoRechazo> en_vigor;
    if (r.motivo) {
      registrar_linea("Tovix no deja subir (" + codigo_de(*r.motivo) + "): " + std::to_string(r.en_espera) +
                      " archivo(s) esperan; se vuelve a probar en 30 minutos o con «Sincronizar ahora»");
      p.reintentar_en = ahora + PAUSA_SUBIDAS;
      p.bloqueadas = true;
      if (r.motivo != p.ultimo_motivo) cartero.publicar(MSG_MOTIVO_SUBIDAS, static_cast<std::uintptr_t>(*r.motivo));
      en_vigor = r.motivo;
    } else if (r.subidas_intentadas) {
      p.bloqueadas = false;
    } else {
      en_vigor = p.ultimo_motivo;
    }
    p.ultimo_motivo = en_vigor;
    if (!r.fallas.empty()) return EstadoBandeja::ConFallas;
    if (en_vigor && r.en_espera > 0) return EstadoBandeja::SubidasEnPausa;
    return EstadoBandeja::AlDia;
  }

  // Up to a minute until the next pass, sooner on "Sync now", a change in
  // the folder or a pause. False: stop.
  bool esperar_siguiente() const {
    for (int i = 0; i < 60; ++i) {
      if (c.detener.load()) return false;
      if (c.sincronizar_ya.load() || c.cambio_en_carpeta.load() || pausado()) break;  // taken by the next pass
      e.esperar_un_segundo();
    }
    return !c.detener.load();
  }
};

}  // namespace

void bucle_sincronizacion(const std::filesystem::path& carpeta, const std::string& raiz, Cartero& cartero,
                          const EntornoBucle& e) {
  const Bucle b{carpeta, raiz, cartero, e, *e.compartido, e.carpeta_datos / guardados::ESTADO.nombre};
  Compartido& c = b.c;
  const std::int64_t origen = e.segundos_monotonos();

  if (c.detener.load()) return;
  // A pause chosen before a restart still holds.
  c.pausa_hasta.store(leer_pausa(e.carpeta_datos));
  const VigiaCarpeta vigia(e.fuente_cambios, carpeta, c.cambio_en_carpeta, e.registrar);

  PausaSubidas pausa;
  Memoria memoria = memoria_de(e.carpeta_datos);
  for (;;) {
    if (!b.esperar_fin_de_pausa()) return;
    const bool pedido = c.sincronizar_ya.exchange(false);
    c.cambio_en_carpeta.store(false);  // what changes from now on wakes the pass after this one
    const std::int64_t ahora = e.segundos_monotonos() - origen;
    const bool vencido = ahora >= pausa.reintentar_en;
    b.mostrar(EstadoBandeja::Sincronizando);

    auto leido = b.empezar_vuelta();
    if (!leido) {
      b.registrar_linea("esta vuelta falló, se reintenta en un minuto: " + leido.error().texto());
      b.mostrar(estado_de_falla_local(leido.error()));
      if (!b.esperar_siguiente()) return;
      continue;
    }
    EstadoLocal previo = std::move(*leido);
    const bool partio_vacio = previo.empty();
    const bool subir = pedido || !pausa.bloqueadas || vencido;
    pausa.bloqueadas = pausa.bloqueadas && !pedido;  // "Sync now" lifts the pause

    auto lado = e.hacer_lado(carpeta, conocidos_de(previo));
    auto resultado = b.correr_vuelta(*lado, std::move(previo), subir);
    if (!resultado) return;

    EstadoBandeja estado_final;
    if (!*resultado) {
      const Falla& f = resultado->error();
      if (f.sesion_terminada()) {
        cartero.publicar(MSG_SESION_TERMINADA, 0);
        return;
      }
      if (es_cancelacion(f) && c.detener.load()) {
        // Quit or Sign out cut the pass short: nothing failed.
        b.registrar_linea("se interrumpió la vuelta al cerrar; sigue en la próxima sesión");
        return;
      }
      if (auto rechazo = rechazo_para_la_bandeja(f)) {
        // A setting to fix, not an outage: the tray names the address.
        if (auto d = c.direccion_rechazada.tomar(); !d.roto()) *d = std::move(*rechazo);
        b.registrar_linea(linea_de_direccion_rechazada(f));
        estado_final = EstadoBandeja::DireccionRechazada;
      } else {
        b.registrar_linea("esta vuelta falló, se reintenta en un minuto: " + f.texto());
        estado_final = f.tipo == TipoFalla::Disco         ? estado_de_falla_local(f)
                       : f.tipo == TipoFalla::SinInternet ? EstadoBandeja::SinConexion
                                                          : EstadoBandeja::SinRespuesta;
      }
    } else {
      auto guardado = b.asentar(**resultado, partio_vacio);
      b.anotar(**resultado, memoria);
      if ((*resultado)->sesion_terminada) {
        // Its steps are saved; what did not go up waits for the next session.
        cartero.publicar(MSG_SESION_TERMINADA, 0);
        return;
      }
      estado_final = b.decidir_pausa_de_subidas(**resultado, ahora, pausa);
      // A step that could not write its own records (a mark, a proof of
      // upload) left undone what depended on them; this disk is the reason.
      const bool lleno = (!guardado && guardado.error().lleno()) ||
                         std::ranges::any_of((*resultado)->fallas, [](const FallaPaso& f) { return f.lleno; });
      if (lleno) {
        estado_final = EstadoBandeja::DiscoLleno;
      } else if (!guardado) {
        estado_final = EstadoBandeja::ConFallas;
      }
    }
    if (*resultado && e.tras_vuelta) e.tras_vuelta(carpeta);
    b.mostrar(estado_final);

    if (!b.esperar_siguiente()) return;
  }
}

}  // namespace tovix
