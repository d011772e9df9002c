#include "motor/vuelta.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string_view>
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

// The lower-case forms of many paths, in one buffer rather than one string
// each (a pass at scale plans for a million items).
class Minusculas {
 public:
  // `ruta_de` gives each element's path. (No range adaptor here: the
  // clang the fuzz build uses cannot compile this library's views.)
  template <class Elementos, class RutaDe>
  Minusculas(const Elementos& elementos, RutaDe ruta_de) {
    std::size_t total = 0;
    for (const auto& e : elementos) total += std::string_view(ruta_de(e)).size();
    texto_.reserve(total + total / 8);
    std::vector<std::size_t> fines;
    fines.reserve(elementos.size());
    for (const auto& e : elementos) {
      anadir_minusculas(texto_, ruta_de(e));
      fines.push_back(texto_.size());
    }
    vistas_.reserve(fines.size());
    std::size_t desde = 0;
    for (std::size_t fin : fines) {
      vistas_.push_back(std::string_view(texto_).substr(desde, fin - desde));
      desde = fin;
    }
  }
  std::string_view operator[](std::size_t i) const { return vistas_[i]; }
  std::size_t size() const { return vistas_.size(); }

 private:
  std::string texto_;
  std::vector<std::string_view> vistas_;
};

// Lower-case path -> the element the lookups use there and the kinds of all
// the elements found there. Open addressing over one array: no allocation
// per path.
class IndiceRutas {
 public:
  static constexpr std::size_t kNinguno = static_cast<std::size_t>(-1);
  struct Entrada {
    std::string_view minus;
    std::size_t hash;
    const Nodo* nodo;
    unsigned clases;
    std::size_t ultimo;  // the state's index: its last entry at this path
  };

  explicit IndiceRutas(std::size_t n) : ranuras_(std::bit_ceil(2 * n + 2), 0), mascara_(ranuras_.size() - 1) {
    entradas_.reserve(n);  // never more: entries keep their addresses
  }

  // The entry for `minus`, made (with no node and no kinds) when missing;
  // true when it was made.
  std::pair<Entrada*, bool> entrada(std::string_view minus) {
    const std::size_t h = std::hash<std::string_view>{}(minus);
    for (std::size_t r = h & mascara_;; r = (r + 1) & mascara_) {
      if (ranuras_[r] == 0) {
        entradas_.push_back({minus, h, nullptr, 0, kNinguno});
        ranuras_[r] = static_cast<std::uint32_t>(entradas_.size());
        return {&entradas_.back(), true};
      }
      Entrada& e = entradas_[ranuras_[r] - 1];
      if (e.hash == h && e.minus == minus) return {&e, false};
    }
  }

  const Entrada* buscar(std::string_view minus) const {
    const std::size_t h = std::hash<std::string_view>{}(minus);
    for (std::size_t r = h & mascara_;; r = (r + 1) & mascara_) {
      if (ranuras_[r] == 0) return nullptr;
      const Entrada& e = entradas_[ranuras_[r] - 1];
      if (e.hash == h && e.minus == minus) return &e;
    }
  }

 private:
  std::vector<Entrada> entradas_;
  std::vector<std::uint32_t> ranuras_;  // 1 + index into entradas_, 0 when free
  std::size_t mascara_;
};

// The service's items with their lower-case paths and depths, indexed by
// lower-case path.
struct LadoRemoto {
  struct Remoto {
    std::string_view minus;
    std::size_t hondura;
    const Nodo* nodo;
    bool gana;  // the element the index keeps for its path
  };
  Minusculas minus;
  std::vector<Remoto> items;
  IndiceRutas indice;

  explicit LadoRemoto(const std::vector<Nodo>& remotos)
      : minus(remotos, [](const Nodo& n) -> std::string_view { return n.ruta; }), indice(remotos.size()) {
    items.reserve(remotos.size());
    for (std::size_t i = 0; i < remotos.size(); ++i)
      items.push_back({minus[i], barras(remotos[i].ruta), &remotos[i], false});
    // Of items whose paths differ only in case, the later one is kept.
    for (auto r = items.rbegin(); r != items.rend(); ++r) {
      auto [e, nueva] = indice.entrada(r->minus);
      if (nueva) e->nodo = r->nodo;
      r->gana = nueva;
      e->clases |= clase(*r->nodo);
    }
  }
};

// The state's entries in key order, with their lower-case paths, their
// counterparts on the service, and an index by lower-case path.
struct LadoPrevio {
  std::vector<const Nodo*> nodos;
  Minusculas minus;
  IndiceRutas indice;
  std::vector<const IndiceRutas::Entrada*> local_de;   // each entry's own path in `indice`
  std::vector<const IndiceRutas::Entrada*> remoto_de;  // null when the service lacks it
  // The entry before it in key order at the same lower-case path (a state
  // written on a case-sensitive disk may hold several spellings).
  std::vector<std::size_t> anterior;

  LadoPrevio(const EstadoLocal& previo, const IndiceRutas& remoto)
      : minus(previo, [](const auto& par) -> std::string_view { return par.second.ruta; }), indice(previo.size()) {
    nodos.reserve(previo.size());
    for (const auto& [k, v] : previo) nodos.push_back(&v);
    local_de.reserve(nodos.size());
    anterior.reserve(nodos.size());
    for (std::size_t i = 0; i < nodos.size(); ++i) {
      auto* e = indice.entrada(minus[i]).first;
      e->nodo = nodos[i];  // the last in key order is kept
      e->clases |= clase(*nodos[i]);
      anterior.push_back(e->ultimo);
      e->ultimo = i;
      local_de.push_back(e);
    }
    remoto_de.reserve(nodos.size());
    for (std::size_t i = 0; i < nodos.size(); ++i) remoto_de.push_back(remoto.buscar(minus[i]));
  }
};

// Items that changed kind on the service (a folder became a file or the
// other way round) cannot be matched with their old entries: the old item
// and everything below it are deleted first, then the new one is created.
class CambiosDeClase {
 public:
  explicit CambiosDeClase(const LadoPrevio& previo) {
    for (std::size_t i = 0; i < previo.nodos.size(); ++i) {
      if (previo.remoto_de[i] && (previo.remoto_de[i]->clases & previo.local_de[i]->clases) == 0)
        rutas_.insert(previo.minus[i]);
    }
  }
  bool en(std::string_view minus) const { return !rutas_.empty() && rutas_.contains(minus); }
  // The path itself or one of the folders above it.
  bool bajo(std::string_view minus) const {
    if (rutas_.empty()) return false;
    for (;;) {
      if (rutas_.contains(minus)) return true;
      auto corte = minus.rfind('/');
      if (corte == std::string_view::npos) return false;
      minus = minus.substr(0, corte);
    }
  }

 private:
  std::unordered_set<std::string_view> rutas_;
};

// Deletions: of items gone from the service, and of items under a change
// of kind (`primero`: these go before the creations); both deepest first,
// key order among equals.
struct Borrado_ {
  std::size_t hondura;
  const Nodo* nodo;
  bool primero;
};
std::vector<Borrado_> borrados_de(const LadoPrevio& previo, const CambiosDeClase& cambios) {
  std::vector<Borrado_> borrados;
  for (std::size_t i = 0; i < previo.nodos.size(); ++i) {
    const Nodo& v = *previo.nodos[i];
    if (cambios.bajo(previo.minus[i])) {
      borrados.push_back({barras(v.ruta), &v, true});
    } else if (!previo.remoto_de[i]) {
      borrados.push_back({barras(v.ruta), &v, false});
    }
  }
  std::stable_sort(borrados.begin(), borrados.end(),
                   [](const Borrado_& a, const Borrado_& b) { return a.hondura > b.hondura; });
  return borrados;
}

void anadir_borrados(std::vector<Accion>& plan, const std::vector<Borrado_>& borrados, bool primeros) {
  for (const auto& b : borrados)
    if (b.primero == primeros) plan.push_back({TipoAccion::Borrar, b.nodo->ruta, {}, {}, 0});
}

// Creations and replacements: shallow first, folders before files.
void anadir_creaciones(std::vector<Accion>& plan, const LadoRemoto& remoto, const LadoPrevio& previo,
                       const CambiosDeClase& cambios, std::vector<OtraGrafia>* otras) {
  std::vector<const LadoRemoto::Remoto*> orden;
  orden.reserve(remoto.items.size());
  // Items whose paths differ only in case share one local item: only the
  // one the lookups use is brought, or the others would fail or replace it
  // on every pass.
  for (const auto& r : remoto.items)
    if (r.gana) orden.push_back(&r);
  std::stable_sort(orden.begin(), orden.end(), [](const LadoRemoto::Remoto* a, const LadoRemoto::Remoto* b) {
    if (a->hondura != b->hondura) return a->hondura < b->hondura;
    if (a->nodo->es_carpeta != b->nodo->es_carpeta) return a->nodo->es_carpeta;
    return a->minus < b->minus;
  });
  // The state's entries the step at `n` replaces under another spelling.
  auto otras_de = [&](const IndiceRutas::Entrada& local, const Nodo& n) {
    if (!otras) return;
    for (std::size_t i = local.ultimo; i != IndiceRutas::kNinguno; i = previo.anterior[i])
      if (previo.nodos[i]->ruta != n.ruta) otras->push_back({n.ruta, previo.nodos[i]->ruta});
  };
  for (const auto* r : orden) {
    const Nodo& n = *r->nodo;
    const auto* local = previo.indice.buscar(r->minus);
    if (!local || cambios.en(r->minus)) {
      plan.push_back({n.es_carpeta ? TipoAccion::CrearCarpeta : TipoAccion::CrearArchivo, n.ruta, n, {}, 0});
      if (local) otras_de(*local, n);
      continue;
    }
    if (n.es_carpeta) continue;
    const Nodo& l = *local->nodo;
    if (l.version == n.version && l.id == n.id) continue;
    plan.push_back({TipoAccion::Reponer, n.ruta, n, {}, 0});
    otras_de(*local, n);
  }
}

// Uploads, only into folders the service has.
void anadir_subidas(std::vector<Accion>& plan, const std::vector<ArchivoNuevo>& nuevos, const IndiceRutas& remoto,
                    const std::string& raiz) {
  std::string minus;
  for (const auto& a : nuevos) {
    minus.clear();
    anadir_minusculas(minus, a.ruta);
    if (remoto.buscar(minus)) continue;
    const std::string* destino = nullptr;
    auto corte = a.ruta.rfind('/');
    if (corte == std::string::npos) {
      destino = &raiz;
    } else {
      minus.clear();
      anadir_minusculas(minus, std::string_view(a.ruta).substr(0, corte));
      const auto* carpeta = remoto.buscar(minus);
      if (carpeta && carpeta->nodo->es_carpeta) destino = &carpeta->nodo->id;
    }
    if (!destino) continue;
    plan.push_back({TipoAccion::Subir, a.ruta, {}, *destino, a.tamano});
  }
}

}  // namespace

std::vector<Accion> planear(const std::vector<Nodo>& remotos, const EstadoLocal& previo,
                            const std::vector<ArchivoNuevo>& nuevos, const std::string& raiz,
                            std::vector<OtraGrafia>* otras_grafias) {
  const LadoRemoto remoto(remotos);
  const LadoPrevio local(previo, remoto.indice);
  const CambiosDeClase cambios(local);
  const auto borrados = borrados_de(local, cambios);

  std::vector<Accion> plan;
  anadir_borrados(plan, borrados, true);
  anadir_creaciones(plan, remoto, local, cambios, otras_grafias);
  anadir_borrados(plan, borrados, false);
  anadir_subidas(plan, nuevos, remoto.indice, raiz);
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
  std::vector<OtraGrafia> otras_grafias;
  const auto plan = planear(*remotos, previo, *nuevos, raiz, &otras_grafias);

  ResumenVuelta res;
  res.nuevo_estado = previo;
  // Paths entered under a spelling the state did not have: an older entry
  // of the same path in another case is of the item replaced there, and
  // left behind it would win the next pass's lookup.
  std::unordered_set<std::string_view> claves_nuevas;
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
      claves_nuevas.insert(a.ruta);
    }
  }
  for (const auto& [ruta, vieja] : otras_grafias)
    if (claves_nuevas.contains(ruta)) res.nuevo_estado.erase(vieja);
  // A folder the service replaced by another at the same path (deleted or
  // moved away, and another made there) needs no step on the disk, but its
  // entry must carry the new id: the user's renames and moves of the local
  // folder are sent with it.
  for (const auto& r : *remotos) {
    if (!r.es_carpeta) continue;
    auto it = res.nuevo_estado.find(r.ruta);
    if (it != res.nuevo_estado.end() && it->second.es_carpeta && it->second.id != r.id) it->second.id = r.id;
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
