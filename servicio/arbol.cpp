// The development service's tree: folders and files, roles, seeding, the
// tree's API routes and what tests read back.
#include <ctime>

#include "servicio/estado.h"

namespace tovix::dev {

// Paths are cut at '/', so a name holding one could never be found again by buscar_ruta. Only
// renombrar_api asks here: agregar and the seeding helpers take names unchecked.
bool nombre_valido(const std::string& n) {
  if (n.empty() || n == "." || n == "..") return false;
  // The search for NUL covers the string's whole length, so one that arrives inside a JSON string
  // is caught too.
  return n.find('/') == std::string::npos && n.find('\\') == std::string::npos && n.find('\0') == std::string::npos;
}

// One counter serves both prefixes: if it stands at 5, a folder takes "c5" and the next file "a6".
// Like the other Estado methods here it takes no lock; the caller must already hold m.
std::string Servicio::Estado::id_nuevo(const char* prefijo) { return prefijo + std::to_string(siguiente_id++); }

// Gives a UTC date in milliseconds, strictly later than the last one it gave. The clock is
// op.reloj when set, else the system's.
std::string Servicio::Estado::fecha_nueva() {
  auto t = op.reloj ? op.reloj() : std::chrono::system_clock::now();
  std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // Two changes in the same millisecond, or a clock set back, still get rising dates: with the
  // last at 1000 and the clock at 1000 or 990, this gives 1001.
  ms = std::max(ms, ultima_fecha_ms + 1);
  ultima_fecha_ms = ms;
  // The seconds go through gmtime_r and the remainder is printed apart: 1500 ms gives
  // 1970-01-01T00:00:01.500Z.
  std::time_t s = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

// Hands out a pointer into the map itself, so writes through it change the tree. It's nullptr for
// an unknown id and must not be used after quitar has erased the node.
Nodo* Servicio::Estado::nodo(const std::string& id) {
  auto it = nodos.find(id);
  return it == nodos.end() ? nullptr : &it->second;
}

// Climbs the padre links to the node that has none, which is what marks a root. Empty when a link
// in the chain leads to no node.
std::string Servicio::Estado::raiz_de(const std::string& id) {
  std::string actual = id;
  // Bounds the climb, so a loop of parents ends with an empty result instead of hanging.
  for (int guarda = 0; guarda < 100000; ++guarda) {
    Nodo* x = nodo(actual);
    if (x == nullptr) return {};
    if (x->padre.empty()) return actual;
    actual = x->padre;
  }
  return {};
}

// The person's role for an item, or nothing when the item is out of reach.
std::optional<std::string> Servicio::Estado::rol_para(const Persona& yo, const std::string& id) {
  std::string raiz = raiz_de(id);
  // Only roots registered by agregar_empresa are in this map; an item under any other root is out
  // of reach for everyone.
  auto e = empresa_de_raiz.find(raiz);
  if (e == empresa_de_raiz.end()) return std::nullopt;
  auto base = rol_en_empresa(yo, e->second);
  if (!base) return std::nullopt;
  std::string actual = id;
  // The nearest folder with a role of its own wins, starting at the item itself, and replaces the
  // company's role whether it grants more or less. An editor of the company reading a file inside
  // a folder marked "lector" gets "lector".
  while (!actual.empty()) {
    Nodo* x = nodo(actual);
    if (x == nullptr) break;
    // A role on a file is ignored; just folders set one for what they hold.
    if (x->carpeta && !x->rol.empty()) return x->rol;
    actual = x->padre;
  }
  return base;
}

// Having no role at all counts as read-only. Any role other than "lector" may write.
bool Servicio::Estado::solo_lectura(const Persona& yo, const std::string& id) {
  auto r = rol_para(yo, id);
  return !r || *r == "lector";
}

// Finds a child of padre whose name clashes once both pass through minusculas_ascii. Files and
// folders share the same names, so a file can block a folder. The id in salvo is skipped, which
// lets an item be renamed to another casing of its own name.
Nodo* Servicio::Estado::hermano(const std::string& padre, const std::string& nombre, const std::string& salvo) {
  Nodo* p = nodo(padre);
  if (p == nullptr) return nullptr;
  std::string buscado = minusculas_ascii(nombre);
  for (const std::string& h : p->hijos) {
    Nodo* x = nodo(h);
    if (x != nullptr && h != salvo && minusculas_ascii(x->nombre) == buscado) return x;
  }
  return nullptr;
}

// Every new node but a company's root is made here. Returns its id, or an empty string when the
// parent is missing or is a file, or when the id is taken. It doesn't look for siblings of the
// same name: callers that care ask hermano first.
std::string Servicio::Estado::agregar(const std::string& padre, const std::string& nombre, bool carpeta, Contenido c,
                                      std::string tipo, std::optional<std::string> id, std::string fecha) {
  Nodo* p = nodo(padre);
  if (p == nullptr || !p->carpeta) return {};
  std::string nuevo = id ? *id : id_nuevo(carpeta ? "c" : "a");
  // Checked before anything is linked, so a refused id leaves the tree as it was. A generated id
  // can clash as well, if a seed already used that text.
  if (nodos.count(nuevo) != 0) return {};
  Nodo x;
  x.id = nuevo;
  x.nombre = nombre;
  x.padre = padre;
  x.carpeta = carpeta;
  // For a folder, the content, type and date passed in are dropped.
  if (!carpeta) {
    x.contenido = std::move(c);
    x.tipo = std::move(tipo);
    // A date given by the caller is stored as it stands and doesn't move the counter behind
    // fecha_nueva.
    x.actualizado = fecha.empty() ? fecha_nueva() : fecha;
  }
  // The link is kept on both sides, the parent's hijos and the child's padre; every change to the
  // tree must update the two together.
  p->hijos.insert(nuevo);
  nodos.emplace(nuevo, std::move(x));
  return nuevo;
}

// Removes an item and all below it, children first. An unknown id does nothing. Roots aren't
// refused here, so callers check for them.
void Servicio::Estado::quitar(const std::string& id) {
  Nodo* x = nodo(id);
  if (x == nullptr) return;
  // Works on a copy because each nested call erases its own id from x->hijos, which would break a
  // loop running over that set.
  std::vector<std::string> hijos(x->hijos.begin(), x->hijos.end());
  for (const auto& h : hijos) quitar(h);
  if (Nodo* p = nodo(x->padre)) p->hijos.erase(id);
  nodos.erase(id);
}

// An item counts as being inside itself, so a single call covers both moving a folder into itself
// and into one of its descendants. The climb has no step limit and relies on the tree having no
// loops.
bool Servicio::Estado::dentro_de(const std::string& id, const std::string& ancestro) {
  std::string actual = id;
  while (!actual.empty()) {
    if (actual == ancestro) return true;
    Nodo* x = nodo(actual);
    if (x == nullptr) return false;
    actual = x->padre;
  }
  return false;
}

// Relinks without checking: both ids must exist, destino must be a folder and must not lie inside
// id. mover and mover_api make sure of that first. The item keeps its id and date.
void Servicio::Estado::mover_nodo(const std::string& id, const std::string& destino) {
  Nodo* x = nodo(id);
  // Must come before padre is overwritten, since that field is the way to the old parent.
  if (Nodo* p = nodo(x->padre)) p->hijos.erase(id);
  x->padre = destino;
  nodo(destino)->hijos.insert(id);
}

// Adds a company or replaces its data. If the root node already exists it's kept with its content
// and its old name, so seeding twice doesn't empty the tree.
std::string Servicio::Estado::agregar_empresa(const Empresa& e) {
  empresas[e.id] = e;
  if (nodo(e.carpeta_raiz_id) == nullptr) {
    Nodo raiz;
    raiz.id = e.carpeta_raiz_id;
    raiz.nombre = e.nombre;
    raiz.carpeta = true;
    nodos.emplace(raiz.id, std::move(raiz));
  }
  // rol_para goes from root to company through this entry; without it nobody could reach the tree.
  empresa_de_raiz[e.carpeta_raiz_id] = e.id;
  return e.carpeta_raiz_id;
}

// Builds a copy that callers may keep after the lock is released. rol is the item's own, not the
// one rol_para works out, and folders leave size, type and date at their defaults.
Elemento Servicio::Estado::elemento_de(const Nodo& x) const {
  Elemento e;
  e.id = x.id;
  e.nombre = x.nombre;
  e.padre = x.padre;
  e.es_carpeta = x.carpeta;
  e.rol = x.rol;
  if (!x.carpeta) {
    e.tamano = x.contenido.tamano();
    e.tipo = x.tipo;
    e.actualizado_en = x.actualizado;
  }
  return e;
}

// Folders come first, then names in byte order: "Zeta" goes before "alfa", and a name starting
// with "Ñ" in UTF-8 after both. The pointers go into the tree, so use them while m is held.
std::vector<const Nodo*> Servicio::Estado::hijos_ordenados(const Nodo& c) {
  std::vector<const Nodo*> v;
  for (const auto& h : c.hijos)
    if (Nodo* x = nodo(h)) v.push_back(x);
  std::sort(v.begin(), v.end(), [](const Nodo* a, const Nodo* b) {
    if (a->carpeta != b->carpeta) return a->carpeta;
    return a->nombre < b->nombre;
  });
  return v;
}

// Walks the path one name at a time, matching case exactly. For "Fotos/x.jpg", j is 5 and i
// becomes 6; then no slash is left and i becomes 11, the size. A file in the middle of the path
// has no children, so the result is nullptr.
Nodo* Servicio::Estado::buscar_ruta(const std::string& raiz, const std::string& ruta) {
  Nodo* actual = nodo(raiz);
  std::size_t i = 0;
  while (actual != nullptr && i < ruta.size()) {
    auto j = ruta.find('/', i);
    std::string nombre = ruta.substr(i, j == std::string::npos ? std::string::npos : j - i);
    i = j == std::string::npos ? ruta.size() : j + 1;
    // Empty pieces are skipped: "/Fotos//x" is the same as "Fotos/x", and an empty path gives the
    // root.
    if (nombre.empty()) continue;
    Nodo* siguiente = nullptr;
    for (const auto& h : actual->hijos) {
      Nodo* x = nodo(h);
      if (x != nullptr && x->nombre == nombre) siguiente = x;
    }
    actual = siguiente;
  }
  return actual;
}

// Goes down the path reusing the folders that exist and adding those that don't, and returns the
// last one's id. If a step fails the result is empty, but folders already added stay.
std::string Servicio::Estado::crear_carpetas(const std::string& raiz, const std::string& ruta) {
  Nodo* actual = nodo(raiz);
  if (actual == nullptr) return {};
  std::string id = raiz;
  std::size_t i = 0;
  while (i < ruta.size()) {
    auto j = ruta.find('/', i);
    std::string nombre = ruta.substr(i, j == std::string::npos ? std::string::npos : j - i);
    i = j == std::string::npos ? ruta.size() : j + 1;
    if (nombre.empty()) continue;
    Nodo* hallado = nullptr;
    // nodo(id) can't be null here: id is either the root checked above or a folder just found or
    // added.
    for (const auto& h : nodo(id)->hijos) {
      Nodo* x = nodo(h);
      if (x != nullptr && x->carpeta && x->nombre == nombre) hallado = x;
    }
    id = hallado != nullptr ? hallado->id : agregar(id, nombre, true, {}, {}, std::nullopt);
    if (id.empty()) return {};
  }
  return id;
}

// A missing id, a file's id and a folder out of reach all get the same 404. The role in the reply
// is the effective one for this person, inherited or not.
Salida Servicio::Estado::ver_carpeta(const Persona& yo, const std::string& id) {
  Nodo* c = nodo(id);
  auto rol = rol_para(yo, id);
  if (c == nullptr || !c->carpeta || !rol) return con_error(404, "noExiste");
  json carpetas = json::array(), archivos = json::array();
  for (const Nodo* x : hijos_ordenados(*c)) {
    if (x->carpeta)
      carpetas.push_back({{"id", x->id}, {"nombre", x->nombre}});
    else
      archivos.push_back({{"id", x->id},
                          {"nombre", x->nombre},
                          {"tamanoBytes", x->contenido.tamano()},
                          {"tipo", x->tipo},
                          {"actualizadoEn", x->actualizado}});
  }
  return con_json(200, json{{"id", c->id}, {"rol", *rol}, {"carpetas", carpetas}, {"archivos", archivos}});
}

// The item named by an API path, when the person can reach it.
Nodo* Servicio::Estado::item(const Persona& yo, bool carpeta, const std::string& id) {
  Nodo* x = nodo(id);
  // An id of the other kind counts as missing, so a file's id on a folder route ends in a 404.
  if (x == nullptr || x->carpeta != carpeta || !rol_para(yo, id)) return nullptr;
  return x;
}

// The checks run from the request to the tree: body, item, name, permission, clash. The first that
// fails decides the status, so a bad name answers 400 even where the person couldn't write.
Salida Servicio::Estado::renombrar_api(const Persona& yo, bool carpeta, const std::string& id, const json& c) {
  if (!es_texto(c, "nombre")) return con_error(400, "datos");
  Nodo* x = item(yo, carpeta, id);
  if (x == nullptr) return con_error(404, "noExiste");
  std::string nombre = c["nombre"];
  if (!nombre_valido(nombre)) return con_error(400, "nombre");
  // Roots can't be renamed. Both the parent and the item must be writable, because a folder's own
  // role may differ from its parent's: an "editor" folder inside a "lector" one is still refused.
  if (x->padre.empty() || solo_lectura(yo, x->padre) || solo_lectura(yo, id)) return con_error(403, "permiso");
  if (hermano(x->padre, nombre, id) != nullptr) return con_error(409, "existe");
  x->nombre = nombre;
  return con_json(200, json::object());
}

Salida Servicio::Estado::papelera_api(const Persona& yo, bool carpeta, const std::string& id) {
  Nodo* x = item(yo, carpeta, id);
  if (x == nullptr) return con_error(404, "noExiste");
  if (x->padre.empty() || solo_lectura(yo, x->padre) || solo_lectura(yo, id)) return con_error(403, "permiso");
  // Notes the ids of the whole subtree before quitar erases the nodes; afterwards there would be
  // no hijos left to follow. This is how en_papelera can answer for files inside a deleted folder.
  std::vector<std::string> pila{id};
  while (!pila.empty()) {
    std::string a = pila.back();
    pila.pop_back();
    papelera.insert(a);
    if (Nodo* y = nodo(a)) pila.insert(pila.end(), y->hijos.begin(), y->hijos.end());
  }
  quitar(id);
  return con_json(200, json::object());
}

// Moves an item within its own company's tree. The two 404s differ in their code: "noExiste" is
// for the item, "destino" for the target folder.
Salida Servicio::Estado::mover_api(const Persona& yo, bool carpeta, const std::string& id, const json& c) {
  if (!es_texto(c, "destinoId")) return con_error(400, "datos");
  Nodo* x = item(yo, carpeta, id);
  if (x == nullptr) return con_error(404, "noExiste");
  std::string destino = c["destinoId"];
  Nodo* d = item(yo, true, destino);
  if (d == nullptr) return con_error(404, "destino");
  if (x->padre.empty()) return con_error(403, "permiso");
  // Different roots mean different trees, and moving between them isn't allowed.
  if (raiz_de(destino) != raiz_de(id)) return con_error(400, "destino");
  // Without this a folder could end up below itself, cut off from the root, and climbs such as
  // dentro_de would never end.
  if (carpeta && dentro_de(destino, id)) return con_error(400, "ciclo");
  if (solo_lectura(yo, x->padre) || solo_lectura(yo, id) || solo_lectura(yo, destino)) return con_error(403, "permiso");
  // Must come before the clash check: when the item already is in destino, hermano would find the
  // item itself and answer 409.
  if (x->padre == destino) return con_json(200, json::object());
  if (hermano(destino, x->nombre) != nullptr) return con_error(409, "existe");
  mover_nodo(id, destino);
  return con_json(200, json::object());
}

// -- seeding

nlohmann::json Servicio::muestra() {
  auto texto = [](const char* nombre, const char* tipo, const char* t) {
    return nlohmann::json{{"nombre", nombre}, {"tipo", tipo}, {"texto", t}};
  };
  // Carries just a size and a seed; sembrar_arbol turns them into a generated pattern, so large
  // samples take no room here.
  auto generado = [](const char* nombre, const char* tipo, std::uint64_t tamano, std::uint64_t semilla) {
    return nlohmann::json{{"nombre", nombre}, {"tipo", tipo}, {"tamano", tamano}, {"semilla", semilla}};
  };
  // The braces decide the JSON type: nlohmann reads a list made up of pairs that start with a
  // string as an object, and any other list as an array. Take care with their depth when adding
  // entries.
  nlohmann::json arbol = {
      {"carpetas",
       {
           {{"nombre", "Año 2026"},
            {"carpetas",
             {{{"nombre", "Fotos"}, {"archivos", {generado("Playa de Güemes.jpg", "image/jpeg", 300 * 1024, 11)}}}}},
            {"archivos",
             {texto("Informe ñandú.pdf", "application/pdf", "%PDF-1.4\n% informe de prueba\n"),
              texto("Presupuesto.csv", "text/csv", "concepto;importe\nAlquiler;1200\nLuz;85,50\n")}}},
           {{"nombre", "Proyectos"},
            {"carpetas",
             {{{"nombre", "Cliente Ñu"},
               {"carpetas",
                {{{"nombre", "Planos"},
                  {"archivos", {generado("plano-01.pdf", "application/pdf", 64 * 1024, 21)}}}}}}}}},
           {{"nombre", "Vacía"}},
           {{"nombre", "Solo lectura"},
            {"rol", "lector"},
            {"archivos", {texto("Normas.txt", "text/plain", "No se puede cambiar nada aquí.\n")}}},
       }},
      {"archivos",
       {texto("Léeme.txt", "text/plain", "Carpeta de ejemplo del servicio de desarrollo.\n"),
        texto("vacío.txt", "text/plain", ""), texto("日本語メモ.txt", "text/plain", "こんにちは\n"),
        generado("Presentación grande.pptx",
                 "application/vnd.openxmlformats-officedocument.presentationml.presentation", 5ull << 20, 7)}}};
  return nlohmann::json{
      {"empresas", {{{"id", "empresa-1"}, {"nombre", "Ejemplo S.A."}, {"carpetaRaizId", RAIZ}, {"arbol", arbol}}}}};
}

namespace {

// Seeds one folder's content; throws nlohmann's errors on a bad shape.
void sembrar_arbol(Servicio::Estado& e, const std::string& carpeta, const nlohmann::json& arbol);

}  // namespace

// Returns an empty string on success, else the reason. Nothing is undone on failure: what was
// added before the error stays. Seeding the same tree again adds a second copy of items without a
// fixed id, and fails on those with one.
std::string Servicio::sembrar(const nlohmann::json& datos) {
  try {
    // Held for the whole seeding, so no request sees half a tree. Code below must call Estado's
    // methods, not Servicio's public ones, which would lock the same mutex again.
    std::lock_guard<std::mutex> l(e_->m);
    if (!datos.is_object()) return "los datos no son un objeto";
    for (const auto& je : datos.value("empresas", nlohmann::json::array())) {
      Empresa emp{je.at("id").get<std::string>(), je.at("nombre").get<std::string>(),
                  je.at("carpetaRaizId").get<std::string>()};
      auto previa = e_->empresas.find(emp.id);
      // A company can't change its root by seeding; agregar_empresa would register the new root
      // and leave the old one still linked to it.
      if (previa != e_->empresas.end() && previa->second.carpeta_raiz_id != emp.carpeta_raiz_id)
        return "la empresa " + emp.id + " ya tiene otra carpeta raíz";
      e_->agregar_empresa(emp);
      if (je.contains("arbol")) sembrar_arbol(*e_, emp.carpeta_raiz_id, je["arbol"]);
    }
    for (const auto& jp : datos.value("personas", nlohmann::json::array())) {
      Persona x;
      x.id = jp.at("id").get<std::string>();
      x.nombre = jp.at("nombre").get<std::string>();
      x.correo = jp.at("correo").get<std::string>();
      x.clave = jp.at("clave").get<std::string>();
      x.codigos_mfa = jp.value("codigosMfa", std::vector<std::string>{});
      // A person's company without a role gets "editor". Whether the company exists isn't checked
      // here.
      for (const auto& m : jp.value("empresas", nlohmann::json::array()))
        x.empresas.emplace_back(m.at("id").get<std::string>(), m.value("rol", std::string("editor")));
      e_->agregar_persona(x);
    }
    return {};
  } catch (const std::exception& ex) {
    return ex.what();
  }
}

namespace {

void sembrar_arbol(Servicio::Estado& e, const std::string& carpeta, const nlohmann::json& arbol) {
  for (const auto& jc : arbol.value("carpetas", nlohmann::json::array())) {
    std::string nombre = jc.at("nombre").get<std::string>();
    std::optional<std::string> id;
    if (jc.contains("id")) id = jc["id"].get<std::string>();
    std::string nueva = e.agregar(carpeta, nombre, true, {}, {}, id);
    if (nueva.empty()) throw std::runtime_error("no se pudo crear la carpeta " + nombre);
    // agregar takes no role, so it's set on the node afterwards.
    if (jc.contains("rol")) e.nodos[nueva].rol = jc["rol"].get<std::string>();
    // A folder's entry has the same "carpetas" and "archivos" keys as the top of the tree, so it's
    // passed on as a tree itself.
    sembrar_arbol(e, nueva, jc);
  }
  for (const auto& ja : arbol.value("archivos", nlohmann::json::array())) {
    std::string nombre = ja.at("nombre").get<std::string>();
    std::optional<std::string> id;
    if (ja.contains("id")) id = ja["id"].get<std::string>();
    Contenido c;
    // "texto" wins over "tamano"; with neither, the file is empty.
    if (ja.contains("texto"))
      c = Contenido::de_bytes(ja["texto"].get<std::string>());
    else if (ja.contains("tamano"))
      c = Contenido::de_patron(ja["tamano"].get<std::uint64_t>(), ja.value("semilla", std::uint64_t{1}));
    std::string nuevo =
        e.agregar(carpeta, nombre, false, std::move(c), ja.value("tipo", std::string("application/octet-stream")), id,
                  ja.value("actualizadoEn", std::string()));
    if (nuevo.empty()) throw std::runtime_error("no se pudo crear el archivo " + nombre);
  }
}

}  // namespace

void Servicio::agregar_empresa(const Empresa& empresa) {
  std::lock_guard<std::mutex> l(e_->m);
  e_->agregar_empresa(empresa);
}

std::string Servicio::agregar_carpeta(const std::string& padre_id, const std::string& nombre,
                                      std::optional<std::string> id) {
  std::lock_guard<std::mutex> l(e_->m);
  return e_->agregar(padre_id, nombre, true, {}, {}, std::move(id));
}

std::string Servicio::agregar_archivo(const std::string& padre_id, const std::string& nombre, Contenido contenido,
                                      std::string tipo, std::optional<std::string> id) {
  std::lock_guard<std::mutex> l(e_->m);
  return e_->agregar(padre_id, nombre, false, std::move(contenido), std::move(tipo), std::move(id));
}

std::string Servicio::crear_carpetas(const std::string& ruta) {
  std::lock_guard<std::mutex> l(e_->m);
  return e_->crear_carpetas(RAIZ, ruta);
}

// Creates the file or, if one has that exact name, replaces its content and type and keeps its id.
// Missing folders are added on the way: "a/b.txt" is cut at 1 into folder "a" and name "b.txt".
// Empty when the path has no file name or a folder has that name.
std::string Servicio::poner_archivo(const std::string& ruta, Contenido contenido, std::string tipo) {
  std::lock_guard<std::mutex> l(e_->m);
  auto corte = ruta.rfind('/');
  std::string carpeta = corte == std::string::npos ? RAIZ : e_->crear_carpetas(RAIZ, ruta.substr(0, corte));
  std::string nombre = corte == std::string::npos ? ruta : ruta.substr(corte + 1);
  if (carpeta.empty() || nombre.empty()) return {};
  for (const auto& h : e_->nodo(carpeta)->hijos) {
    Nodo* x = e_->nodo(h);
    if (x != nullptr && x->nombre == nombre) {
      if (x->carpeta) return {};
      x->contenido = std::move(contenido);
      x->tipo = std::move(tipo);
      x->actualizado = e_->fecha_nueva();
      return x->id;
    }
  }
  return e_->agregar(carpeta, nombre, false, std::move(contenido), std::move(tipo), std::nullopt);
}

// Stamps a new date as an upload would; cambiar_fecha sets one by hand.
bool Servicio::cambiar_contenido(const std::string& id, Contenido contenido) {
  std::lock_guard<std::mutex> l(e_->m);
  Nodo* x = e_->nodo(id);
  if (x == nullptr || x->carpeta) return false;
  x->contenido = std::move(contenido);
  x->actualizado = e_->fecha_nueva();
  return true;
}

// The text is stored without checking its format, and later dates from fecha_nueva take no account
// of it.
bool Servicio::cambiar_fecha(const std::string& id, const std::string& actualizado_en) {
  std::lock_guard<std::mutex> l(e_->m);
  Nodo* x = e_->nodo(id);
  if (x == nullptr || x->carpeta) return false;
  x->actualizado = actualizado_en;
  return true;
}

// Unlike renombrar_api, looks at no role, name rule or sibling, so it can set up states the API
// would refuse.
bool Servicio::renombrar(const std::string& id, const std::string& nombre) {
  std::lock_guard<std::mutex> l(e_->m);
  Nodo* x = e_->nodo(id);
  if (x == nullptr) return false;
  x->nombre = nombre;
  return true;
}

// Refuses only what would break the tree: unknown ids, a file as target, a root, or a loop. Roles,
// equal names and different companies are let through.
bool Servicio::mover(const std::string& id, const std::string& destino_id) {
  std::lock_guard<std::mutex> l(e_->m);
  Nodo* x = e_->nodo(id);
  Nodo* d = e_->nodo(destino_id);
  if (x == nullptr || d == nullptr || !d->carpeta || x->padre.empty() || e_->dentro_de(destino_id, id)) return false;
  e_->mover_nodo(id, destino_id);
  return true;
}

// Removes without noting the ids in papelera, so en_papelera stays false for them, unlike after
// papelera_api.
bool Servicio::borrar(const std::string& id) {
  std::lock_guard<std::mutex> l(e_->m);
  Nodo* x = e_->nodo(id);
  if (x == nullptr || x->padre.empty()) return false;
  e_->quitar(id);
  return true;
}

// An empty role takes the folder's own away, and rol_para then goes on to the parents.
bool Servicio::poner_rol(const std::string& carpeta_id, const std::string& rol) {
  std::lock_guard<std::mutex> l(e_->m);
  Nodo* x = e_->nodo(carpeta_id);
  if (x == nullptr || !x->carpeta) return false;
  x->rol = rol;
  return true;
}

// -- reading back

std::optional<Elemento> Servicio::elemento(const std::string& id) const {
  std::lock_guard<std::mutex> l(e_->m);
  auto it = e_->nodos.find(id);
  if (it == e_->nodos.end()) return std::nullopt;
  return e_->elemento_de(it->second);
}

// Takes no lock itself: buscar_en does, and locking m twice in one thread would hang.
std::optional<Elemento> Servicio::buscar(const std::string& ruta) const { return buscar_en(RAIZ, ruta); }

std::optional<Elemento> Servicio::buscar_en(const std::string& raiz_id, const std::string& ruta) const {
  std::lock_guard<std::mutex> l(e_->m);
  Nodo* x = e_->buscar_ruta(raiz_id, ruta);
  if (x == nullptr) return std::nullopt;
  return e_->elemento_de(*x);
}

// An unknown id and a file both give an empty list, just like an empty folder.
std::vector<Elemento> Servicio::hijos(const std::string& carpeta_id) const {
  std::lock_guard<std::mutex> l(e_->m);
  std::vector<Elemento> v;
  Nodo* c = e_->nodo(carpeta_id);
  if (c == nullptr) return v;
  for (const Nodo* x : e_->hijos_ordenados(*c)) v.push_back(e_->elemento_de(*x));
  return v;
}

std::optional<Contenido> Servicio::contenido(const std::string& archivo_id) const {
  std::lock_guard<std::mutex> l(e_->m);
  Nodo* x = e_->nodo(archivo_id);
  if (x == nullptr || x->carpeta) return std::nullopt;
  return x->contenido;
}

// The root's name is left out, so for a file in the main tree the result can be passed back to
// buscar. A root or an unknown id gives an empty string.
std::string Servicio::ruta_de(const std::string& id) const {
  std::lock_guard<std::mutex> l(e_->m);
  std::vector<std::string> nombres;
  for (Nodo* x = e_->nodo(id); x != nullptr && !x->padre.empty(); x = e_->nodo(x->padre)) nombres.push_back(x->nombre);
  std::string r;
  // The names were gathered from the item upwards, so they're joined in reverse.
  for (auto it = nombres.rbegin(); it != nombres.rend(); ++it) r += (r.empty() ? "" : "/") + *it;
  return r;
}

bool Servicio::en_papelera(const std::string& id) const {
  std::lock_guard<std::mutex> l(e_->m);
  return e_->papelera.count(id) != 0;
}

}  // namespace tovix::dev
