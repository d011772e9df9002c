/*
 * Keeps a folder tree in memory and lets two sides change it: DiscoMemoria's own operations act as
 * the user and applications, and PrimitivasMemoria acts as the sync engine. User-side names pass
 * through nombre_win32 before they are stored, while engine paths are put under "Tovix" by vol and
 * resolved by buscar_del_programa, which records a link being followed. Both sides share one
 * non-recursive mutex: user operations lock it themselves, while primitives lock candado() and
 * then call only helpers that do not lock. Children are keyed by lower-case name and the spelling
 * lives in Item::nombre, so a rename must change both.
 */
#include "simulacion/disco_memoria.h"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "comun/rutas.h"
#include "comun/unicode.h"

namespace tovix::simulacion {

namespace {

// Empty pieces are dropped, so "/Tovix//a/" gives {"Tovix", "a"} and an empty path gives no parts,
// which buscar resolves to the root.
std::vector<std::string> partes(const std::string& ruta) {
  std::vector<std::string> out;
  std::size_t inicio = 0;
  while (inicio <= ruta.size()) {
    auto fin = ruta.find('/', inicio);
    if (fin == std::string::npos) fin = ruta.size();
    if (fin > inicio) out.push_back(ruta.substr(inicio, fin - inicio));
    inicio = fin + 1;
  }
  return out;
}

// Dots and spaces are stripped in any mix: "a. ." becomes "a", and "..." becomes empty, which
// callers have to allow for.
std::string sin_puntos_finales(std::string n) {
  while (!n.empty() && (n.back() == '.' || n.back() == ' ')) n.pop_back();
  return n;
}

Falla falla(const std::string& texto) { return Falla::disco(texto); }

}  // namespace

DiscoMemoria::DiscoMemoria() {
  std::lock_guard l(m_);
  agregar(raiz_, "Tovix", ClaseEntrada::Carpeta);
  agregar(raiz_, "fuera", ClaseEntrada::Carpeta);
}

DiscoMemoria::Item* DiscoMemoria::buscar_del_programa(const std::string& ruta, bool seguir) {
  bool siguio = false;
  Item* i = buscar(ruta, seguir, &siguio);
  // The path asked for is stored, not the link's own, and it is stored even when the lookup then
  // fails. Mundo::comprobar fails the run if this list is not empty.
  if (siguio) seguidos_.push_back(ruta);
  return i;
}

// Takes the lock itself, so it must be called without candado() held. The exchange empties the
// list, so each path is reported once.
std::vector<std::string> DiscoMemoria::enlaces_seguidos() {
  std::lock_guard l(m_);
  return std::exchange(seguidos_, {});
}

// Walks from the root one name at a time. With a link "Tovix/j" to "fuera/d", the path
// "Tovix/j/fb.txt" swaps j for the item fuera/d and then looks for fb.txt among its children.
// Destinations are therefore volume paths from the root, not relative to the link.
DiscoMemoria::Item* DiscoMemoria::buscar(const std::string& ruta, bool seguir, bool* siguio) {
  std::function<Item*(const std::string&, bool, int)> ir = [&](const std::string& r, bool seguir_ultimo,
                                                               int saltos) -> Item* {
    // Bounds how deep links may lead to other links, so a cycle ends: a link to itself recurses
    // with saltos 0 to 8 and gives null at 9. Several links side by side in one path do not add
    // up.
    if (saltos > 8) return nullptr;
    Item* cur = &raiz_;
    const auto ps = partes(r);
    for (std::size_t k = 0; k < ps.size(); ++k) {
      if (cur->clase != ClaseEntrada::Carpeta) return nullptr;
      auto it = cur->hijos.find(minusculas(ps[k]));
      if (it == cur->hijos.end()) return nullptr;
      cur = it->second.get();
      const bool ultimo = k + 1 == ps.size();
      // A link in last place is returned as itself unless the caller asks to follow it, which is
      // what lets ver report a link as a link.
      if (cur->clase == ClaseEntrada::Enlace && (!ultimo || seguir_ultimo)) {
        if (siguio) *siguio = true;
        // The destination is resolved with its own last link followed too, so a chain of links
        // ends at a real item or at null.
        cur = ir(cur->destino, true, saltos + 1);
        if (!cur) return nullptr;
      }
    }
    return cur;
  };
  return ir(ruta, seguir, 0);
}

EntradaLocal DiscoMemoria::entrada(const Item& i) {
  EntradaLocal e = i.hechos;
  e.nombre = i.nombre;
  e.clase = i.clase;
  // agregar stamps a time on folders and links too, but only files report a size and time.
  if (i.clase != ClaseEntrada::Archivo) {
    e.tamano = 0;
    e.modificado = 0;
  }
  return e;
}

DiscoMemoria::Item* DiscoMemoria::agregar(Item& padre, const std::string& nombre, ClaseEntrada clase) {
  if (padre.clase != ClaseEntrada::Carpeta || nombre.empty()) return nullptr;
  // try_emplace leaves a null pointer in the new slot. It has to be filled at once, because the
  // tree walks dereference children without checking. When the name is taken, the existing item is
  // left untouched.
  auto [it, nuevo] = padre.hijos.try_emplace(minusculas(nombre));
  if (!nuevo) return nullptr;
  it->second = std::make_unique<Item>();
  it->second->clase = clase;
  it->second->nombre = nombre;
  it->second->hechos.modificado = tic();
  return it->second.get();
}

std::optional<std::string> DiscoMemoria::nombre_win32(const std::string& nombre) {
  std::string n = sin_puntos_finales(nombre);
  if (n.empty()) return std::nullopt;
  // Device names are recognised by what precedes the first dot, so "con.txt" is refused just as
  // "CON" is.
  std::string base = n.substr(0, n.find('.'));
  // Stripped again because the cut at the dot can expose a space: "CON .txt" leaves "CON ", which
  // must still match.
  base = sin_puntos_finales(base);
  std::string m;
  // Upper-cases ASCII letters only; bytes of other UTF-8 characters pass unchanged and cannot
  // match a device name.
  for (char c : base) m.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  static const std::array<const char*, 4> fijos = {"CON", "PRN", "AUX", "NUL"};
  for (const char* f : fijos)
    if (m == f) return std::nullopt;
  // COM1 to COM9 and LPT1 to LPT9 are refused; "COM0" and the five-character "COM10" are accepted.
  if (m.size() == 4 && (m.starts_with("COM") || m.starts_with("LPT")) && m[3] >= '1' && m[3] <= '9')
    return std::nullopt;
  return n;
}

std::optional<std::string> DiscoMemoria::escribir(const std::string& carpeta, const std::string& nombre,
                                                  const std::string& datos) {
  std::lock_guard l(m_);
  auto n = nombre_win32(nombre);
  Item* dir = buscar(carpeta, true);
  if (!n || !dir || dir->clase != ClaseEntrada::Carpeta) return std::nullopt;
  Item* f = nullptr;
  if (auto it = dir->hijos.find(minusculas(*n)); it != dir->hijos.end()) {
    f = it->second.get();
    // A link or folder of that name is refused, so a write never goes through a link in last
    // place.
    if (f->clase != ClaseEntrada::Archivo) return std::nullopt;
  } else {
    // Cannot fail here: the folder was checked, the name is not empty and the lookup just found it
    // free.
    f = agregar(*dir, *n, ClaseEntrada::Archivo);
  }
  f->datos = datos;
  f->hechos.tamano = datos.size();
  f->hechos.modificado = tic();
  // An overwritten placeholder keeps es_marcador and its identity, so this mark is what makes leer
  // return the new bytes instead of refusing.
  f->hechos.con_contenido = true;
  f->hechos.en_sync = false;  // a placeholder edited is no longer what the service holds
  // Uses the stored spelling: writing "Informe.txt" over "informe.txt" returns the path ending in
  // "informe.txt".
  return carpeta + "/" + f->nombre;
}

std::optional<std::string> DiscoMemoria::crear_carpeta(const std::string& carpeta, const std::string& nombre) {
  std::lock_guard l(m_);
  auto n = nombre_win32(nombre);
  Item* dir = buscar(carpeta, true);
  if (!n || !dir || !agregar(*dir, *n, ClaseEntrada::Carpeta)) return std::nullopt;
  return carpeta + "/" + *n;
}

std::optional<std::string> DiscoMemoria::enlazar(const std::string& carpeta, const std::string& nombre,
                                                 const std::string& destino, bool a_carpeta) {
  std::lock_guard l(m_);
  auto n = nombre_win32(nombre);
  Item* dir = buscar(carpeta, true);
  if (!n || !dir) return std::nullopt;
  Item* e = agregar(*dir, *n, ClaseEntrada::Enlace);
  if (!e) return std::nullopt;
  // The target is not checked; a link to nothing is kept and buscar gives null when following it.
  e->destino = destino;
  e->hechos.con_contenido = !a_carpeta;
  return carpeta + "/" + *n;
}

bool DiscoMemoria::renombrar(const std::string& desde, const std::string& carpeta, const std::string& nombre) {
  std::lock_guard l(m_);
  auto n = nombre_win32(nombre);
  Item* origen = buscar(padre_de(desde), true);
  Item* dir = buscar(carpeta, true);
  if (!n || !origen || !dir || dir->clase != ClaseEntrada::Carpeta) return false;
  // The last name is looked up directly among the parent's children, so renaming a link moves the
  // link and not its target.
  auto it = origen->hijos.find(minusculas(nombre_de(desde)));
  if (it == origen->hijos.end() || it->second->en_uso) return false;
  auto destino = dir->hijos.find(minusculas(*n));
  if (destino != dir->hijos.end() && destino != it) return false;
  auto item = std::move(it->second);
  // Erased before the insertion because a change of case alone gives the same key; the other order
  // would delete the item just put back.
  origen->hijos.erase(it);
  item->nombre = *n;
  dir->hijos[minusculas(*n)] = std::move(item);
  return true;
}

bool DiscoMemoria::borrar(const std::string& ruta) {
  std::lock_guard l(m_);
  Item* dir = buscar(padre_de(ruta), true);
  if (!dir) return false;
  auto it = dir->hijos.find(minusculas(nombre_de(ruta)));
  // A link has no children of its own, so it passes the empty-folder test and goes without
  // touching its target.
  if (it == dir->hijos.end() || it->second->en_uso || !it->second->hijos.empty()) return false;
  dir->hijos.erase(it);
  return true;
}

bool DiscoMemoria::borrar_arbol(const std::string& ruta) {
  std::lock_guard l(m_);
  Item* dir = buscar(padre_de(ruta), true);
  if (!dir) return false;
  auto it = dir->hijos.find(minusculas(nombre_de(ruta)));
  if (it == dir->hijos.end()) return false;
  // Dropping the owning pointer frees the whole subtree. Links inside hold their target only as
  // text, so what they point to survives.
  dir->hijos.erase(it);
  return true;
}

void DiscoMemoria::poner_en_uso(const std::string& ruta, bool si) {
  std::lock_guard l(m_);
  if (Item* i = buscar(ruta)) i->en_uso = si;
}

void DiscoMemoria::cerrar_todo() {
  std::lock_guard l(m_);
  std::function<void(Item&)> cerrar = [&](Item& i) {
    i.en_uso = false;
    for (auto& [k, h] : i.hijos) cerrar(*h);
  };
  cerrar(raiz_);
}

std::vector<DiscoMemoria::Visto> DiscoMemoria::recorrer(const std::string& desde) const {
  std::lock_guard l(m_);
  std::vector<Visto> out;
  // buscar is not const because it hands out mutable items; this walk only reads.
  auto* yo = const_cast<DiscoMemoria*>(this);
  Item* inicio = yo->buscar(desde, true);
  if (!inicio) return out;
  std::function<void(const Item&, const std::string&)> bajar = [&](const Item& i, const std::string& pre) {
    for (const auto& [k, h] : i.hijos) {
      const std::string r = pre.empty() ? h->nombre : pre + "/" + h->nombre;
      // Entries are copies, usable after the lock is released. A folder comes before its contents,
      // and exp_borrar reverses this order to delete contents first.
      out.push_back({r, h->clase, entrada(*h), h->datos, h->en_uso});
      if (h->clase == ClaseEntrada::Carpeta) bajar(*h, r);
    }
  };
  bajar(*inicio, "");
  return out;
}

std::map<std::string, std::string> DiscoMemoria::foto(const std::string& carpeta) const {
  std::map<std::string, std::string> out;
  // recorrer takes the lock, so this method must not. Folders and links get a class mark such as
  // "<n>", so that one appearing, vanishing or changing class also alters the comparison.
  for (const auto& v : recorrer(carpeta))
    out[v.ruta] =
        v.clase == ClaseEntrada::Archivo ? v.datos : std::string("<") + std::to_string(static_cast<int>(v.clase)) + ">";
  return out;
}

// ---- PrimitivasMemoria ------------------------------------------------------------

std::string PrimitivasMemoria::vol(const std::string& ruta) const {
  // Engine paths are relative to the sync folder: "" gives "Tovix" and "a/b." gives "Tovix/a/b.",
  // or "Tovix/a/b" with sin_prefijo_. Device names are not refused on this route.
  std::string out = "Tovix";
  for (const auto& p : partes(ruta)) out += "/" + (sin_prefijo_ ? sin_puntos_finales(p) : p);
  return out;
}

Resultado<std::vector<EntradaLocal>> PrimitivasMemoria::listar(const std::string& carpeta) const {
  std::lock_guard l(d_.candado());
  auto* dir = d_.buscar_del_programa(vol(carpeta), true);
  if (!dir || dir->clase != ClaseEntrada::Carpeta) return fallar(falla("no se encuentra la carpeta " + carpeta));
  std::vector<EntradaLocal> out;
  for (const auto& [k, h] : dir->hijos) out.push_back(DiscoMemoria::entrada(*h));
  return out;
}

Resultado<std::optional<EntradaLocal>> PrimitivasMemoria::ver(const std::string& ruta) const {
  std::lock_guard l(d_.candado());
  auto* i = d_.buscar_del_programa(vol(ruta), false);
  // A missing item is a successful, empty answer and not a failure.
  if (!i) return std::optional<EntradaLocal>{};
  return std::optional<EntradaLocal>{DiscoMemoria::entrada(*i)};
}

Hecho PrimitivasMemoria::crear(const std::string& ruta, const Nodo& nodo, ClaseEntrada clase) {
  std::lock_guard l(d_.candado());
  const std::string v = vol(ruta);
  auto* dir = d_.buscar_del_programa(padre_de(v), true);
  if (!dir || dir->clase != ClaseEntrada::Carpeta) return fallar(falla("no se encuentra la carpeta de " + ruta));
  auto* i = d_.agregar(*dir, nombre_de(v), clase);
  if (!i) return fallar(falla("ya existe " + ruta));
  i->hechos.es_marcador = true;
  i->hechos.identidad = nodo.id;
  i->hechos.en_sync = true;
  // A new file starts without its bytes, so leer refuses it until they are brought in; a folder
  // has nothing to fetch.
  i->hechos.con_contenido = clase == ClaseEntrada::Carpeta;
  // Reports the service's size while datos is still empty, so the two must not be assumed equal
  // for a placeholder.
  i->hechos.tamano = clase == ClaseEntrada::Archivo ? nodo.tamano : 0;
  return {};
}

Hecho PrimitivasMemoria::crear_carpeta(const std::string& ruta, const Nodo& nodo) {
  return crear(ruta, nodo, ClaseEntrada::Carpeta);
}

Hecho PrimitivasMemoria::crear_archivo(const std::string& ruta, const Nodo& nodo) {
  return crear(ruta, nodo, ClaseEntrada::Archivo);
}

Hecho PrimitivasMemoria::adoptar(const std::string& ruta, const EntradaLocal& hay, const Nodo& nodo) {
  std::lock_guard l(d_.candado());
  auto* i = d_.buscar_del_programa(vol(ruta), false);
  // The class is compared again because the item may have changed since the caller saw it; links
  // are never adopted.
  if (!i || i->clase != hay.clase || (i->clase != ClaseEntrada::Carpeta && i->clase != ClaseEntrada::Archivo))
    return fallar(falla("no se puede adoptar " + ruta));
  // Only the marks change: bytes, size and con_contenido stay, so the user's content remains on
  // the disk.
  i->hechos.es_marcador = true;
  i->hechos.identidad = nodo.id;
  i->hechos.en_sync = true;
  return {};
}

Hecho PrimitivasMemoria::borrar_archivo(const std::string& ruta) {
  std::lock_guard l(d_.candado());
  const std::string v = vol(ruta);
  auto* dir = d_.buscar_del_programa(padre_de(v), true);
  if (!dir) return fallar(falla("no se encuentra " + ruta));
  auto it = dir->hijos.find(minusculas(nombre_de(v)));
  if (it == dir->hijos.end()) return fallar(falla("no se encuentra " + ruta));
  // Only folders are turned away, so a link is removed here as well, leaving its target alone.
  if (it->second->clase == ClaseEntrada::Carpeta) return fallar(falla("es una carpeta: " + ruta));
  if (it->second->en_uso) return fallar(falla("el archivo está en uso: " + ruta));
  dir->hijos.erase(it);
  return {};
}

Hecho PrimitivasMemoria::borrar_carpeta_vacia(const std::string& ruta) {
  std::lock_guard l(d_.candado());
  const std::string v = vol(ruta);
  auto* dir = d_.buscar_del_programa(padre_de(v), true);
  if (!dir) return fallar(falla("no se encuentra " + ruta));
  auto it = dir->hijos.find(minusculas(nombre_de(v)));
  if (it == dir->hijos.end()) return fallar(falla("no se encuentra " + ruta));
  if (it->second->clase != ClaseEntrada::Carpeta) return fallar(falla("no es una carpeta: " + ruta));
  if (!it->second->hijos.empty()) return fallar(falla("la carpeta no está vacía: " + ruta));
  dir->hijos.erase(it);
  return {};
}

Hecho PrimitivasMemoria::renombrar(const std::string& carpeta, const std::string& desde, const std::string& hacia) {
  std::lock_guard l(d_.candado());
  auto* dir = d_.buscar_del_programa(vol(carpeta), true);
  if (!dir || dir->clase != ClaseEntrada::Carpeta) return fallar(falla("no se encuentra la carpeta " + carpeta));
  // These are bare names that do not go through vol, so the same stripping is repeated here for
  // both.
  const std::string h = sin_prefijo_ ? sin_puntos_finales(hacia) : hacia;
  auto it = dir->hijos.find(minusculas(sin_prefijo_ ? sin_puntos_finales(desde) : desde));
  if (it == dir->hijos.end()) return fallar(falla("no se encuentra " + desde));
  if (it->second->en_uso) return fallar(falla("el archivo está en uso: " + desde));
  auto otro = dir->hijos.find(minusculas(h));
  // Finding the item itself is allowed, which lets "docs" become "Docs" although both share one
  // key.
  if (otro != dir->hijos.end() && otro != it) return fallar(falla("ya existe " + hacia));
  auto item = std::move(it->second);
  dir->hijos.erase(it);
  item->nombre = h;
  dir->hijos[minusculas(h)] = std::move(item);
  return {};
}

Resultado<std::string> PrimitivasMemoria::leer(const std::string& ruta, std::uint64_t desde,
                                               std::optional<std::uint64_t> largo) const {
  std::lock_guard l(d_.candado());
  auto* i = d_.buscar_del_programa(vol(ruta), true);  // opening a file link reads its target, as Windows does
  if (!i || i->clase != ClaseEntrada::Archivo) return fallar(falla("no se encuentra el archivo " + ruta));
  // Without this check a placeholder would read as an empty file, since datos is empty while its
  // reported size is not.
  if (i->hechos.es_marcador && !i->hechos.con_contenido)
    return fallar(falla("el contenido de " + ruta + " está en el servicio"));
  const std::uint64_t tam = i->datos.size();
  const std::uint64_t n = largo.value_or(tam > desde ? tam - desde : 0);
  // desde is tested first so that the unsigned subtraction cannot wrap. With 10 bytes, desde 4 and
  // largo 7 fail because only 6 remain, while desde 10 without largo gives an empty string.
  if (desde > tam || n > tam - desde) return fallar(falla("el archivo termina antes de lo pedido"));
  return i->datos.substr(static_cast<std::size_t>(desde), static_cast<std::size_t>(n));
}

}  // namespace tovix::simulacion
