#include "motor/vuelta.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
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

// Eight bytes at a time: a byte of `x` is zero exactly where the path has
// a "/", and the sum below sets the high bit of every byte that is not.
std::size_t barras(std::string_view s) {
  constexpr std::uint64_t kBajos = 0x7F7F'7F7F'7F7F'7F7Full, kBarras = 0x2F2F'2F2F'2F2F'2F2Full;
  std::size_t n = 0, i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const std::uint64_t x = w ^ kBarras;
    n += static_cast<std::size_t>(std::popcount(~(((x & kBajos) + kBajos) | x | kBajos)));
  }
  for (; i < s.size(); ++i) n += s[i] == '/';
  return n;
}

constexpr unsigned kCarpeta = 1, kArchivo = 2;
unsigned clase(const Nodo& n) { return n.es_carpeta ? kCarpeta : kArchivo; }

// The lower-case forms of many paths, in one buffer rather than one string
// each (a pass at scale plans for a million items).
class Minusculas {
 public:
  explicit Minusculas(std::size_t elementos, std::size_t bytes) {
    texto_.reserve(bytes);
    fines_.reserve(elementos);
  }
  void anadir(std::string_view ruta) {
    anadir_minusculas(texto_, ruta);
    fines_.push_back(texto_.size());
  }
  // Once every path is in (the buffer no longer moves).
  void cerrar() {
    vistas_.reserve(fines_.size());
    std::size_t desde = 0;
    for (std::size_t fin : fines_) {
      vistas_.push_back(std::string_view(texto_).substr(desde, fin - desde));
      desde = fin;
    }
    fines_ = {};
  }
  std::string_view operator[](std::size_t i) const { return vistas_[i]; }
  std::size_t bytes() const { return texto_.size(); }

 private:
  std::string texto_;
  std::vector<std::size_t> fines_;
  std::vector<std::string_view> vistas_;
};

// Lower-case path -> what the service and the state have there. One index
// for both sides, so each path is hashed and found once per side, and open
// addressing over one array: no allocation per path.
class IndiceRutas {
 public:
  static constexpr std::size_t kNinguno = static_cast<std::size_t>(-1);
  struct Entrada {
    std::string_view minus;
    const Nodo* remoto = nullptr;                   // the service's element the lookups use here
    const Nodo* previo = nullptr;                   // the state's last entry in key order here
    std::size_t ultimo = kNinguno;                  // the state's index of `previo`
    unsigned clases_remoto = 0, clases_previo = 0;  // the kinds found here on each side
    bool cambio_de_clase = false;
  };

  explicit IndiceRutas(std::size_t n) : ranuras_(std::bit_ceil(n + n / 2 + 2), 0), mascara_(ranuras_.size() - 1) {
    entradas_.reserve(n);  // never more: entries keep their addresses
  }

  // The entry for `minus`, made (empty) when missing; true when made.
  std::pair<Entrada*, bool> entrada(std::string_view minus) {
    const std::uint64_t h = hash(minus);
    const std::uint64_t marca = h & ~kIndice;
    for (std::size_t r = h & mascara_;; r = (r + 1) & mascara_) {
      const std::uint64_t ranura = ranuras_[r];
      if (ranura == 0) {
        entradas_.push_back({minus});
        ranuras_[r] = marca | entradas_.size();
        return {&entradas_.back(), true};
      }
      if ((ranura & ~kIndice) == marca) {
        Entrada& e = entradas_[(ranura & kIndice) - 1];
        if (e.minus == minus) return {&e, false};
      }
    }
  }

  const Entrada* buscar(std::string_view minus) const {
    const std::uint64_t h = hash(minus);
    const std::uint64_t marca = h & ~kIndice;
    for (std::size_t r = h & mascara_;; r = (r + 1) & mascara_) {
      const std::uint64_t ranura = ranuras_[r];
      if (ranura == 0) return nullptr;
      if ((ranura & ~kIndice) == marca) {
        const Entrada& e = entradas_[(ranura & kIndice) - 1];
        if (e.minus == minus) return &e;
      }
    }
  }

 private:
  // Each slot: 1 + the entry's index in the low half (0 when free), the
  // path's hash in the high half, so most mismatches never reach the entry.
  static constexpr std::uint64_t kIndice = 0xFFFF'FFFFull;
  static std::uint64_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }

  std::vector<Entrada> entradas_;
  std::vector<std::uint64_t> ranuras_;
  std::size_t mascara_;
};

// Both sides of the plan: the service's items (with their lower-case paths
// and depths) and the state's entries (in key order), in one index by
// lower-case path.
struct Lados {
  struct Remoto {
    std::size_t hondura;
    const Nodo* nodo;
    IndiceRutas::Entrada* entrada;
    bool gana;  // the element the index keeps for its path
  };
  Minusculas minus_remotos, minus_previos;
  std::vector<Remoto> remotos;
  std::vector<const Nodo*> previos;
  std::vector<IndiceRutas::Entrada*> previo_en;  // each state entry's path in `indice`
  // The entry before it in key order at the same lower-case path (a state
  // written on a case-sensitive disk may hold several spellings).
  std::vector<std::size_t> anterior;
  IndiceRutas indice;

  Lados(const std::vector<Nodo>& rs, const EstadoLocal& previo)
      : minus_remotos(rs.size(), bytes_de(rs)),
        // The state is mostly the same tree again: about as many bytes.
        minus_previos(previo.size(), bytes_de(rs)),
        indice(rs.size() + previo.size()) {
    for (const auto& n : rs) minus_remotos.anadir(n.ruta);
    minus_remotos.cerrar();
    remotos.reserve(rs.size());
    for (std::size_t i = 0; i < rs.size(); ++i) remotos.push_back({barras(rs[i].ruta), &rs[i], nullptr, false});
    // Of items whose paths differ only in case, the later one is kept.
    for (std::size_t i = rs.size(); i-- > 0;) {
      auto& r = remotos[i];
      auto [e, nueva] = indice.entrada(minus_remotos[i]);
      if (nueva) e->remoto = r.nodo;
      r.gana = nueva;
      r.entrada = e;
      e->clases_remoto |= clase(*r.nodo);
    }

    previos.reserve(previo.size());
    for (const auto& [k, v] : previo) {
      previos.push_back(&v);
      minus_previos.anadir(v.ruta);
    }
    minus_previos.cerrar();
    previo_en.reserve(previos.size());
    anterior.reserve(previos.size());
    for (std::size_t i = 0; i < previos.size(); ++i) {
      auto* e = indice.entrada(minus_previos[i]).first;
      e->previo = previos[i];  // the last in key order is kept
      e->clases_previo |= clase(*previos[i]);
      anterior.push_back(e->ultimo);
      e->ultimo = i;
      previo_en.push_back(e);
    }
  }

  static std::size_t bytes_de(const std::vector<Nodo>& rs) {
    std::size_t total = 0;
    for (const auto& n : rs) total += n.ruta.size();
    return total + total / 8;
  }
};

// Items that changed kind on the service (a folder became a file or the
// other way round) cannot be matched with their old entries: the old item
// and everything below it are deleted first, then the new one is created.
class CambiosDeClase {
 public:
  explicit CambiosDeClase(Lados& lados) {
    for (std::size_t i = 0; i < lados.previos.size(); ++i) {
      auto* e = lados.previo_en[i];
      if (e->remoto && (e->clases_remoto & e->clases_previo) == 0) {
        e->cambio_de_clase = true;
        rutas_.insert(lados.minus_previos[i]);
      }
    }
  }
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
std::vector<Borrado_> borrados_de(const Lados& lados, const CambiosDeClase& cambios) {
  std::vector<Borrado_> borrados;
  for (std::size_t i = 0; i < lados.previos.size(); ++i) {
    const Nodo& v = *lados.previos[i];
    if (cambios.bajo(lados.minus_previos[i])) {
      borrados.push_back({barras(v.ruta), &v, true});
    } else if (!lados.previo_en[i]->remoto) {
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
void anadir_creaciones(std::vector<Accion>& plan, const Lados& lados, std::vector<OtraGrafia>* otras,
                       std::vector<FallaPaso>* sin_sitio) {
  // Only the items that need a step are put in order. Items whose paths
  // differ only in case share one local item: only the one the lookups use
  // is brought, or the others would fail or replace it on every pass.
  struct Paso {
    const Lados::Remoto* r;
    std::string_view minus;
    TipoAccion tipo;
  };
  std::vector<Paso> pasos;
  for (std::size_t i = 0; i < lados.remotos.size(); ++i) {
    const auto& r = lados.remotos[i];
    if (!r.gana) {
      // Said, pass after pass, so that the user knows why it is missing.
      if (sin_sitio) sin_sitio->push_back({r.nodo->ruta, texto_mismo_nombre(r.entrada->remoto->ruta)});
      continue;
    }
    const Nodo& n = *r.nodo;
    const auto& e = *r.entrada;
    // A folder of another id at the state's path: the service replaced it
    // there. The local folder may be gone meanwhile (a pass deleted it and
    // the power went before the state was saved): the step makes it, or
    // keeps the one there.
    if (!e.previo || e.cambio_de_clase || (n.es_carpeta && e.previo->id != n.id)) {
      pasos.push_back({&r, lados.minus_remotos[i], n.es_carpeta ? TipoAccion::CrearCarpeta : TipoAccion::CrearArchivo});
    } else if (!n.es_carpeta && (e.previo->version != n.version || e.previo->id != n.id)) {
      pasos.push_back({&r, lados.minus_remotos[i], TipoAccion::Reponer});
    }
  }
  // The winners' lower-case paths differ, so this order is total.
  std::sort(pasos.begin(), pasos.end(), [](const Paso& a, const Paso& b) {
    if (a.r->hondura != b.r->hondura) return a.r->hondura < b.r->hondura;
    if (a.r->nodo->es_carpeta != b.r->nodo->es_carpeta) return a.r->nodo->es_carpeta;
    return a.minus < b.minus;
  });
  for (const auto& p : pasos) {
    const Nodo& n = *p.r->nodo;
    plan.push_back({p.tipo, n.ruta, n, {}, 0});
    // The state's entries this step replaces under another spelling.
    if (!otras) continue;
    for (std::size_t i = p.r->entrada->ultimo; i != IndiceRutas::kNinguno; i = lados.anterior[i])
      if (lados.previos[i]->ruta != n.ruta) otras->push_back({n.ruta, lados.previos[i]->ruta});
  }
}

// Uploads, only into folders the service has.
void anadir_subidas(std::vector<Accion>& plan, const std::vector<ArchivoNuevo>& nuevos, const IndiceRutas& indice,
                    const std::string& raiz) {
  auto remoto = [&indice](std::string_view minus) -> const Nodo* {
    const auto* e = indice.buscar(minus);
    return e ? e->remoto : nullptr;
  };
  std::string minus;
  for (const auto& a : nuevos) {
    minus.clear();
    anadir_minusculas(minus, a.ruta);
    if (remoto(minus)) continue;
    const std::string* destino = nullptr;
    auto corte = a.ruta.rfind('/');
    if (corte == std::string::npos) {
      destino = &raiz;
    } else {
      minus.clear();
      anadir_minusculas(minus, std::string_view(a.ruta).substr(0, corte));
      const Nodo* carpeta = remoto(minus);
      if (carpeta && carpeta->es_carpeta) destino = &carpeta->id;
    }
    if (!destino) continue;
    plan.push_back({TipoAccion::Subir, a.ruta, {}, *destino, a.tamano});
  }
}

// The folder listings of one reading of the tree. With one listing at a
// time, each is asked when the reading needs it; with more, threads of
// its own ask ahead for the folders the reading has found but not reached,
// the latest found first (the reading goes depth first, so the latest is
// the next it needs), holding a bounded number of answers. The reading
// still takes every answer in its own order: the tree comes out the same.
class Listados {
 public:
  Listados(const ApiMotor& cliente, std::size_t a_la_vez) : cliente_(cliente) {
    if (a_la_vez <= 1) return;
    limite_ = 16 * a_la_vez;
    for (std::size_t i = 0; i < a_la_vez; ++i) hilos_.emplace_back([this] { trabajar(); });
  }
  ~Listados() {
    {
      std::lock_guard l(m_);
      fin_ = true;
      por_pedir_.clear();
    }
    cv_.notify_all();
    hilos_.clear();  // joined: answers in flight are waited for
  }
  Listados(const Listados&) = delete;
  Listados& operator=(const Listados&) = delete;

  // The folders found in one listing, which the reading will need (the
  // last one first). All at once, so that the threads take the last.
  void anunciar(std::vector<std::string>& ids) {
    if (hilos_.empty() || ids.empty()) return;
    {
      std::lock_guard l(m_);
      for (auto& id : ids) por_pedir_.push_back(std::move(id));
    }
    ids.clear();
    cv_.notify_all();
  }

  // The listing of `id` (announced or not), taken once.
  Resultado<VistaCarpeta> tomar(const std::string& id) {
    if (hilos_.empty()) return cliente_.ver_carpeta(id);
    std::unique_lock l(m_);
    for (;;) {
      if (auto it = listos_.find(id); it != listos_.end()) {
        auto r = std::move(it->second);
        listos_.erase(it);
        l.unlock();
        cv_.notify_all();  // room for another
        return r;
      }
      if (en_curso_.contains(id)) {
        cv_.wait(l);
        continue;
      }
      // Not asked yet: asked here and now, so the reading never waits
      // behind the bound.
      if (auto it = std::find(por_pedir_.rbegin(), por_pedir_.rend(), id); it != por_pedir_.rend())
        por_pedir_.erase(std::next(it).base());
      l.unlock();
      return cliente_.ver_carpeta(id);
    }
  }

 private:
  void trabajar() {
    std::unique_lock l(m_);
    for (;;) {
      cv_.wait(l, [this] { return fin_ || (!por_pedir_.empty() && listos_.size() + en_curso_.size() < limite_); });
      if (fin_) return;
      std::string id = std::move(por_pedir_.back());
      por_pedir_.pop_back();
      en_curso_.insert(id);
      l.unlock();
      auto r = cliente_.ver_carpeta(id);
      l.lock();
      en_curso_.erase(id);
      if (!fin_) listos_.insert_or_assign(std::move(id), std::move(r));
      cv_.notify_all();
    }
  }

  const ApiMotor& cliente_;
  std::size_t limite_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> por_pedir_;  // the latest found last
  std::unordered_set<std::string> en_curso_;
  std::unordered_map<std::string, Resultado<VistaCarpeta>> listos_;
  bool fin_ = false;
  std::vector<std::jthread> hilos_;  // last: joined before the rest goes
};

}  // namespace

std::vector<Accion> planear(const std::vector<Nodo>& remotos, const EstadoLocal& previo,
                            const std::vector<ArchivoNuevo>& nuevos, const std::string& raiz,
                            std::vector<OtraGrafia>* otras_grafias, std::vector<FallaPaso>* sin_sitio) {
  Lados lados(remotos, previo);
  const CambiosDeClase cambios(lados);
  const auto borrados = borrados_de(lados, cambios);

  std::vector<Accion> plan;
  anadir_borrados(plan, borrados, true);
  anadir_creaciones(plan, lados, otras_grafias, sin_sitio);
  anadir_borrados(plan, borrados, false);
  anadir_subidas(plan, nuevos, lados.indice, raiz);
  return plan;
}

std::string texto_mismo_nombre(const std::string& otro) {
  return "no se trajo: el servicio tiene otro elemento con el mismo nombre salvo mayúsculas y minúsculas, " + otro +
         ", y una carpeta no puede tener los dos";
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
  // Counted as each item is kept, so the read stops before the memory goes.
  std::size_t bytes = 0;
  auto pesa = [&](const std::string& ruta, const std::string& id, const std::string& version) {
    bytes += sizeof(Nodo) + ruta.size() + id.size() + version.size();
    return bytes <= limites.bytes;
  };
  auto demasiados_bytes = [&] {
    return fallar(Falla::ilegible("el árbol del servicio pasa de " + std::to_string(limites.bytes >> 20) +
                                  " MiB (nombres y rutas incluidos)"));
  };
  const std::size_t a_la_vez = cliente.listados_a_la_vez();
  Listados listados(cliente, a_la_vez);
  std::vector<std::string> halladas;  // folders found in the listing at hand
  while (!pila.empty()) {
    auto [id, ruta, hondura] = std::move(pila.back());
    pila.pop_back();
    auto vista = listados.tomar(id);
    if (!vista) return fallar(vista.error());
    if (remotos.size() + vista->carpetas.size() + vista->archivos.size() > limites.elementos)
      return fallar(
          Falla::ilegible("el árbol del servicio pasa de " + std::to_string(limites.elementos) + " elementos"));
    for (auto& c : vista->carpetas) {
      if (!nombre_valido(c.nombre)) continue;
      std::string r = unir(ruta, c.nombre);
      if (!cabe(r, c.nombre)) continue;
      if (!pesa(r, c.id, {})) return demasiados_bytes();
      if (leidas.insert(c.id).second) {
        if (hondura + 1 > limites.hondura)
          return fallar(
              Falla::ilegible("el árbol del servicio pasa de " + std::to_string(limites.hondura) + " niveles"));
        pila.push_back({c.id, r, hondura + 1});
        if (a_la_vez > 1) halladas.push_back(c.id);
      }
      remotos.push_back(Nodo{std::move(r), std::move(c.id), true, 0, {}});
    }
    listados.anunciar(halladas);
    for (auto& a : vista->archivos) {
      if (!nombre_valido(a.nombre)) continue;
      std::string r = unir(ruta, a.nombre);
      if (!cabe(r, a.nombre)) continue;
      if (!pesa(r, a.id, a.actualizadoEn)) return demasiados_bytes();
      remotos.push_back(Nodo{std::move(r), std::move(a.id), false, a.tamanoBytes, std::move(a.actualizadoEn)});
    }
  }
  return remotos;
}

namespace {

// The files with content on this PC that the state knows and that are as
// the engine left them: what a deletion or replacement would take away.
struct Expuestos {
  std::vector<std::string> minus;
  std::unordered_set<std::string_view> rutas;
  std::size_t con_contenido = 0;  // every file with content, known or not
  explicit Expuestos(const Recorrido& r) {
    for (const auto& f : r.archivos) {
      if (!f.con_contenido) continue;
      ++con_contenido;
      if (f.conocido && f.en_sync) minus.push_back(minusculas(f.ruta));
    }
    for (const auto& m : minus) rutas.insert(m);
  }
};

// The steps the guard holds, by index in the plan, with what they are.
struct Retencion {
  std::vector<bool> retenido;
  std::vector<Retenido> lista;
};
Retencion retencion_de(const std::vector<Accion>& plan, const Recorrido& recorrido, const OpcionesVuelta& o) {
  Retencion r;
  r.retenido.assign(plan.size(), false);
  // Taken by every pass, so that a choice made for one set of held steps
  // never lets a later, other mass removal through unasked.
  const bool aceptado = o.aceptar_retenidos && o.aceptar_retenidos();
  const Expuestos expuestos(recorrido);
  std::vector<std::size_t> quitan;
  std::string minus;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto& a = plan[i];
    if (a.tipo != TipoAccion::Borrar && a.tipo != TipoAccion::Reponer) continue;
    minus = minusculas(a.ruta);
    if (expuestos.rutas.contains(minus)) quitan.push_back(i);
  }
  if (aceptado || !retener(quitan.size(), expuestos.con_contenido, o.umbrales)) return r;
  // A folder's deletion would take the held files below it along.
  std::unordered_set<std::string> encima;
  for (std::size_t i : quitan) {
    r.retenido[i] = true;
    r.lista.push_back({plan[i].ruta, plan[i].tipo == TipoAccion::Reponer});
    std::string m = minusculas(plan[i].ruta);
    for (auto corte = m.rfind('/'); corte != std::string::npos; corte = m.rfind('/')) {
      m.resize(corte);
      if (!encima.insert(m).second) break;
    }
  }
  for (std::size_t i = 0; i < plan.size(); ++i)
    if (plan[i].tipo == TipoAccion::Borrar && encima.contains(minusculas(plan[i].ruta))) r.retenido[i] = true;
  return r;
}

Actividad actividad_de(const Accion& a) {
  switch (a.tipo) {
    case TipoAccion::CrearCarpeta:
    case TipoAccion::CrearArchivo:
      return {AccionActividad::Creado, a.ruta, "está en Tovix", ""};
    case TipoAccion::Reponer:
      return {AccionActividad::Reemplazado, a.ruta, "Tovix tiene otra versión", ""};
    case TipoAccion::Borrar:
      return {AccionActividad::Borrado, a.ruta, "ya no está en Tovix", ""};
    case TipoAccion::Subir:
      break;
  }
  return {AccionActividad::Subido, a.ruta, "archivo nuevo de este equipo", ""};
}

}  // namespace

Resultado<ResumenVuelta> vuelta(const ApiMotor& cliente, LadoLocal& lado, EstadoLocal previo, const std::string& raiz,
                                bool subir, const Reloj& reloj, const AlHacerPaso& al_hacer,
                                const OpcionesVuelta& opciones) {
  const std::atomic<bool>* parar = opciones.parar;
  std::vector<FallaPaso> rechazados;
  // The walk for unknown local files needs nothing of the service's tree
  // unless an upload waits for its answer (settled against that tree
  // first): with listings read in the background anyway, it goes on
  // beside the reading.
  std::optional<Resultado<Recorrido>> recorrido;
  std::jthread al_lado;
  const auto propias = lado.subidas_propias();
  const bool sin_respuesta =
      std::any_of(propias.begin(), propias.end(), [](const SubidaPropia& p) { return !p.confirmada; });
  if (cliente.listados_a_la_vez() > 1 && !sin_respuesta) al_lado = std::jthread([&] { recorrido = lado.recorrer(); });
  auto remotos = leer_arbol(cliente, raiz, {}, &rechazados);
  if (al_lado.joinable()) al_lado.join();
  if (!remotos) return fallar(remotos.error());
  auto en_duda = asentar_subidas(*remotos, cliente, lado);
  if (!en_duda) return fallar(en_duda.error());
  if (!recorrido) recorrido = lado.recorrer();
  if (!*recorrido) return fallar(recorrido->error());
  const Recorrido& visto = **recorrido;
  std::vector<OtraGrafia> otras_grafias;
  auto plan = planear(*remotos, previo, visto.nuevos, raiz, &otras_grafias, &rechazados);
  if (!en_duda->empty()) {
    // A file whose upload is not settled yet: no step at its path (no
    // conflict copy, no second upload) until a later pass settles it.
    std::unordered_set<std::string> rutas;
    for (const auto& f : *en_duda) rutas.insert(minusculas(f.ruta));
    std::erase_if(plan, [&](const Accion& a) { return rutas.contains(minusculas(a.ruta)); });
    rechazados.insert(rechazados.end(), en_duda->begin(), en_duda->end());
  }
  auto retencion = retencion_de(plan, visto, opciones);

  ResumenVuelta res;
  res.nuevo_estado = std::move(previo);
  // Paths entered under a spelling the state did not have: an older entry
  // of the same path in another case is of the item replaced there, and
  // left behind it would win the next pass's lookup.
  std::unordered_set<std::string_view> claves_nuevas;
  res.fallas = std::move(rechazados);
  res.retenidos = std::move(retencion.lista);
  for (const auto& r : res.retenidos)
    res.actividad.push_back(
        {AccionActividad::Retenido, r.ruta,
         r.reemplazar ? "se reemplazaría; se espera a que lo confirmes" : "se borraría; se espera a que lo confirmes",
         ""});
  std::vector<Subida> lista;
  std::vector<CandidatoSubida> candidatos;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto& a = plan[i];
    if (a.tipo == TipoAccion::Subir) {
      // The walk went by the state the pass began with: a file an Explorer
      // change accepted since then moved here is that item, not a new one.
      if (al_hacer && !al_hacer(a, [] { return Hecho{}; })) continue;
      if (subir) {
        lista.push_back({a.ruta, a.carpeta, a.tamano});
      } else {
        ++res.en_espera;
        candidatos.push_back({a.ruta, FinSubida::EnEspera, ""});
      }
      continue;
    }
    if (retencion.retenido[i]) continue;  // held: neither taken nor failed
    auto hacer = [&]() -> Hecho {
      switch (a.tipo) {
        case TipoAccion::CrearCarpeta:
          return lado.crear_carpeta_local(a.ruta, a.nodo);
        case TipoAccion::CrearArchivo:
          return lado.crear_archivo_local(a.ruta, a.nodo);
        case TipoAccion::Reponer:
          return lado.reponer_archivo_local(a.ruta, a.nodo);
        case TipoAccion::Borrar:
          return lado.borrar_local(a.ruta);
        case TipoAccion::Subir:
          break;  // listed above
      }
      return {};
    };
    if (parar && parar->load()) continue;  // the session is ending: left to a later pass
    auto tomado = al_hacer ? al_hacer(a, hacer) : std::optional<Hecho>(hacer());
    if (!tomado) continue;  // left to the next pass
    if (const Hecho& h = *tomado; !h) {
      res.fallas.push_back({a.ruta, h.error().texto(), h.error().lleno()});
      continue;
    }
    ++res.hechos;
    res.estado_cambiado = true;
    res.actividad.push_back(actividad_de(a));
    if (a.tipo == TipoAccion::Borrar) {
      res.nuevo_estado.erase(a.ruta);
    } else if (res.nuevo_estado.insert_or_assign(a.ruta, a.nodo).second) {
      claves_nuevas.insert(a.ruta);
    }
  }
  for (const auto& [ruta, vieja] : otras_grafias)
    if (claves_nuevas.contains(ruta)) res.nuevo_estado.erase(vieja);  // keys of done steps: already marked changed
  res.copias = lado.tomar_copias();
  {
    // A creation over a file found here that kept no copy of it adopted it.
    std::unordered_set<std::string> apartados, sueltos;
    for (const auto& c : res.copias) apartados.insert(minusculas(c.ruta));
    for (const auto& f : visto.archivos)
      if (!f.conocido) sueltos.insert(minusculas(f.ruta));
    for (auto& l : res.actividad) {
      if (l.accion != AccionActividad::Creado) continue;
      const std::string m = minusculas(l.ruta);
      if (sueltos.contains(m) && !apartados.contains(m)) {
        l.accion = AccionActividad::Adoptado;
        l.motivo = "el archivo de este equipo es el de Tovix";
      }
    }
    for (const auto& c : res.copias)
      res.actividad.push_back({AccionActividad::CopiaConflicto, c.ruta, "tenía cambios de este equipo", c.copia});
  }
  if (!lista.empty()) {
    auto s = subir_lista(lista, cliente, lado, reloj, parar);
    res.hechos += s.hechos;
    res.en_espera += s.en_espera;
    std::unordered_map<std::string_view, const FallaPaso*> fallidas;
    for (const auto& f : s.fallas) fallidas.emplace(f.ruta, &f);
    std::unordered_set<std::string_view> subidas(s.subidos.begin(), s.subidos.end());
    std::unordered_set<std::string_view> por_nombre(s.nombres_rechazados.begin(), s.nombres_rechazados.end());
    for (const auto& c : lista) {
      if (subidas.contains(c.ruta)) {
        candidatos.push_back({c.ruta, FinSubida::Subida, ""});
        res.actividad.push_back({AccionActividad::Subido, c.ruta, "archivo nuevo de este equipo", ""});
      } else if (auto f = fallidas.find(c.ruta); f != fallidas.end()) {
        candidatos.push_back(
            {c.ruta, por_nombre.contains(c.ruta) ? FinSubida::NombreRechazado : FinSubida::Fallida, f->second->texto});
      } else {
        candidatos.push_back({c.ruta, FinSubida::EnEspera, ""});
      }
    }
    res.fallas.insert(res.fallas.end(), std::make_move_iterator(s.fallas.begin()),
                      std::make_move_iterator(s.fallas.end()));
    res.subidas_intentadas = s.subidas_intentadas;
    res.motivo = s.motivo;
    res.sesion_terminada = s.sesion_terminada;
    res.canceladas = std::move(s.canceladas);
  }
  {
    std::unordered_set<std::string> carpetas_remotas;
    for (const auto& n : *remotos)
      if (n.es_carpeta) carpetas_remotas.insert(minusculas(n.ruta));
    res.solo_aqui = solo_aqui_de(
        visto, [&](std::string_view m) { return carpetas_remotas.contains(std::string(m)); }, candidatos, res.copias);
  }
  return res;
}

}  // namespace tovix
