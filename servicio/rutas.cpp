// The development service's routes: parsing the request target and the
// table that sends each API path to its handler.

#include "servicio/estado.h"

namespace tovix::dev {

namespace {

// analizar splits a request target into raw path, query and decoded segments, and procesar uses
// the segments to pick a handler from tabla. Paths under "almacen" leave early, before the JSON
// and session steps. Under "v1" the body is parsed and, except on the sign-in paths, the bearer
// token is resolved to a Persona before the handler runs. Session handlers run with m held; the
// sign-in ones run without it because they lock it themselves.
int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Percent-decoding of one path segment ("+" stays "+").
std::optional<std::string> decodificar(std::string_view s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      r += s[i];
      continue;
    }
    // Both digits must be present: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41" goes on
    // to give 4 * 16 + 1 = 65, the letter A.
    if (i + 2 >= s.size()) return std::nullopt;
    int a = valor_hex(s[i + 1]), b = valor_hex(s[i + 2]);
    if (a < 0 || b < 0) return std::nullopt;
    r += static_cast<char>(a * 16 + b);
    i += 2;
  }
  return r;
}

std::string codificar(std::string_view s) {
  static const char* cifras = "0123456789ABCDEF";
  std::string r;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    // isalnum is undefined for negative values, hence the unsigned copy. The limit of 128 keeps a
    // locale from passing high bytes as letters, so the UTF-8 byte 0xC3 becomes "%C3".
    if (std::isalnum(u) != 0 && u < 128) {
      r += c;
    } else if (c == '-' || c == '_' || c == '.' || c == '~') {
      r += c;
    } else {
      r += '%';
      r += cifras[u >> 4];
      r += cifras[u & 15];
    }
  }
  // "." and ".." are valid ids but not valid path segments as they stand.
  if (r == ".") return "%2E";
  if (r == "..") return "%2E%2E";
  return r;
}

json error(const std::string& codigo) { return json{{"error", codigo}}; }

// The order matters: contains must come before the const operator[], which may not be used with an
// absent key. A null body fails the first test, so handlers using this check can refuse non-JSON
// input as an ordinary data error.
bool es_texto(const json& j, const char* m) { return j.is_object() && j.contains(m) && j[m].is_string(); }

Salida con_json(int estado, const json& j) {
  Salida s;
  s.estado = estado;
  s.cuerpo = j.dump();
  return s;
}

Salida con_error(int estado, const std::string& codigo) { return con_json(estado, error(codigo)); }

Salida con_texto(int estado, std::string texto) {
  Salida s;
  s.estado = estado;
  s.cuerpo = std::move(texto);
  s.tipo = "text/plain";
  return s;
}

// Segments are split before they are decoded, so an escaped slash stays inside its segment:
// "/v1/carpetas/a%2Fb?x=1" gives "v1", "carpetas" and "a/b", with "x=1" as the query.
Ruta analizar(const std::string& target) {
  Ruta r;
  auto q = target.find('?');
  r.camino = target.substr(0, q);
  if (q != std::string::npos) r.consulta = target.substr(q + 1);
  if (r.camino.empty() || r.camino[0] != '/') {
    r.valida = false;
    return r;
  }
  std::size_t i = 1;
  while (true) {
    auto j = r.camino.find('/', i);
    auto seg = decodificar(std::string_view(r.camino).substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (!seg) r.valida = false;
    // A bad escape still adds an empty segment, so later segments keep their positions. A trailing
    // slash adds one too: "/v1/" gives "v1" and "".
    r.partes.push_back(seg.value_or(""));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return r;
}

std::map<std::string, std::string> parametros(const std::string& consulta) {
  std::map<std::string, std::string> m;
  std::size_t i = 0;
  // i may equal the size after a final "&"; that last pass sees an empty pair, stores nothing and
  // breaks.
  while (i <= consulta.size() && !consulta.empty()) {
    auto j = consulta.find('&', i);
    std::string par = consulta.substr(i, j == std::string::npos ? std::string::npos : j - i);
    auto k = par.find('=');
    // Pairs without "=" are skipped and a repeated name keeps its last value. Only the value is
    // decoded, and one with a bad escape is stored as empty.
    if (k != std::string::npos) m[par.substr(0, k)] = decodificar(par.substr(k + 1)).value_or("");
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return m;
}

namespace {

using Manejador = Salida (*)(Servicio::Estado& e, const Llamada& l);

// One API route: its method and the segments after "v1", where "*" takes any
// segment. Routes without a session answer before the session is checked.
struct Entrada {
  const char* metodo;
  std::vector<std::string_view> camino;
  bool con_sesion;
  Manejador manejar;
};

// Built on the first call and kept for the life of the program, so procesar can hold pointers to
// its entries. Handlers index the full path, where p[0] is "v1": in "/v1/subidas/7/partes/3" the
// upload is p[2] and the part p[4].
const std::vector<Entrada>& tabla() {
  static const std::vector<Entrada> t = {
      {"POST", {"sesiones"}, false, [](Servicio::Estado& e, const Llamada& l) { return e.entrar(l.cuerpo); }},
      {"POST",
       {"sesiones", "mfa"},
       false,
       [](Servicio::Estado& e, const Llamada& l) { return e.confirmar_mfa(l.cuerpo); }},
      {"GET",
       {"yo"},
       true,
       [](Servicio::Estado& e, const Llamada& l) { return con_json(200, e.cuenta(*l.yo, std::nullopt)); }},
      {"GET",
       {"carpetas", "*"},
       true,
       [](Servicio::Estado& e, const Llamada& l) { return e.ver_carpeta(*l.yo, l.p[2]); }},
      {"PATCH",
       {"carpetas", "*"},
       true,
       [](Servicio::Estado& e, const Llamada& l) { return e.renombrar_api(*l.yo, true, l.p[2], l.cuerpo); }},
      {"PATCH",
       {"archivos", "*"},
       true,
       [](Servicio::Estado& e, const Llamada& l) { return e.renombrar_api(*l.yo, false, l.p[2], l.cuerpo); }},
      {"POST",
       {"carpetas", "*", "papelera"},
       true,
       [](Servicio::Estado& e, const Llamada& l) { return e.papelera_api(*l.yo, true, l.p[2]); }},
      {"POST",
       {"archivos", "*", "papelera"},
       true,
       [](Servicio::Estado& e, const Llamada& l) { return e.papelera_api(*l.yo, false, l.p[2]); }},
      {"POST",
       {"carpetas", "*", "mover"},
       true,
       [](Servicio::Estado& e, const Llamada& l) { return e.mover_api(*l.yo, true, l.p[2], l.cuerpo); }},
      {"POST",
       {"archivos", "*", "mover"},
       true,
       [](Servicio::Estado& e, const Llamada& l) { return e.mover_api(*l.yo, false, l.p[2], l.cuerpo); }},
      {"POST",
       {"descargas"},
       true,
       [](Servicio::Estado& e, const Llamada& l) { return e.pedir_descarga(*l.yo, l.cuerpo); }},
      {"POST",
       {"subidas"},
       true,
       [](Servicio::Estado& e, const Llamada& l) { return e.crear_subida(*l.yo, l.cuerpo); }},
      {"POST",
       {"subidas", "*", "partes", "*", "firmar"},
       true,
       [](Servicio::Estado& e, const Llamada& l) { return e.firmar_parte(*l.yo, l.p[2], l.p[4]); }},
      {"PUT",
       {"subidas", "*", "partes", "*"},
       true,
       [](Servicio::Estado& e, const Llamada& l) { return e.parte_api(*l.yo, l.p[2], l.p[4], l.rec); }},
      {"POST",
       {"subidas", "*", "confirmar"},
       true,
       [](Servicio::Estado& e, const Llamada& l) { return e.confirmar(*l.yo, l.p[2], l.cuerpo); }},
  };
  return t;
}

// Whether the path (segments after "v1") is the route's, whatever the method.
bool es_de(const Entrada& r, const std::vector<std::string>& p) {
  // The extra one is the leading "v1". Lengths must match exactly, which also keeps p[k + 1] in
  // range.
  if (p.size() != r.camino.size() + 1) return false;
  for (std::size_t k = 0; k < r.camino.size(); ++k)
    if (r.camino[k] != "*" && r.camino[k] != p[k + 1]) return false;
  return true;
}

}  // namespace

// A path with no route answers 404 and one with a route but another method
// 405; both only after the session check, except on the sign-in paths.
Salida Servicio::Estado::procesar(const httplib::Request& req, const Ruta& r, Receptor& rec) {
  const auto& p = r.partes;
  if (!p.empty() && p[0] == "almacen") return almacen(req, r, rec);
  if (p.empty() || p[0] != "v1") return con_texto(404, "no existe");
  if (rec.demasiado) return con_error(413, "datos");
  json cuerpo = json::parse(rec.texto, nullptr, false);
  // An absent or malformed body becomes null rather than an error here, since routes such as GET
  // need none.
  if (cuerpo.is_discarded()) cuerpo = nullptr;

  const Entrada* ruta = nullptr;
  bool del_camino = false;
  bool sin_sesion = false;
  for (const Entrada& e : tabla()) {
    if (!es_de(e, p)) continue;
    // Noted apart from the method, to tell 404 from 405: DELETE on "/v1/carpetas/x" sets this but
    // leaves ruta null.
    del_camino = true;
    sin_sesion = sin_sesion || !e.con_sesion;
    if (req.method == e.metodo) ruta = &e;
  }
  if (sin_sesion) {
    if (ruta == nullptr) return con_error(405, "metodo");
    return ruta->manejar(*this, Llamada{nullptr, p, cuerpo, rec});
  }

  // Must come before the lock below, because de_token takes m itself and would otherwise block on
  // it.
  std::optional<std::string> correo = de_token(req.get_header_value("Authorization"));
  if (!correo) return con_error(401, "sesion");
  // Held until the handler returns, which keeps yo valid throughout the call.
  std::lock_guard<std::mutex> l(m);
  const Persona* yo = persona(*correo);
  if (yo == nullptr) return con_error(401, "sesion");
  if (!del_camino) return con_error(404, "ruta");
  if (ruta == nullptr) return con_error(405, "metodo");
  return ruta->manejar(*this, Llamada{yo, p, cuerpo, rec});
}

}  // namespace tovix::dev
