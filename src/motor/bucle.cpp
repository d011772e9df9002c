#include "motor/bucle.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "cliente/cliente.h"
#include "comun/pausa.h"
#include "motor/estado.h"
#include "motor/motivo.h"
#include "motor/vuelta.h"

namespace tovix {

EntornoBucle entorno_con_relojes_reales() {
  EntornoBucle e;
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

void bucle_sincronizacion(const std::filesystem::path& carpeta, const std::string& raiz, Cartero& cartero,
                          const EntornoBucle& e) {
  Compartido& c = *e.compartido;
  const auto ruta_estado = e.carpeta_datos / "estado.json";
  const std::int64_t origen = e.segundos_monotonos();
  auto registrar_linea = [&](const std::string& linea) {
    if (e.registrar) e.registrar(linea);
  };
  auto mostrar = [&](EstadoBandeja estado) { cartero.publicar(MSG_ESTADO, static_cast<std::uintptr_t>(estado)); };

  if (c.detener.load()) return;
  // A pause chosen before a restart still holds.
  c.pausa_hasta.store(leer_pausa(e.carpeta_datos));
  auto pausado = [&] { return en_pausa(c.pausa_hasta.load(), e.reloj.segundos_unix()); };

  // The upload pause lives only in this thread.
  bool subidas_bloqueadas = false;
  std::int64_t reintentar_subidas_en = 0;
  std::optional<MotivoRechazo> ultimo_motivo;

  for (;;) {
    // Paused by the user: no passes (so no uploads) until resumed or the
    // pause ends; the pass after it runs at once.
    if (pausado()) {
      mostrar(EstadoBandeja::EnPausa);
      while (pausado()) {
        if (c.detener.load()) return;
        e.esperar_un_segundo();
      }
    }
    const bool pedido = c.sincronizar_ya.exchange(false);
    const std::int64_t ahora = e.segundos_monotonos() - origen;
    const bool vencido = ahora >= reintentar_subidas_en;
    mostrar(EstadoBandeja::Sincronizando);

    EstadoLocal previo;
    {
      auto candado = c.candado_estado.tomar();
      {
        auto cambios = c.cambios_aplicados.tomar();
        // The changes saved so far are in the file about to be read.
        if (!cambios.roto()) cambios->clear();
      }
      {
        auto entrados = c.entrados_en_vuelta.tomar();
        if (!entrados.roto()) entrados->clear();
      }
      previo = cargar_estado(ruta_estado);
    }

    const bool subir = pedido || !subidas_bloqueadas || vencido;
    subidas_bloqueadas = subidas_bloqueadas && !pedido;  // "Sync now" lifts the pause

    auto lado = e.hacer_lado(carpeta, conocidos_de(previo));

    Resultado<ResumenVuelta> resultado = fallar(Falla{});
    {
      auto cliente = c.cliente.leer();
      if (cliente.roto() || !*cliente) return;
      // What the pass puts on the disk is known to the Explorer change
      // handling at once: a change to it must reach the service too.
      auto al_hacer = [&c](const Accion& a, bool hecho) {
        if (a.tipo == TipoAccion::Borrar || a.tipo == TipoAccion::Subir) return;
        auto entrados = c.entrados_en_vuelta.tomar();
        if (entrados.roto()) return;
        if (!hecho) {
          entrados->push_back({a.ruta, a.nodo.id, a.nodo.es_carpeta, false});
          return;
        }
        // Where Explorer may have moved it meanwhile; gone if it deleted it.
        for (auto n = entrados->rbegin(); n != entrados->rend(); ++n) {
          if (n->id == a.nodo.id && !n->hecho) {
            n->hecho = true;
            break;
          }
        }
      };
      resultado = vuelta(**cliente, *lado, previo, raiz, subir, e.reloj, al_hacer);
    }

    EstadoBandeja estado_final;
    if (!resultado) {
      const Falla& f = resultado.error();
      if (f.sesion_terminada()) {
        cartero.publicar(MSG_SESION_TERMINADA, 0);
        return;
      }
      registrar_linea("esta vuelta falló, se reintenta en un minuto: " + f.texto());
      estado_final = f.tipo == TipoFalla::SinInternet ? EstadoBandeja::SinConexion : EstadoBandeja::SinRespuesta;
    } else {
      ResumenVuelta& r = *resultado;
      auto candado = c.candado_estado.tomar();
      {
        // Explorer changes saved while the pass ran win over its older copy.
        auto cambios = c.cambios_aplicados.tomar();
        if (!cambios.roto()) {
          for (const auto& registro : *cambios) aplicar_registro(r.nuevo_estado, registro);
          cambios->clear();
        }
      }
      if (auto guardado =
              e.guardar ? e.guardar(ruta_estado, r.nuevo_estado) : guardar_estado(ruta_estado, r.nuevo_estado);
          !guardado)
        registrar_linea("no se pudo guardar el estado: " + guardado.error().texto());
      {
        auto entrados = c.entrados_en_vuelta.tomar();
        if (!entrados.roto()) entrados->clear();
      }
      for (const auto& falla : r.fallas) registrar_linea("no se pudo sincronizar " + falla.ruta + ": " + falla.texto);
      if (auto lista = c.no_sincronizados.tomar(); !lista.roto()) *lista = no_sincronizados_de(r.fallas);
      for (const auto& copia : r.copias)
        registrar_linea("se guardó una copia de " + copia.ruta + " como " + copia.copia);
      if (!r.copias.empty())
        cartero.publicar(MSG_AVISO_CAMBIO, static_cast<std::uintptr_t>(AvisoCambio::CopiaGuardada));

      std::optional<MotivoRechazo> en_vigor;
      if (r.motivo) {
        registrar_linea("Tovix no deja subir (" + codigo_de(*r.motivo) + "): " + std::to_string(r.en_espera) +
                        " archivo(s) esperan; se vuelve a probar en 30 minutos o con «Sincronizar ahora»");
        reintentar_subidas_en = ahora + PAUSA_SUBIDAS;
        subidas_bloqueadas = true;
        if (r.motivo != ultimo_motivo) cartero.publicar(MSG_MOTIVO_SUBIDAS, static_cast<std::uintptr_t>(*r.motivo));
        en_vigor = r.motivo;
      } else if (r.subidas_intentadas) {
        subidas_bloqueadas = false;
      } else {
        en_vigor = ultimo_motivo;
      }
      if (!r.fallas.empty())
        estado_final = EstadoBandeja::ConFallas;
      else if (en_vigor && r.en_espera > 0)
        estado_final = EstadoBandeja::SubidasEnPausa;
      else
        estado_final = EstadoBandeja::AlDia;
      ultimo_motivo = en_vigor;
    }
    if (resultado && e.tras_vuelta) e.tras_vuelta(carpeta);
    mostrar(estado_final);

    for (int i = 0; i < 60; ++i) {
      if (c.detener.load()) return;
      if (c.sincronizar_ya.load() || pausado()) break;  // taken by the next pass
      e.esperar_un_segundo();
    }
    if (c.detener.load()) return;
  }
}

}  // namespace tovix
