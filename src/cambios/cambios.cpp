#include "cambios/cambios.h"

#include <chrono>

#include <map>
#include <nlohmann/json.hpp>

#include "cliente/cliente.h"
#include "comun/carpeta_datos.h"
#include "comun/rutas.h"
#include "comun/unicode.h"
#include "motor/solo_aqui.h"

namespace tovix {
namespace {

std::string citado(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string campos(std::string_view id, bool es_carpeta) {
  return "id: " + citado(id) + ", es_carpeta: " + (es_carpeta ? "true" : "false");
}

std::filesystem::path ruta_estado(const EntornoCambios& e) { return e.carpeta_datos / guardados::ESTADO.nombre; }

// The saved state and, for what it does not hold yet, what the running
// pass has put on the disk or is about to. The changed item itself is taken
// only when its placeholder carries the node's identity (a step not taken
// yet may still set another item aside at that path), or, without an
// identity, once its step is done; other items (a move's target folder)
// once done. Under CANDADO_ESTADO: the pass saves and forgets its items
// under it.
Resultado<EstadoLocal> estado_con_entrados(const EntornoCambios& e, std::string_view origen,
                                           const std::optional<std::string>& identidad) {
  auto leido = leer_estado(ruta_estado(e));
  if (!leido) return leido;
  EstadoLocal& estado = *leido;
  auto entrados = e.compartido.entrados_en_vuelta.tomar();
  if (entrados.roto()) return leido;
  const std::string buscado = minusculas(origen);
  for (auto n = entrados->rbegin(); n != entrados->rend(); ++n) {
    const bool es_el_cambiado = minusculas(n->ruta) == buscado;
    if (es_el_cambiado ? (identidad ? *identidad != n->id : !n->hecho) : !n->hecho) continue;
    if (!buscar_nodo(estado, n->ruta)) estado.insert_or_assign(n->ruta, Nodo{n->ruta, n->id, n->es_carpeta, 0, {}});
  }
  return leido;
}

// An accepted change to items the running pass put on the disk: they move
// or go with it, so that a later change finds them where they are.
void aplicar_a_entrados(const EntornoCambios& e, const RegistroCambio& registro) {
  auto entrados = e.compartido.entrados_en_vuelta.tomar();
  if (entrados.roto() || entrados->empty()) return;
  EstadoLocal vista;
  std::map<std::string, bool> hecho;
  for (const auto& n : *entrados) {
    vista.insert_or_assign(n.ruta, Nodo{n.ruta, n.id, n.es_carpeta, 0, {}});
    hecho[n.id] = n.hecho;
  }
  aplicar_registro(vista, registro);
  entrados->clear();
  for (const auto& [k, n] : vista) entrados->push_back({k, n.id, n.es_carpeta, hecho[n.id]});
}

void registrar(const EntornoCambios& e, const std::string& linea) {
  if (e.registrar) e.registrar(linea);
}

// One line of the activity journal for a change carried (or refused).
void anotar(const EntornoCambios& e, Actividad a) {
  const std::int64_t hora =
      e.segundos_unix
          ? e.segundos_unix()
          : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  if (auto h = anotar_actividad(e.carpeta_datos, {std::move(a)}, hora); !h)
    registrar(e, "no se pudo anotar la actividad: " + h.error().texto());
}

}  // namespace

std::string texto_accion(const AccionCambio& a) {
  struct Texto {
    std::string operator()(const accion::Nada&) const { return "Nada"; }
    std::string operator()(const accion::NoSePuedeMover&) const { return "NoSePuedeMover"; }
    std::string operator()(const accion::Renombrar& r) const {
      return "Renombrar { " + campos(r.id, r.es_carpeta) + ", nombre: " + citado(r.nombre) + " }";
    }
    std::string operator()(const accion::Papelera& p) const {
      return "Papelera { " + campos(p.id, p.es_carpeta) + " }";
    }
    std::string operator()(const accion::Mover& m) const {
      return "Mover { " + campos(m.id, m.es_carpeta) + ", destino_id: " + citado(m.destino_id) +
             ", nombre: " + (m.nombre ? citado(*m.nombre) : std::string("null")) + " }";
    }
  };
  return std::visit(Texto{}, a);
}

std::string normalizar_ruta(std::string_view ruta) {
  std::string s(ruta);
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s.size() >= 2 && s[1] == ':') s.erase(0, 2);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::optional<std::string> ruta_relativa(std::string_view carpeta, std::string_view ruta) {
  const std::string c = normalizar_ruta(carpeta);
  const std::string r = normalizar_ruta(ruta);
  if (r.size() == c.size()) {
    if (iguales_ascii_sin_caso(r, c)) return std::string{};
    return std::nullopt;
  }
  if (r.size() > c.size() && r[c.size()] == '/' && iguales_ascii_sin_caso(std::string_view(r).substr(0, c.size()), c))
    return r.substr(c.size() + 1);
  return std::nullopt;
}

const Nodo* buscar_nodo(const EstadoLocal& estado, std::string_view ruta) {
  const std::string buscada = minusculas(ruta);
  for (const auto& [clave, nodo] : estado)
    if (minusculas(nodo.ruta) == buscada) return &nodo;
  return nullptr;
}

AccionCambio clasificar(const EstadoLocal& estado, std::string_view origen, const std::optional<std::string>& destino,
                        std::string_view raiz) {
  const Nodo* nodo = buscar_nodo(estado, origen);
  if (!nodo) return accion::Nada{};
  if (!destino) return accion::Papelera{nodo->id, nodo->es_carpeta};

  const std::string padre_o = padre_de(origen), padre_d = padre_de(*destino);
  const std::string nombre_o = nombre_de(origen), nombre_d = nombre_de(*destino);
  if (padre_o.size() == padre_d.size() && iguales_ascii_sin_caso(padre_o, padre_d)) {
    if (nombre_o == nombre_d) return accion::Nada{};
    return accion::Renombrar{nodo->id, nodo->es_carpeta, std::string(nombre_d)};
  }
  std::optional<std::string> nombre;
  if (nombre_o != nombre_d) nombre = std::string(nombre_d);
  if (destino->find('/') == std::string::npos)
    return accion::Mover{nodo->id, nodo->es_carpeta, std::string(raiz), nombre};
  if (const Nodo* carpeta = buscar_nodo(estado, padre_d); carpeta && carpeta->es_carpeta)
    return accion::Mover{nodo->id, nodo->es_carpeta, carpeta->id, nombre};
  return accion::NoSePuedeMover{};
}

Hecho ejecutar(const ApiCambios& api, const AccionCambio& a) {
  struct Llamar {
    const ApiCambios& api;
    Hecho operator()(const accion::Nada&) const { return {}; }
    Hecho operator()(const accion::Renombrar& r) const { return api.renombrar(r.es_carpeta, r.id, r.nombre); }
    Hecho operator()(const accion::Papelera& p) const {
      auto r = api.mandar_a_papelera(p.es_carpeta, p.id);
      if (!r && r.error().es_api(404)) return {};  // already gone
      return r;
    }
    Hecho operator()(const accion::Mover& m) const {
      if (auto r = api.mover(m.es_carpeta, m.id, m.destino_id); !r) return r;
      if (m.nombre) return api.renombrar(m.es_carpeta, m.id, *m.nombre);
      return {};
    }
    Hecho operator()(const accion::NoSePuedeMover&) const { return fallar(Falla::api("mover", 400)); }
  };
  return std::visit(Llamar{api}, a);
}

AvisoCambio aviso_de_falla(const Falla& f) {
  if (f.tipo != TipoFalla::Api) return AvisoCambio::NoGuardado;
  if (f.codigo == "mover") return AvisoCambio::CarpetaNoLista;
  if (f.estado == 403) return AvisoCambio::SinPermiso;
  return AvisoCambio::NoGuardado;
}

std::uint32_t aplicar_cambio_con(const EntornoCambios& e, const LlamadaServicio& llamar, std::string_view ruta,
                                 TipoCambio tipo, const std::optional<std::string>& destino,
                                 const std::optional<std::string>& identidad) {
  auto origen = ruta_relativa(e.carpeta_sincronizada, ruta);
  if (!origen) return ESTADO_EXITO;

  EstadoLocal estado;
  {
    auto candado = e.compartido.candado_estado.tomar();
    auto leido = estado_con_entrados(e, *origen, identidad);
    if (!leido) {
      // Without the state nothing says what the item is on the service:
      // refused, so that the disk and the service stay as they were.
      registrar(e, "el Explorador no pudo cambiar " + *origen + ": " + leido.error().texto());
      e.cartero.publicar(MSG_AVISO_CAMBIO, static_cast<std::uintptr_t>(AvisoCambio::NoGuardado));
      return ESTADO_ACCESO_DENEGADO;
    }
    estado = std::move(*leido);
  }

  AccionCambio cambio;
  if (tipo == TipoCambio::Borrado) {
    if (const Nodo* n = buscar_nodo(estado, *origen)) cambio = accion::Papelera{n->id, n->es_carpeta};
  } else {
    std::string raiz;
    {
      auto lectura = e.compartido.carpeta_raiz.leer();
      if (!lectura.roto()) raiz = *lectura;
    }
    cambio = clasificar(estado, *origen, destino, raiz);
  }
  if (std::holds_alternative<accion::Nada>(cambio)) return ESTADO_EXITO;

  // Never under CANDADO_ESTADO: the service call may take long.
  auto hecho = llamar(cambio);
  if (!hecho) {
    registrar(e, "el Explorador no pudo cambiar " + *origen + ": " + hecho.error().texto());
    anotar(e, {AccionActividad::RechazadoExplorador, *origen, hecho.error().texto(), destino.value_or("")});
    e.cartero.publicar(MSG_AVISO_CAMBIO, static_cast<std::uintptr_t>(aviso_de_falla(hecho.error())));
    return ESTADO_ACCESO_DENEGADO;
  }

  // Renames and moves always come with their target.
  RegistroCambio registro = std::holds_alternative<accion::Papelera>(cambio)
                                ? RegistroCambio(Borrado{*origen})
                                : RegistroCambio(Movido{*origen, *destino});
  {
    // Loaded afresh: another change or the sync loop may have saved since.
    auto candado = e.compartido.candado_estado.tomar();
    // Unreadable now: the file is left as it is (the running pass, or the
    // next, carries the change in from the list below or from the service).
    if (auto actual = leer_estado(ruta_estado(e)); !actual) {
      registrar(e, "no se pudo guardar el estado: " + actual.error().texto());
    } else {
      aplicar_registro(*actual, registro);
      if (auto guardado = guardar_estado(ruta_estado(e), *actual); !guardado)
        registrar(e, "no se pudo guardar el estado: " + guardado.error().texto());
    }
    // Made known to a running pass between two of its steps: one taken
    // before is carried along, one taken after sees the change.
    auto pasos = e.compartido.candado_pasos.tomar();
    aplicar_a_entrados(e, registro);
    auto lista = e.compartido.cambios_aplicados.tomar();
    if (!lista.roto()) lista->push_back(std::move(registro));
  }
  registrar(e, "en Tovix: " + texto_accion(cambio));
  if (std::holds_alternative<accion::Papelera>(cambio)) {
    anotar(e, {AccionActividad::BorradoExplorador, *origen, "borrado en el Explorador; a la papelera de Tovix", ""});
  } else {
    anotar(e,
           {std::holds_alternative<accion::Renombrar>(cambio) ? AccionActividad::Renombrado : AccionActividad::Movido,
            *origen, "cambiado en el Explorador", *destino});
  }
  return ESTADO_EXITO;
}

std::uint32_t aplicar_cambio_del_explorador(const EntornoCambios& e, std::string_view ruta, TipoCambio tipo,
                                            const std::optional<std::string>& destino,
                                            const std::optional<std::string>& identidad) {
  auto por_el_cliente = [&e](const AccionCambio& cambio) -> Hecho {
    auto lectura = e.compartido.cliente.leer();
    if (lectura.roto() || !*lectura) return fallar(Falla::sin_internet("sin sesión"));
    return ejecutar(static_cast<const ApiCambios&>(**lectura), cambio);
  };
  return aplicar_cambio_con(e, por_el_cliente, ruta, tipo, destino, identidad);
}

}  // namespace tovix
