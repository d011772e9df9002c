#include "motor/vuelta.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "comun/unicode.h"

namespace tovix {

namespace {

// Length in UTF-16 units: one per character, two beyond the BMP.
std::size_t largo_utf16(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
  return n;
}

std::size_t barras(std::string_view s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '/')); }

constexpr unsigned kCarpeta = 1, kArchivo = 2;
unsigned clase(const Nodo& n) { return n.es_carpeta ? kCarpeta : kArchivo; }

}  // namespace

std::vector<Accion> planear(const std::vector<Nodo>& remotos, const EstadoLocal& previo,
                            const std::vector<ArchivoNuevo>& nuevos, const std::string& raiz) {
  struct Remoto {
    std::string minus;
    std::size_t hondura;
    const Nodo* nodo;
    bool gana = false;  // the element por_ruta_remota keeps for its path
  };
  std::vector<Remoto> rem;
  rem.reserve(remotos.size());
  // Lower-case path -> the later element, and the kinds found there.
  std::unordered_map<std::string_view, std::pair<const Nodo*, unsigned>> por_ruta_remota;
  por_ruta_remota.reserve(remotos.size());
  for (const auto& r : remotos) rem.push_back({minusculas(r.ruta), barras(r.ruta), &r});
  for (auto r = rem.rbegin(); r != rem.rend(); ++r) {
    auto [it, primera] = por_ruta_remota.try_emplace(r->minus, r->nodo, 0u);
    r->gana = primera;
    it->second.second |= clase(*r->nodo);
  }

  std::vector<std::string> minus_previo;
  minus_previo.reserve(previo.size());
  std::unordered_map<std::string_view, std::pair<const Nodo*, unsigned>> por_ruta_local;
  por_ruta_local.reserve(previo.size());
  for (const auto& [k, v] : previo) minus_previo.push_back(minusculas(v.ruta));
  // Element references stay valid as the map grows.
  std::vector<const std::pair<const Nodo*, unsigned>*> local_de;
  local_de.reserve(previo.size());
  {
    std::size_t i = 0;
    for (const auto& [k, v] : previo) {
      auto& par = por_ruta_local[minus_previo[i++]];
      par.first = &v;
      par.second |= clase(v);
      local_de.push_back(&par);
    }
  }

  // Each entry's counterpart on the service, looked up once.
  std::vector<const std::pair<const Nodo*, unsigned>*> remoto_de;
  remoto_de.reserve(previo.size());
  for (const auto& minus : minus_previo) {
    auto it = por_ruta_remota.find(minus);
    remoto_de.push_back(it == por_ruta_remota.end() ? nullptr : &it->second);
  }

  // An item that changed kind on the service (a folder became a file or the
  // other way round) cannot be matched with its old entry: the old item and
  // everything below it are deleted first, then the new one is created.
  std::unordered_set<std::string_view> cambio_de_clase;
  for (std::size_t i = 0; i < minus_previo.size(); ++i) {
    if (remoto_de[i] && (remoto_de[i]->second & local_de[i]->second) == 0) cambio_de_clase.insert(minus_previo[i]);
  }
  auto bajo_cambio = [&](std::string_view minus) {
    if (cambio_de_clase.empty()) return false;
    for (;;) {
      if (cambio_de_clase.contains(minus)) return true;
      auto corte = minus.rfind('/');
      if (corte == std::string_view::npos) return false;
      minus = minus.substr(0, corte);
    }
  };

  std::vector<Accion> plan;

  // Deletions: of items gone from the service, and of items under a change
  // of kind; both deepest first, key order among equals.
  struct Borrado_ {
    std::size_t hondura;
    const Nodo* nodo;
    bool primero;
  };
  std::vector<Borrado_> borrados;
  {
    std::size_t i = 0;
    for (const auto& [k, v] : previo) {
      const std::string& minus = minus_previo[i++];
      if (bajo_cambio(minus)) {
        borrados.push_back({barras(v.ruta), &v, true});
      } else if (!remoto_de[i - 1]) {
        borrados.push_back({barras(v.ruta), &v, false});
      }
    }
  }
  std::stable_sort(borrados.begin(), borrados.end(),
                   [](const Borrado_& a, const Borrado_& b) { return a.hondura > b.hondura; });
  for (const auto& b : borrados)
    if (b.primero) plan.push_back({TipoAccion::Borrar, b.nodo->ruta, {}, {}, 0});

  // Creations and replacements: shallow first, folders before files.
  std::vector<const Remoto*> orden;
  orden.reserve(rem.size());
  for (const auto& r : rem) orden.push_back(&r);
  std::stable_sort(orden.begin(), orden.end(), [](const Remoto* a, const Remoto* b) {
    if (a->hondura != b->hondura) return a->hondura < b->hondura;
    if (a->nodo->es_carpeta != b->nodo->es_carpeta) return a->nodo->es_carpeta;
    return a->minus < b->minus;
  });
  for (const Remoto* r : orden) {
    // Items whose paths differ only in case share one local item: only the
    // one the lookups use is brought, or the others would fail or replace
    // it on every pass.
    if (!r->gana) continue;
    const Nodo& n = *r->nodo;
    auto it = por_ruta_local.find(r->minus);
    if (it == por_ruta_local.end() || (!cambio_de_clase.empty() && cambio_de_clase.contains(r->minus))) {
      plan.push_back({n.es_carpeta ? TipoAccion::CrearCarpeta : TipoAccion::CrearArchivo, n.ruta, n, {}, 0});
      continue;
    }
    if (n.es_carpeta) continue;
    const Nodo& l = *it->second.first;
    if (l.version == n.version && l.id == n.id) continue;
    plan.push_back({TipoAccion::Reponer, n.ruta, n, {}, 0});
  }

  for (const auto& b : borrados)
    if (!b.primero) plan.push_back({TipoAccion::Borrar, b.nodo->ruta, {}, {}, 0});

  // Uploads, only into folders the service has.
  for (const auto& a : nuevos) {
    const std::string minus = minusculas(a.ruta);
    if (por_ruta_remota.contains(minus)) continue;
    const std::string* destino = nullptr;
    auto corte = a.ruta.rfind('/');
    if (corte == std::string::npos) {
      destino = &raiz;
    } else {
      auto it = por_ruta_remota.find(minusculas(std::string_view(a.ruta).substr(0, corte)));
      if (it != por_ruta_remota.end() && it->second.first->es_carpeta) destino = &it->second.first->id;
    }
    if (!destino) continue;
    plan.push_back({TipoAccion::Subir, a.ruta, {}, *destino, a.tamano});
  }
  return plan;
}

Resultado<std::vector<Nodo>> leer_arbol(const ApiMotor& cliente, const std::string& raiz, const LimitesArbol& limites,
                                        std::vector<FallaPaso>* rechazados) {
  struct PorLeer {
    std::string id, ruta;
    std::size_t hondura;  // of the folder's own items
  };
  std::vector<Nodo> remotos;
  std::vector<PorLeer> pila{{raiz, "", 1}};
  // A folder listed twice (a cycle in a faulty answer) is read once.
  std::unordered_set<std::string> leidas{raiz};
  auto unir = [](const std::string& base, const std::string& nombre) {
    return base.empty() ? nombre : base + "/" + nombre;
  };
  // A name that cannot be one path component would land somewhere else.
  auto nombre_valido = [](const std::string& n) { return !n.empty() && n.find('/') == std::string::npos; };
  // A path Windows cannot hold fails that item alone, not the pass.
  auto cabe = [&](const std::string& ruta, const std::string& nombre) {
    if (largo_utf16(nombre) <= kLargoMaximoNombre && largo_utf16(ruta) <= kLargoMaximoRuta) return true;
    if (rechazados) rechazados->push_back({ruta, "la ruta es demasiado larga para Windows"});
    return false;
  };
  while (!pila.empty()) {
    auto [id, ruta, hondura] = std::move(pila.back());
    pila.pop_back();
    auto vista = cliente.ver_carpeta(id);
    if (!vista) return fallar(vista.error());
    if (remotos.size() + vista->carpetas.size() + vista->archivos.size() > limites.elementos)
      return fallar(
          Falla::ilegible("el árbol del servicio pasa de " + std::to_string(limites.elementos) + " elementos"));
    for (auto& c : vista->carpetas) {
      if (!nombre_valido(c.nombre)) continue;
      std::string r = unir(ruta, c.nombre);
      if (!cabe(r, c.nombre)) continue;
      if (leidas.insert(c.id).second) {
        if (hondura + 1 > limites.hondura)
          return fallar(
              Falla::ilegible("el árbol del servicio pasa de " + std::to_string(limites.hondura) + " niveles"));
        pila.push_back({c.id, r, hondura + 1});
      }
      remotos.push_back(Nodo{std::move(r), std::move(c.id), true, 0, {}});
    }
    for (auto& a : vista->archivos) {
      if (!nombre_valido(a.nombre)) continue;
      std::string r = unir(ruta, a.nombre);
      if (!cabe(r, a.nombre)) continue;
      remotos.push_back(Nodo{std::move(r), std::move(a.id), false, a.tamanoBytes, std::move(a.actualizadoEn)});
    }
  }
  return remotos;
}

Resultado<ResumenVuelta> vuelta(const ApiMotor& cliente, LadoLocal& lado, const EstadoLocal& previo,
                                const std::string& raiz, bool subir, const Reloj& reloj, const AlHacerPaso& al_hacer) {
  std::vector<FallaPaso> rechazados;
  auto remotos = leer_arbol(cliente, raiz, {}, &rechazados);
  if (!remotos) return fallar(remotos.error());
  if (auto h = asentar_sin_respuesta(*remotos, cliente, lado); !h) return fallar(h.error());
  auto nuevos = lado.listar_nuevos();
  if (!nuevos) return fallar(nuevos.error());
  const auto plan = planear(*remotos, previo, *nuevos, raiz);

  ResumenVuelta res;
  res.nuevo_estado = previo;
  // Paths entered under a spelling the state did not have: an older entry
  // of the same path in another case is of the item replaced there, and
  // left behind it would win the next pass's lookup.
  std::vector<std::string> claves_nuevas;
  res.fallas = std::move(rechazados);
  std::vector<Subida> lista;
  for (const auto& a : plan) {
    Hecho h;
    if (al_hacer && a.tipo != TipoAccion::Subir) al_hacer(a, false);
    switch (a.tipo) {
      case TipoAccion::CrearCarpeta:
        h = lado.crear_carpeta_local(a.ruta, a.nodo);
        break;
      case TipoAccion::CrearArchivo:
        h = lado.crear_archivo_local(a.ruta, a.nodo);
        break;
      case TipoAccion::Reponer:
        h = lado.reponer_archivo_local(a.ruta, a.nodo);
        break;
      case TipoAccion::Borrar:
        h = lado.borrar_local(a.ruta);
        break;
      case TipoAccion::Subir:
        if (subir) {
          lista.push_back({a.ruta, a.carpeta, a.tamano});
        } else {
          ++res.en_espera;
        }
        continue;
    }
    if (!h) {
      res.fallas.push_back({a.ruta, h.error().texto()});
      continue;
    }
    ++res.hechos;
    if (al_hacer) al_hacer(a, true);
    if (a.tipo == TipoAccion::Borrar) {
      res.nuevo_estado.erase(a.ruta);
    } else if (res.nuevo_estado.insert_or_assign(a.ruta, a.nodo).second) {
      claves_nuevas.push_back(a.ruta);
    }
  }
  if (!claves_nuevas.empty()) {
    std::unordered_map<std::string, std::string_view> nueva_de;  // lower-case path -> the key entered
    for (const auto& c : claves_nuevas) nueva_de.insert_or_assign(minusculas(c), c);
    std::erase_if(res.nuevo_estado, [&](const auto& par) {
      auto it = nueva_de.find(minusculas(par.first));
      return it != nueva_de.end() && it->second != par.first;
    });
  }
  res.copias = lado.tomar_copias();
  if (!lista.empty()) {
    auto s = subir_lista(lista, cliente, lado, reloj);
    res.hechos += s.hechos;
    res.en_espera += s.en_espera;
    res.fallas.insert(res.fallas.end(), std::make_move_iterator(s.fallas.begin()),
                      std::make_move_iterator(s.fallas.end()));
    res.subidas_intentadas = s.subidas_intentadas;
    res.motivo = s.motivo;
  }
  return res;
}

}  // namespace tovix
