// The development service: state, routes, request log and fault injection.
#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <variant>

#include "servicio/interno.h"

namespace tovix::dev {

using json = nlohmann::json;

namespace {

constexpr std::size_t CUERPO_EN_REGISTRO = 64 * 1024;
// Limit on the text gathered for the JSON routes. PUT bodies go to an ArmadoContenido instead and
// are not measured against it.
constexpr std::size_t CUERPO_JSON_MAXIMO = 10 * 1024 * 1024;

// -- small helpers -----------------------------------------------------------

int valor_hex(char c) {
  // Gives 0 to 15 for a hex digit of either case, and -1 for other characters, which decodificar
  // takes as a malformed escape.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of one path segment ("+" stays "+").
std::optional<std::string> decodificar(std::string_view s) {
  // Returns nothing for a truncated or non-hex escape, so callers can tell a bad segment from an
  // empty one. "a%2Fb" becomes "a/b", while "a%2" is refused because the second digit is absent.
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      r += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int a = valor_hex(s[i + 1]), b = valor_hex(s[i + 2]);
    if (a < 0 || b < 0) return std::nullopt;
    r += static_cast<char>(a * 16 + b);
    i += 2;
  }
  return r;
}

// Leaves ASCII letters, digits and - _ . ~ as they are and writes other bytes as upper-case
// escapes, so "ñ" in UTF-8 becomes "%C3%B1". The result goes into signed paths, and almacen checks
// the signature over the path exactly as received, so the client has to send this spelling
// unchanged.
std::string codificar(std::string_view s) {
  static const char* cifras = "0123456789ABCDEF";
  std::string r;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    // isalnum depends on the locale; the test against 128 keeps bytes of multi-byte characters
    // from passing as letters.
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

// Folds A to Z and nothing else. "Ñ" and "ñ" therefore stay different, both in sibling names and
// in e-mail addresses.
std::string minusculas_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A name must work as one path segment: not empty, not "." or "..", and without slashes,
// backslashes or NUL bytes. The API routes check this; the seeding methods do not call it.
bool nombre_valido(const std::string& n) {
  if (n.empty() || n == "." || n == "..") return false;
  return n.find('/') == std::string::npos && n.find('\\') == std::string::npos && n.find('\0') == std::string::npos;
}

json error(const std::string& codigo) { return json{{"error", codigo}}; }

// The is_object test has to come first, because procesar passes null for a body that is not valid
// JSON.
bool es_texto(const json& j, const char* m) { return j.is_object() && j.contains(m) && j[m].is_string(); }

// Accepts one spelling per number: no sign, no leading zero, and so no "0" either. Ten digits fit
// easily in 64 bits, which lets the range be tested after the loop: "4294967295" passes and
// "4294967296" does not.
std::optional<std::uint32_t> numero_parte(const std::string& s) {
  if (s.empty() || s.size() > 10 || s[0] == '0') return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xffffffffull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Reads the system clock and not op.reloj, so links expire in real time even when file dates come
// from a substitute clock.
std::int64_t ahora_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// -- sockets -----------------------------------------------------------------

int puerto_de(const sockaddr_storage& a) {
  // The port in host byte order, or -1 for another address family. No real port equals -1, so such
  // sockets drop out of the comparisons in por_cada_socket.
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// Calls f for every open socket of this process whose local port is `local`
// and (when remoto >= 0) whose peer port is `remoto`.
template <class F>
void por_cada_socket(int local, int remoto, F f) {
  // Lists the descriptors of this process through /proc, which ties this to Linux. Numbers are
  // gathered first and the directory is closed before f runs, so f does not act while the listing
  // is still being read.
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return;
  std::vector<int> fds;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    fds.push_back(std::atoi(e->d_name));
  }
  closedir(d);
  for (int fd : fds) {
    sockaddr_storage a{};
    socklen_t la = sizeof a;
    // getsockname fails on descriptors that are not sockets, including the directory's own, which
    // is closed by now; those are skipped here.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &la) != 0 || puerto_de(a) != local) continue;
    if (remoto >= 0) {
      sockaddr_storage b{};
      socklen_t lb = sizeof b;
      if (getpeername(fd, reinterpret_cast<sockaddr*>(&b), &lb) != 0 || puerto_de(b) != remoto) continue;
    }
    f(fd);
  }
}

// Closes the connection of a request without an answer: the worker thread
// then fails to write and drops it.
void cortar(const httplib::Request& req) {
  // Matching both ports selects the server's end of this one connection; a client in the same
  // process has the two ports the other way round. The socket is shut down but not closed, because
  // httplib still owns the descriptor and closes it itself.
  por_cada_socket(req.local_port, req.remote_port, [](int fd) { ::shutdown(fd, SHUT_RDWR); });
}

// One thread per connection: stalled requests must never keep others waiting.
class HiloPorConexion : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    // Finished threads are joined before a new one is added, which keeps the list from growing
    // with past connections. A thread sets its flag as its last step, so joining a flagged one
    // barely blocks even with the mutex held.
    std::lock_guard<std::mutex> l(m_);
    for (auto it = hilos_.begin(); it != hilos_.end();) {
      if (*it->second) {
        it->first.join();
        it = hilos_.erase(it);
      } else {
        ++it;
      }
    }
    // The flag is shared by the thread and the list entry, so it stays alive whichever of them
    // lets go of it first.
    auto hecho = std::make_shared<std::atomic<bool>>(false);
    hilos_.emplace_back(std::thread([fn = std::move(fn), hecho] {
                          fn();
                          *hecho = true;
                        }),
                        hecho);
  }
  void shutdown() override {
    std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> todos;
    {
      std::lock_guard<std::mutex> l(m_);
      // Takes the list out under the lock and joins outside it, since a join here may wait for a
      // connection to end. Each thread has to be joined before its std::thread is destroyed, or
      // the process terminates.
      todos.swap(hilos_);
    }
    for (auto& h : todos) h.first.join();
  }

 private:
  std::mutex m_;
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> hilos_;
};

// -- the tree ----------------------------------------------------------------

struct Nodo {
  // Parent and child links are stored twice, as padre here and as an entry in the parent's hijos.
  // agregar, quitar and mover_nodo change both sides together. An empty padre marks a root.
  std::string id, nombre, padre;
  bool carpeta = false;
  // These and contenido are filled in for files; folders leave them empty.
  std::string tipo, actualizado;
  Contenido contenido;
  // Role override for a folder and what lies below it. Empty means that the role is looked up
  // further towards the root, as rol_para does.
  std::string rol;
  std::set<std::string> hijos;
};

// A login that passed the password and waits for its MFA code. It is erased on success, or once
// fallos reaches op.intentos_mfa.
struct Desafio {
  std::string correo;
  std::uint32_t fallos = 0;
};

// An upload from crear_subida to confirmar. The mode is fixed at creation: one PUT fills entero,
// or numbered parts fill recibidas.
struct SubidaDev {
  std::string id, carpeta, nombre, tipo, correo;
  std::uint64_t tamano = 0;
  bool en_partes = false;
  // True when parts are sent to signed /almacen links, false when they go through the /v1 part
  // route. parte_de and almacen refuse the other way.
  bool directo = false;
  std::uint64_t tamano_parte = 0;
  std::uint32_t total = 0;
  std::optional<Contenido> entero;
  std::map<std::uint32_t, std::pair<std::string, Contenido>> recibidas;  // n -> (etag, content)
  // The record outlives its confirmation so that later calls get 409 "confirmada" and not 404.
  bool confirmada = false;
};

// The answer of a route, independent of httplib until escribir or gotear sends it. When descarga
// is set it takes the place of cuerpo as the body.
struct Salida {
  int estado = 200;
  std::string cuerpo;
  std::string tipo = "application/json";
  std::optional<Contenido> descarga;
  std::vector<std::pair<std::string, std::string>> cabeceras;
  // Tells where a success answer carries its ETag, so the SinEtag and EtagInvalido faults know
  // whether to edit the headers or the JSON body. Answers left at No pass through those faults
  // unchanged.
  enum class Etag : std::uint8_t { No, Cabecera, Json } etag = Etag::No;
};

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

// The body of a request as it is read.
struct Receptor {
  // Counts the whole body, including bytes that are not kept, so the log reports the true size of
  // large uploads.
  std::uint64_t total = 0;
  std::string primeros;
  std::string texto;  // JSON routes
  bool guardar_texto = true;
  // Once set it stays set. The piece that broke the limit is not appended, so texto may be
  // incomplete; procesar answers 413 before parsing it.
  bool demasiado = false;
  std::unique_ptr<ArmadoContenido> armado;  // PUT routes

  void agregar(const char* d, std::size_t n) {
    // Keeps at most one byte more than the log limit. The guard also keeps the subtraction below
    // from wrapping: at 65536 bytes held there is room for 1, and at 65537 nothing more is added.
    if (primeros.size() <= CUERPO_EN_REGISTRO)
      primeros.append(d, std::min(n, CUERPO_EN_REGISTRO + 1 - primeros.size()));
    total += n;
    if (armado) armado->agregar(d, n);
    if (guardar_texto) {
      if (texto.size() + n > CUERPO_JSON_MAXIMO)
        demasiado = true;
      else
        texto.append(d, n);
    }
  }
};

// valida turns false for a target without a leading slash or with a malformed escape, and atender
// answers 400 "ruta". camino stays undecoded because link signatures cover it in that form.
struct Ruta {
  std::string camino;  // raw path
  std::string consulta;
  std::vector<std::string> partes;  // decoded segments after the first "/"
  bool valida = true;
};

// Splits on "/" before decoding, so an escaped slash stays inside its segment:
// "/v1/carpetas/a%2Fb?x=1" gives the parts "v1", "carpetas" and "a/b", with consulta "x=1". A
// trailing slash adds an empty last part.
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
    r.partes.push_back(seg.value_or(""));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return r;
}

// Keys are taken as written and values are decoded, with a malformed value becoming empty. A pair
// without "=" is ignored, and a repeated key keeps its last value.
std::map<std::string, std::string> parametros(const std::string& consulta) {
  std::map<std::string, std::string> m;
  std::size_t i = 0;
  while (i <= consulta.size() && !consulta.empty()) {
    auto j = consulta.find('&', i);
    std::string par = consulta.substr(i, j == std::string::npos ? std::string::npos : j - i);
    auto k = par.find('=');
    if (k != std::string::npos) m[par.substr(0, k)] = decodificar(par.substr(k + 1)).value_or("");
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return m;
}

// A fault rule in force. pendientes is the queue that requests use up, taken from averia.acciones;
// re is set when the rule's path is a regular expression.
struct ReglaViva {
  std::uint64_t id = 0;
  Averia averia;
  std::optional<std::regex> re;
  std::deque<Accion> pendientes;
};

}  // namespace

// ---------------------------------------------------------------------------

struct Servicio::Estado {
  // The option switches of Servicio change this under m.
  Opciones op;
  std::string esquema = "http";
  Certificados certs;

  // server
  std::mutex m_srv;
  // Null means that the server is not running; parar and reanudar decide by that. arrancar and
  // parar are called with m_srv held.
  std::unique_ptr<httplib::Server> srv;
  std::thread hilo;
  std::uint16_t puerto = 0;
  bool escuchando = false;

  // stalls and delays wait here; stopping or soltar_atascos wakes them
  std::mutex ma;
  std::condition_variable ca;
  // Raised by soltar_atascos and by parar. A stalled request compares it with the value read on
  // arrival, so a release that comes before the wait begins still counts.
  std::uint64_t gen_atascos = 0;
  // Guarded by ma like gen_atascos. It stays true after parar until the next successful arrancar
  // clears it.
  bool deteniendo = false;

  // data
  mutable std::mutex m;
  // One flat map holds the trees of all companies, so an id is unique across companies and across
  // files and folders. Pointers to its nodes stay valid while other nodes are added or removed.
  std::map<std::string, Nodo> nodos;
  std::map<std::string, Empresa> empresas;
  // Maps a root folder's id to its company; rol_para uses it to find whose members may reach an
  // item.
  std::map<std::string, std::string> empresa_de_raiz;
  // persona returns pointers into this vector, which are good while m is held: agregar_persona may
  // move the elements.
  std::vector<Persona> personas;
  std::map<std::string, std::string> tokens;  // token -> e-mail (lower case)
  std::map<std::string, Desafio> desafios;
  std::map<std::string, SubidaDev> subidas;
  // Ids trashed through the API. The nodes themselves are gone from nodos by then, so nothing can
  // be restored from here.
  std::set<std::string> papelera;
  // Made once per Estado and kept across detener and reanudar, so links signed before a pause
  // still verify after it.
  std::string clave_firma = azar_hex(32);
  // The last date handed out by fecha_nueva, which never repeats or goes back.
  std::int64_t ultima_fecha_ms = 0;
  std::uint64_t siguiente_id = 1;
  std::size_t confirmadas = 0;

  // request log
  mutable std::mutex ml;
  mutable std::condition_variable cl;
  // registrar returns an index into this vector, which the request uses to add its body and status
  // later.
  std::vector<Pedido> registro;

  // faults
  std::mutex mf;
  // Searched in the order in which rules were added; the first match with actions left wins.
  std::vector<ReglaViva> reglas;
  std::uint64_t siguiente_regla = 1;

  // ---- server life

  void arrancar(std::uint16_t en_puerto) {
    if (op.https) {
      auto leer_pem = [](const std::string& pem, bool clave) -> void* {
        // The BIO reads straight from pem without copying it, so the string has to outlive the
        // BIO, as it does within this call.
        BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        void* r = clave ? static_cast<void*>(PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr))
                        : static_cast<void*>(PEM_read_bio_X509(b, nullptr, nullptr, nullptr));
        BIO_free(b);
        return r;
      };
      auto* cert = static_cast<X509*>(leer_pem(certs.cert_pem, false));
      auto* clave = static_cast<EVP_PKEY*>(leer_pem(certs.clave_pem, true));
      srv = std::make_unique<httplib::SSLServer>(cert, clave);
      // The server's SSL context holds its own references to the certificate and key, so the local
      // ones are released here.
      X509_free(cert);
      EVP_PKEY_free(clave);
    } else {
      srv = std::make_unique<httplib::Server>();
    }
    // httplib takes ownership of the queue and calls its shutdown when listening ends, which is
    // where the connection threads are joined.
    srv->new_task_queue = [] { return new HiloPorConexion(); };
    srv->set_tcp_nodelay(true);
    srv->set_keep_alive_max_count(1000);
    // Idle pooled connections stay open a while (stopping cuts them anyway).
    srv->set_keep_alive_timeout(60);
    srv->set_read_timeout(30, 0);
    srv->set_write_timeout(60, 0);
    // "." in an ECMAScript expression does not match line breaks, so this class is used to catch a
    // path with an encoded newline too. All routing is then done in procesar.
    const std::string todo = "[\\s\\S]*";
    srv->Get(todo, [this](const httplib::Request& q, httplib::Response& r) { atender(q, r, nullptr); });
    // Registering with a ContentReader makes httplib hand over the body in pieces instead of
    // buffering it, so large uploads flow through Receptor as they arrive.
    auto con_lector = [this](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& l) {
      atender(q, r, &l);
    };
    srv->Post(todo, con_lector);
    srv->Put(todo, con_lector);
    srv->Patch(todo, con_lector);
    srv->Delete(todo, con_lector);
    srv->Options(todo, [this](const httplib::Request& q, httplib::Response& r) { atender(q, r, nullptr); });
    // Port 0 asks for a free port, and the chosen one is stored in puerto for base and for signed
    // links.
    if (en_puerto == 0) {
      int p = srv->bind_to_any_port("127.0.0.1");
      escuchando = p > 0;
      puerto = static_cast<std::uint16_t>(p > 0 ? p : 0);
    } else {
      escuchando = srv->bind_to_port("127.0.0.1", en_puerto);
      // Kept even when the bind fails, so a later reanudar tries the same port again.
      puerto = en_puerto;
    }
    if (!escuchando) {
      srv.reset();
      return;
    }
    {
      // Has to happen before the listening thread starts; otherwise delayed or stalled requests of
      // the new run would be cut at once by the flag left from parar.
      std::lock_guard<std::mutex> l(ma);
      deteniendo = false;
    }
    // The thread uses a bare pointer, which holds because parar joins it before it resets srv.
    httplib::Server* s = srv.get();
    hilo = std::thread([s] { s->listen_after_bind(); });
  }

  void parar() {
    // Makes a second stop harmless, such as detener followed by the destructor.
    if (!srv) return;
    {
      // Waiting requests are woken first. Their threads are joined when the server winds down, so
      // a request left stalled here would block the join below.
      std::lock_guard<std::mutex> l(ma);
      deteniendo = true;
      ++gen_atascos;
    }
    ca.notify_all();
    srv->stop();
    // Idle keep-alive connections would otherwise hold the stop for seconds.
    por_cada_socket(puerto, -1, [](int fd) { ::shutdown(fd, SHUT_RDWR); });
    // listen_after_bind returns after its task queue has joined the connection threads, so no
    // handler is using this Estado once the join is done.
    if (hilo.joinable()) hilo.join();
    srv.reset();
    escuchando = false;
  }

  // ---- waits that stopping interrupts

  void esperar(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> l(ma);
    // The predicate looks at deteniendo alone, so soltar_atascos wakes the thread but does not
    // shorten the delay.
    ca.wait_for(l, d, [&] { return deteniendo; });
  }

  std::uint64_t generacion() {
    std::lock_guard<std::mutex> l(ma);
    return gen_atascos;
  }

  // Waits until stopping, or until soltar_atascos is called after
  // generation g was read (at the request's arrival).
  void esperar_suelta(std::uint64_t g) {
    std::unique_lock<std::mutex> l(ma);
    // Example: a request arrives at generation 3 and soltar_atascos raises it to 4 before this
    // call; 4 differs from 3, so it returns at once instead of waiting for another release.
    ca.wait(l, [&] { return deteniendo || gen_atascos != g; });
  }

  bool parando() {
    std::lock_guard<std::mutex> l(ma);
    return deteniendo;
  }

  // ---- log

  std::size_t registrar(const httplib::Request& req) {
    Pedido p;
    p.metodo = req.method;
    p.ruta = req.target;
    for (const auto& [k, v] : req.headers) {
      // httplib adds these four entries itself; they were not sent by the client.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      p.cabeceras.emplace_back(k, v);
    }
    std::lock_guard<std::mutex> l(ml);
    registro.push_back(std::move(p));
    // Wakes esperar_pedidos, which counts requests as they arrive and not as they finish.
    cl.notify_all();
    return registro.size() - 1;
  }

  void anotar_cuerpo(std::size_t i, const Receptor& r) {
    std::lock_guard<std::mutex> l(ml);
    // The log may have been emptied by borrar_pedidos while the request was in progress, so an
    // index past the end is ignored.
    if (i >= registro.size()) return;
    registro[i].tamano_cuerpo = r.total;
    // A body over the limit is left out altogether rather than logged in part; tamano_cuerpo still
    // tells its size.
    if (r.total <= CUERPO_EN_REGISTRO) registro[i].cuerpo = r.primeros;
  }

  void anotar_estado(std::size_t i, int estado) {
    std::lock_guard<std::mutex> l(ml);
    if (i < registro.size()) registro[i].estado = estado;
  }

  // ---- faults

  Accion tomar_accion(const std::string& metodo, const std::string& target) {
    std::lock_guard<std::mutex> l(mf);
    for (ReglaViva& r : reglas) {
      // A rule with no actions left stays in the list but is passed over, so a later rule can take
      // the request.
      if (r.pendientes.empty()) continue;
      if (!r.averia.metodo.empty() && r.averia.metodo != metodo) continue;
      // An expression has to match the whole target, query included, whereas a plain path needs to
      // be a prefix of it: "/v1/car" matches "/v1/carpetas/x?y".
      bool coincide = r.re ? std::regex_match(target, *r.re) : target.rfind(r.averia.ruta, 0) == 0;
      if (!coincide) continue;
      Accion a = r.pendientes.front();
      // veces counts down on the queued action: with 2, the first request leaves 1, and the second
      // reaches 0 and removes it. A value of 0 is not counted down, so that action stays at the
      // front for good.
      if (a.veces > 0 && --r.pendientes.front().veces == 0) r.pendientes.pop_front();
      return a;
    }
    return Accion::normal();
  }

  // ---- the request

  void atender(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* lector) {
    // The action is taken before the request shows in the log, so that a
    // test that saw the request logged knows which action it got.
    std::uint64_t gen = generacion();
    Accion a = tomar_accion(req.method, req.target);
    std::size_t i = registrar(req);
    Ruta ruta = analizar(req.target);

    Receptor rec;
    // PUT bodies are assembled as content and not kept as text, so the JSON limit does not apply
    // to them.
    if (req.method == "PUT") {
      std::lock_guard<std::mutex> l(m);
      rec.guardar_texto = false;
      rec.armado = std::make_unique<ArmadoContenido>(op.limite_guardado);
    }
    if (lector != nullptr) {
      (*lector)([&](const char* d, std::size_t n) {
        rec.agregar(d, n);
        // Returning true reads the body to its end even when it is too large, so the refusal comes
        // as a normal answer.
        return true;
      });
    } else {
      rec.agregar(req.body.data(), req.body.size());
    }
    // Done before delays and faults, so a stalled or cut request already shows its body in the
    // log.
    anotar_cuerpo(i, rec);

    if (a.demora.count() > 0) {
      esperar(a.demora);
      // The delay may have ended because the service is stopping; the connection is then cut and
      // the request is not processed.
      if (parando()) {
        cortar(req);
        return;
      }
    }
    switch (a.tipo) {
      // A canned answer skips procesar, so neither the token nor the data is looked at and nothing
      // in the tree changes.
      case Accion::Tipo::Responder:
        res.status = a.estado;
        for (const auto& [k, v] : a.cabeceras) res.set_header(k, v);
        res.set_content(a.cuerpo, a.tipo_contenido);
        anotar_estado(i, a.estado);
        return;
      case Accion::Tipo::CarpetaSinFin: {
        // Child ids build on the requested one: asking for "x" lists "x.h0", "x.h1" and so on, and
        // asking for "x.h0" lists "x.h0.h0". While the rule keeps matching, a client that descends
        // never reaches the bottom. None of these folders exist in nodos.
        const std::string id = ruta.partes.size() == 3 ? ruta.partes[2] : std::string("sin-fin");
        json carpetas = json::array();
        for (std::uint64_t k = 0; k < a.bytes; ++k) {
          const std::string nombre = "h" + std::to_string(k);
          carpetas.push_back(json{{"id", id + "." + nombre}, {"nombre", nombre}});
        }
        res.status = 200;
        res.set_content(json{{"id", id}, {"rol", "admin"}, {"carpetas", carpetas}, {"archivos", json::array()}}.dump(),
                        "application/json");
        anotar_estado(i, 200);
        return;
      }
      case Accion::Tipo::Atascar:
        // The request was read and logged but not processed, and its connection is cut on release.
        // Its log entry gets no status.
        esperar_suelta(gen);
        cortar(req);
        return;
      case Accion::Tipo::Cortar:
        cortar(req);
        return;
      // The remaining kinds let the request be processed and then alter the answer or the way it
      // is sent.
      default:
        break;
    }

    Salida s = ruta.valida ? procesar(req, ruta, rec) : con_error(400, "ruta");
    if (a.tipo == Accion::Tipo::SinEtag || a.tipo == Accion::Tipo::EtagInvalido) {
      bool sin = a.tipo == Accion::Tipo::SinEtag;
      if (s.etag == Salida::Etag::Cabecera) {
        std::erase_if(s.cabeceras, [](const auto& c) { return c.first == "ETag"; });
        if (!sin) s.cabeceras.emplace_back("ETag", a.cuerpo);
      } else if (s.etag == Salida::Etag::Json) {
        // The JSON form of the ETag is the whole body, so leaving it out means sending an empty
        // body.
        s.cuerpo = sin ? "" : json{{"etag", a.cuerpo}}.dump();
      }
    }
    // By now the route has run and its changes are in place; the client just never hears of them.
    // This is the case of a lost answer after a successful operation.
    if (a.tipo == Accion::Tipo::CortarDespues) {
      cortar(req);
      return;
    }
    if (a.tipo == Accion::Tipo::Gotear) {
      gotear(s, res, a.bytes, a.paso);
    } else {
      escribir(s, res, a.tipo == Accion::Tipo::AtascarCuerpo ? std::optional<std::uint64_t>(a.bytes) : std::nullopt,
               gen);
    }
    // Logged once the response is prepared. httplib sends the body after atender returns, so a
    // logged status does not mean that the client has received it.
    anotar_estado(i, s.estado);
  }

  // The body a few bytes at a time; stopping the service ends it.
  void gotear(const Salida& s, httplib::Response& res, std::uint64_t bytes, std::chrono::milliseconds paso) {
    res.status = s.estado;
    for (const auto& [k, v] : s.cabeceras) res.set_header(k, v);
    Contenido c = s.descarga ? *s.descarga : Contenido::de_bytes(s.cuerpo);
    const std::uint64_t tamano = c.tamano();
    if (tamano == 0) {
      res.set_content("", s.tipo);
      return;
    }
    // httplib calls the provider until the announced length has been sent, after this method has
    // returned. The lambda therefore captures its values by copy and holds no reference to s.
    res.set_content_provider(
        static_cast<std::size_t>(tamano), s.tipo,
        [this, c, bytes, paso](std::size_t desde, std::size_t largo, httplib::DataSink& sink) {
          // The first piece goes out at once. With 10 bytes in steps of 4, the pieces are 4, 4 and
          // 2, with a wait before the second and the third.
          if (desde > 0) esperar(paso);
          if (parando()) return false;
          // A step of 0 is raised to 1, as an empty piece would make no progress.
          std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(largo, std::max<std::uint64_t>(bytes, 1)));
          std::string buf(n, '\0');
          std::size_t leidos = c.leer(desde, buf.data(), n);
          if (leidos == 0) return false;
          return sink.write(buf.data(), leidos);
        });
  }

  void escribir(const Salida& s, httplib::Response& res, std::optional<std::uint64_t> atascar_tras, std::uint64_t gen) {
    res.status = s.estado;
    for (const auto& [k, v] : s.cabeceras) res.set_header(k, v);
    Contenido c = s.descarga ? *s.descarga : Contenido::de_bytes(s.cuerpo);
    std::uint64_t tamano = c.tamano();
    // Besides having nothing to send, an empty body has to leave here because tamano - 1 below
    // would wrap around.
    if (tamano == 0) {
      res.set_content("", s.tipo);
      return;
    }
    std::uint64_t hasta = tamano;
    // Holds back at least the last byte, so the client cannot take the body as complete: with 10
    // bytes and a stall after 10 or more, 9 are sent.
    if (atascar_tras) hasta = std::min(*atascar_tras, tamano - 1);
    bool atasca = atascar_tras.has_value();
    res.set_content_provider(
        static_cast<std::size_t>(tamano), s.tipo,
        [this, c, hasta, atasca, gen](std::size_t desde, std::size_t largo, httplib::DataSink& sink) {
          if (atasca && desde >= hasta) {
            esperar_suelta(gen);
            // After the release the transfer is given up and not completed, so the client sees a
            // body shorter than announced.
            return false;
          }
          // Large contents are read in pieces of at most 256 KiB, so a download does not need its
          // whole size in memory here.
          std::size_t n = std::min<std::size_t>(largo, 256 * 1024);
          // Shortens the piece so that it ends exactly at the stall point.
          if (atasca) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, hasta - desde));
          std::string buf(n, '\0');
          std::size_t leidos = c.leer(desde, buf.data(), n);
          if (leidos == 0) return false;
          return sink.write(buf.data(), leidos);
        });
  }

  // ---- routing

  Salida procesar(const httplib::Request& req, const Ruta& r, Receptor& rec) {
    const auto& p = r.partes;
    const std::string& metodo = req.method;
    // Storage comes first because its links carry their own signature and take no token. almacen
    // also takes m itself.
    if (!p.empty() && p[0] == "almacen") return almacen(req, r, rec);
    if (p.empty() || p[0] != "v1") return con_texto(404, "no existe");
    if (rec.demasiado) return con_error(413, "datos");
    // Parsing does not throw; a malformed or absent body becomes null, which the routes that need
    // fields refuse with 400 "datos".
    json cuerpo = json::parse(rec.texto, nullptr, false);
    if (cuerpo.is_discarded()) cuerpo = nullptr;

    std::size_t n = p.size();
    // The two session routes need no token. They have to be dispatched before m is locked below,
    // since entrar and confirmar_mfa lock it themselves and the mutex is not recursive.
    if (n == 2 && p[1] == "sesiones") return metodo == "POST" ? entrar(cuerpo) : con_error(405, "metodo");
    if (n == 3 && p[1] == "sesiones" && p[2] == "mfa")
      return metodo == "POST" ? confirmar_mfa(cuerpo) : con_error(405, "metodo");

    // de_token also locks m, so it has to finish before the guard below.
    std::optional<std::string> correo = de_token(req.get_header_value("Authorization"));
    if (!correo) return con_error(401, "sesion");

    // Held for the rest of the request, which makes the checks and changes of one API call a
    // single step for other threads. It also keeps the pointer yo valid.
    std::lock_guard<std::mutex> l(m);
    const Persona* yo = persona(*correo);
    if (yo == nullptr) return con_error(401, "sesion");

    bool coleccion = n >= 3 && (p[1] == "carpetas" || p[1] == "archivos");
    if (n == 2 && p[1] == "yo")
      return metodo == "GET" ? con_json(200, cuenta(*yo, std::nullopt)) : con_error(405, "metodo");
    if (coleccion && n == 3) {
      bool carpeta = p[1] == "carpetas";
      if (metodo == "GET" && carpeta) return ver_carpeta(*yo, p[2]);
      if (metodo == "PATCH") return renombrar_api(*yo, carpeta, p[2], cuerpo);
      return con_error(405, "metodo");
    }
    if (coleccion && n == 4 && p[3] == "papelera")
      return metodo == "POST" ? papelera_api(*yo, p[1] == "carpetas", p[2]) : con_error(405, "metodo");
    if (coleccion && n == 4 && p[3] == "mover")
      return metodo == "POST" ? mover_api(*yo, p[1] == "carpetas", p[2], cuerpo) : con_error(405, "metodo");
    if (n == 2 && p[1] == "descargas") return metodo == "POST" ? pedir_descarga(*yo, cuerpo) : con_error(405, "metodo");
    if (n == 2 && p[1] == "subidas") return metodo == "POST" ? crear_subida(*yo, cuerpo) : con_error(405, "metodo");
    if (n == 6 && p[1] == "subidas" && p[3] == "partes" && p[5] == "firmar")
      return metodo == "POST" ? firmar_parte(*yo, p[2], p[4]) : con_error(405, "metodo");
    if (n == 5 && p[1] == "subidas" && p[3] == "partes")
      return metodo == "PUT" ? parte_api(*yo, p[2], p[4], rec) : con_error(405, "metodo");
    if (n == 4 && p[1] == "subidas" && p[3] == "confirmar")
      return metodo == "POST" ? confirmar(*yo, p[2], cuerpo) : con_error(405, "metodo");
    return con_error(404, "ruta");
  }

  // ---- accounts

  std::optional<std::string> de_token(const std::string& autorizacion) {
    const std::string prefijo = "Bearer ";
    // The scheme is compared exactly, including case and the single space.
    if (autorizacion.rfind(prefijo, 0) != 0) return std::nullopt;
    std::lock_guard<std::mutex> l(m);
    auto it = tokens.find(autorizacion.substr(prefijo.size()));
    if (it == tokens.end()) return std::nullopt;
    return it->second;
  }

  const Persona* persona(const std::string& correo) const {
    // E-mail addresses are compared without regard to ASCII case. The caller has to hold m for as
    // long as it uses the returned pointer.
    std::string c = minusculas_ascii(correo);
    for (const Persona& x : personas)
      if (minusculas_ascii(x.correo) == c) return &x;
    return nullptr;
  }

  // The account as the API shows it. A membership of a company that is not registered is left out,
  // and the token member appears at login but not in "yo".
  json cuenta(const Persona& x, std::optional<std::string> token) const {
    json orgs = json::array();
    for (const auto& [eid, rol] : x.empresas) {
      auto it = empresas.find(eid);
      if (it == empresas.end()) continue;
      orgs.push_back(
          {{"id", eid}, {"nombre", it->second.nombre}, {"rol", rol}, {"carpetaRaizId", it->second.carpeta_raiz_id}});
    }
    json j{{"usuario", {{"id", x.id}, {"nombre", x.nombre}, {"correo", x.correo}}}, {"organizaciones", orgs}};
    if (token) j["token"] = *token;
    return j;
  }

  // The token is tied to the address and not to a Persona, so it keeps working when
  // agregar_persona replaces that person. Earlier tokens stay valid as well.
  std::string emitir(const std::string& correo) {
    std::string t = azar_hex(24);
    tokens[t] = minusculas_ascii(correo);
    return t;
  }

  Salida entrar(const json& c) {
    if (!es_texto(c, "correo") || !es_texto(c, "clave")) return con_error(400, "datos");
    std::string correo = c["correo"], clave = c["clave"];
    if (correo.empty() || clave.empty()) return con_error(400, "datos");
    std::lock_guard<std::mutex> l(m);
    const Persona* x = persona(correo);
    // An unknown address and a wrong password get the same answer.
    if (x == nullptr || x->clave != clave) return con_error(401, "credenciales");
    // A person with MFA codes gets a challenge in place of a token; confirmar_mfa exchanges it for
    // one.
    if (!x->codigos_mfa.empty()) {
      std::string d = azar_hex(16);
      desafios[d] = Desafio{minusculas_ascii(x->correo), 0};
      return con_json(200, json{{"mfa", true}, {"desafio", d}});
    }
    return con_json(200, cuenta(*x, emitir(x->correo)));
  }

  Salida confirmar_mfa(const json& c) {
    if (!es_texto(c, "desafio") || !es_texto(c, "codigo")) return con_error(400, "datos");
    std::lock_guard<std::mutex> l(m);
    auto it = desafios.find(c["desafio"].get<std::string>());
    if (it == desafios.end()) return con_error(401, "sesion");
    const Persona* x = persona(it->second.correo);
    if (x == nullptr) {
      desafios.erase(it);
      return con_error(401, "sesion");
    }
    const std::string codigo = c["codigo"];
    // A correct code ends the challenge but is not used up, so the same code serves for later
    // logins.
    if (std::find(x->codigos_mfa.begin(), x->codigos_mfa.end(), codigo) != x->codigos_mfa.end()) {
      desafios.erase(it);
      return con_json(200, cuenta(*x, emitir(x->correo)));
    }
    // With a limit of 3, the first two wrong codes get 400 "codigoMfa" and the third gets 429 and
    // erases the challenge. A further try then gets 401 "sesion", even with the right code.
    if (++it->second.fallos >= op.intentos_mfa) {
      desafios.erase(it);
      return con_error(429, "intentos");
    }
    return con_error(400, "codigoMfa");
  }

  // ---- tree (callers hold m)

  std::string id_nuevo(const char* prefijo) { return prefijo + std::to_string(siguiente_id++); }

  std::string fecha_nueva() {
    auto t = op.reloj ? op.reloj() : std::chrono::system_clock::now();
    std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    // Moves at least one millisecond past the previous date, even if the clock stood still or went
    // back: after 1500, a clock reading of 1500 gives 1501. Two changes to a file thus get
    // different dates.
    ms = std::max(ms, ultima_fecha_ms + 1);
    ultima_fecha_ms = ms;
    std::time_t s = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char buf[96];
    // Always UTC with three decimals: 1500 ms after the epoch becomes "1970-01-01T00:00:01.500Z".
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
  }

  Nodo* nodo(const std::string& id) {
    auto it = nodos.find(id);
    return it == nodos.end() ? nullptr : &it->second;
  }

  // Follows padre up to the node that has none. An unknown id or a broken chain gives an empty
  // string; the step limit ends the walk should the links ever form a loop.
  std::string raiz_de(const std::string& id) {
    std::string actual = id;
    for (int guarda = 0; guarda < 100000; ++guarda) {
      Nodo* x = nodo(actual);
      if (x == nullptr) return {};
      if (x->padre.empty()) return actual;
      actual = x->padre;
    }
    return {};
  }

  std::optional<std::string> rol_en_empresa(const Persona& yo, const std::string& empresa) const {
    for (const auto& [eid, rol] : yo.empresas)
      if (eid == empresa) return rol;
    return std::nullopt;
  }

  // The person's role for an item, or nothing when the item is out of reach.
  std::optional<std::string> rol_para(const Persona& yo, const std::string& id) {
    // Membership is decided first: without a role in the company that owns the root, folder roles
    // are not consulted.
    std::string raiz = raiz_de(id);
    auto e = empresa_de_raiz.find(raiz);
    if (e == empresa_de_raiz.end()) return std::nullopt;
    auto base = rol_en_empresa(yo, e->second);
    if (!base) return std::nullopt;
    std::string actual = id;
    while (!actual.empty()) {
      Nodo* x = nodo(actual);
      if (x == nullptr) break;
      // The nearest folder with a role wins, starting with the item itself, and replaces the
      // company role whether it grants more or less. An admin is thus a reader inside a folder
      // marked "lector".
      if (x->carpeta && !x->rol.empty()) return x->rol;
      actual = x->padre;
    }
    return base;
  }

  bool solo_lectura(const Persona& yo, const std::string& id) {
    auto r = rol_para(yo, id);
    // An item out of reach counts as read-only, so callers can use this alone to refuse a change.
    return !r || *r == "lector";
  }

  // Finds a child whose name matches without regard to ASCII case. salvo leaves out the item being
  // renamed, so changing "a.txt" to "A.txt" does not clash with itself.
  Nodo* hermano(const std::string& padre, const std::string& nombre, const std::string& salvo = {}) {
    Nodo* p = nodo(padre);
    if (p == nullptr) return nullptr;
    std::string buscado = minusculas_ascii(nombre);
    for (const std::string& h : p->hijos) {
      Nodo* x = nodo(h);
      if (x != nullptr && h != salvo && minusculas_ascii(x->nombre) == buscado) return x;
    }
    return nullptr;
  }

  // Returns the new id, or an empty string when the parent is absent or not a folder, or when the
  // id is taken. Names are not compared here; confirmar calls hermano first to avoid duplicates.
  std::string agregar(const std::string& padre, const std::string& nombre, bool carpeta, Contenido c, std::string tipo,
                      std::optional<std::string> id, std::string fecha = {}) {
    Nodo* p = nodo(padre);
    if (p == nullptr || !p->carpeta) return {};
    std::string nuevo = id ? *id : id_nuevo(carpeta ? "c" : "a");
    if (nodos.count(nuevo) != 0) return {};
    Nodo x;
    x.id = nuevo;
    x.nombre = nombre;
    x.padre = padre;
    x.carpeta = carpeta;
    if (!carpeta) {
      x.contenido = std::move(c);
      x.tipo = std::move(tipo);
      // A date given by the caller is stored as it stands and does not affect the dates that
      // follow.
      x.actualizado = fecha.empty() ? fecha_nueva() : fecha;
    }
    p->hijos.insert(nuevo);
    nodos.emplace(nuevo, std::move(x));
    return nuevo;
  }

  void quitar(const std::string& id) {
    Nodo* x = nodo(id);
    if (x == nullptr) return;
    // Copied because each recursive call erases its id from x->hijos, which would upset a loop
    // over the set itself.
    std::vector<std::string> hijos(x->hijos.begin(), x->hijos.end());
    for (const auto& h : hijos) quitar(h);
    if (Nodo* p = nodo(x->padre)) p->hijos.erase(id);
    nodos.erase(id);
  }

  // An item counts as inside itself, so the move checks refuse a folder as its own destination as
  // well as one of its descendants.
  bool dentro_de(const std::string& id, const std::string& ancestro) {
    std::string actual = id;
    while (!actual.empty()) {
      if (actual == ancestro) return true;
      Nodo* x = nodo(actual);
      if (x == nullptr) return false;
      actual = x->padre;
    }
    return false;
  }

  // Makes no checks: both nodes have to exist, and the destination must not lie inside the item.
  // The id does not change, so whatever refers to the item stays valid.
  void mover_nodo(const std::string& id, const std::string& destino) {
    Nodo* x = nodo(id);
    if (Nodo* p = nodo(x->padre)) p->hijos.erase(id);
    x->padre = destino;
    nodo(destino)->hijos.insert(id);
  }

  std::string agregar_empresa(const Empresa& e) {
    empresas[e.id] = e;
    // An existing root keeps its name and children, so registering a company again does not empty
    // its tree.
    if (nodo(e.carpeta_raiz_id) == nullptr) {
      Nodo raiz;
      raiz.id = e.carpeta_raiz_id;
      raiz.nombre = e.nombre;
      raiz.carpeta = true;
      nodos.emplace(raiz.id, std::move(raiz));
    }
    empresa_de_raiz[e.carpeta_raiz_id] = e.id;
    return e.carpeta_raiz_id;
  }

  void agregar_persona(const Persona& x) {
    std::string c = minusculas_ascii(x.correo);
    // The address is the key: a person with the same one, ignoring case, is replaced. The id plays
    // no part in this.
    std::erase_if(personas, [&](const Persona& y) { return minusculas_ascii(y.correo) == c; });
    personas.push_back(x);
  }

  Elemento elemento_de(const Nodo& x) const {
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

  std::vector<const Nodo*> hijos_ordenados(const Nodo& c) {
    std::vector<const Nodo*> v;
    for (const auto& h : c.hijos)
      if (Nodo* x = nodo(h)) v.push_back(x);
    std::sort(v.begin(), v.end(), [](const Nodo* a, const Nodo* b) {
      // Folders come before files, then names in byte order, so upper case sorts before lower case
      // and accented letters after both.
      if (a->carpeta != b->carpeta) return a->carpeta;
      return a->nombre < b->nombre;
    });
    return v;
  }

  Nodo* buscar_ruta(const std::string& raiz, const std::string& ruta) {
    Nodo* actual = nodo(raiz);
    std::size_t i = 0;
    while (actual != nullptr && i < ruta.size()) {
      auto j = ruta.find('/', i);
      std::string nombre = ruta.substr(i, j == std::string::npos ? std::string::npos : j - i);
      i = j == std::string::npos ? ruta.size() : j + 1;
      // Empty segments are skipped, so "/a//b/" means "a/b" and an empty path gives the root
      // itself. Names have to match exactly, unlike in hermano.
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

  std::string crear_carpetas(const std::string& raiz, const std::string& ruta) {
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
      for (const auto& h : nodo(id)->hijos) {
        Nodo* x = nodo(h);
        // A file of the same name does not count as found, so a folder is created next to it.
        if (x != nullptr && x->carpeta && x->nombre == nombre) hallado = x;
      }
      // Reuses the folders that exist and creates the rest. id names an existing node on each
      // turn, which is why the lookup in the loop above needs no null check.
      id = hallado != nullptr ? hallado->id : agregar(id, nombre, true, {}, {}, std::nullopt);
      if (id.empty()) return {};
    }
    return id;
  }

  // ---- API routes (callers hold m)

  Salida ver_carpeta(const Persona& yo, const std::string& id) {
    Nodo* c = nodo(id);
    auto rol = rol_para(yo, id);
    // Absent, not a folder and out of reach all give the same 404, so the answer does not reveal
    // which it was.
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
  Nodo* item(const Persona& yo, bool carpeta, const std::string& id) {
    Nodo* x = nodo(id);
    // The kind has to agree with the route: a file's id under "carpetas" is treated as absent.
    if (x == nullptr || x->carpeta != carpeta || !rol_para(yo, id)) return nullptr;
    return x;
  }

  Salida renombrar_api(const Persona& yo, bool carpeta, const std::string& id, const json& c) {
    if (!es_texto(c, "nombre")) return con_error(400, "datos");
    Nodo* x = item(yo, carpeta, id);
    if (x == nullptr) return con_error(404, "noExiste");
    std::string nombre = c["nombre"];
    if (!nombre_valido(nombre)) return con_error(400, "nombre");
    // A root cannot be renamed. Both levels are tested because either may carry the restriction:
    // the parent may be read-only while the item has a role of its own, or the other way round.
    if (x->padre.empty() || solo_lectura(yo, x->padre) || solo_lectura(yo, id)) return con_error(403, "permiso");
    if (hermano(x->padre, nombre, id) != nullptr) return con_error(409, "existe");
    x->nombre = nombre;
    return con_json(200, json::object());
  }

  Salida papelera_api(const Persona& yo, bool carpeta, const std::string& id) {
    Nodo* x = item(yo, carpeta, id);
    if (x == nullptr) return con_error(404, "noExiste");
    if (x->padre.empty() || solo_lectura(yo, x->padre) || solo_lectura(yo, id)) return con_error(403, "permiso");
    // Walks the subtree with a stack and notes the ids before quitar runs, because afterwards the
    // child links needed to find them are gone.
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

  Salida mover_api(const Persona& yo, bool carpeta, const std::string& id, const json& c) {
    if (!es_texto(c, "destinoId")) return con_error(400, "datos");
    Nodo* x = item(yo, carpeta, id);
    if (x == nullptr) return con_error(404, "noExiste");
    std::string destino = c["destinoId"];
    Nodo* d = item(yo, true, destino);
    if (d == nullptr) return con_error(404, "destino");
    if (x->padre.empty()) return con_error(403, "permiso");
    // Comparing roots keeps a move within one company's tree, even for a person who belongs to
    // both.
    if (raiz_de(destino) != raiz_de(id)) return con_error(400, "destino");
    if (carpeta && dentro_de(destino, id)) return con_error(400, "ciclo");
    if (solo_lectura(yo, x->padre) || solo_lectura(yo, id) || solo_lectura(yo, destino))
      return con_error(403, "permiso");
    // Has to come before the name check: in its own folder the item would be found as its own
    // sibling and get 409.
    if (x->padre == destino) return con_json(200, json::object());
    if (hermano(destino, x->nombre) != nullptr) return con_error(409, "existe");
    mover_nodo(id, destino);
    return con_json(200, json::object());
  }

  std::string firmar(const std::string& metodo, const std::string& camino) {
    // The signed text is method, path and expiry. With the method included, a link for GET does
    // not serve for PUT. The path has to be encoded already, because almacen recomputes the
    // signature from the raw path.
    std::int64_t caduca = ahora_unix() + op.vida_enlaces.count();
    std::string firma = hmac_hex(clave_firma, metodo + "\n" + camino + "\n" + std::to_string(caduca));
    return esquema + "://127.0.0.1:" + std::to_string(puerto) + camino + "?caduca=" + std::to_string(caduca) +
           "&firma=" + firma;
  }

  Salida pedir_descarga(const Persona& yo, const json& c) {
    if (!es_texto(c, "archivoId")) return con_error(400, "datos");
    std::string id = c["archivoId"];
    // Being able to reach the file is enough; a reader may download.
    if (item(yo, false, id) == nullptr) return con_error(404, "noExiste");
    return con_json(200, json{{"url", firmar("GET", "/almacen/archivos/" + codificar(id))}});
  }

  Salida crear_subida(const Persona& yo, const json& c) {
    if (!es_texto(c, "carpetaId") || !es_texto(c, "nombre") || !es_texto(c, "tipo") || !c.contains("tamanoBytes") ||
        !c["tamanoBytes"].is_number_unsigned())
      return con_error(400, "datos");
    std::string carpeta = c["carpetaId"], nombre = c["nombre"];
    if (!nombre_valido(nombre)) return con_error(400, "nombre");
    if (item(yo, true, carpeta) == nullptr) return con_error(404, "noExiste");
    if (solo_lectura(yo, carpeta)) return con_error(403, "permiso");
    if (op.plan_lleno) return con_error(402, "planLleno");
    SubidaDev s;
    s.id = id_nuevo("v");
    s.carpeta = carpeta;
    s.nombre = nombre;
    s.tipo = c["tipo"];
    s.correo = yo.correo;
    s.tamano = c["tamanoBytes"].get<std::uint64_t>();
    s.en_partes = op.forzar_partes || s.tamano > op.umbral_partes;
    json r{{"versionId", s.id}};
    if (s.en_partes) {
      // A configured size of 0 becomes 1, which keeps the division below defined.
      s.tamano_parte = std::max<std::uint64_t>(op.tamano_parte, 1);
      // Rounds up: 10 bytes in parts of 4 give (10 + 3) / 4 = 3 parts. An empty file still has one
      // part, of zero bytes.
      std::uint64_t total = std::max<std::uint64_t>(1, (s.tamano + s.tamano_parte - 1) / s.tamano_parte);
      if (total > 0xffffffffull) return con_error(400, "tamano");
      s.total = static_cast<std::uint32_t>(total);
      s.directo = op.partes_directas;
      r["partes"] = {{"tamanoParte", s.tamano_parte}, {"total", s.total}, {"directo", s.directo}};
    } else {
      r["url"] = firmar("PUT", "/almacen/subidas/" + codificar(s.id));
    }
    subidas.emplace(s.id, std::move(s));
    return con_json(200, r);
  }

  // The upload and part number of a part route, or the refusal.
  std::variant<SubidaDev*, Salida> parte_de(const std::string& id, const std::string& n_texto, bool directo,
                                            std::uint32_t& n) {
    auto it = subidas.find(id);
    if (it == subidas.end()) return con_error(404, "noExiste");
    SubidaDev& s = it->second;
    if (s.confirmada) return con_error(409, "confirmada");
    if (!s.en_partes || s.directo != directo) return con_error(400, "modo");
    auto num = numero_parte(n_texto);
    if (!num || *num < 1 || *num > s.total) return con_error(400, "parte");
    n = *num;
    return &s;
  }

  Salida firmar_parte(const Persona&, const std::string& id, const std::string& n_texto) {
    std::uint32_t n = 0;
    auto r = parte_de(id, n_texto, true, n);
    if (auto* s = std::get_if<Salida>(&r)) return *s;
    return con_json(200,
                    json{{"url", firmar("PUT", "/almacen/subidas/" + codificar(id) + "/partes/" + std::to_string(n))}});
  }

  std::string guardar_parte(SubidaDev& s, std::uint32_t n, Receptor& rec) {
    std::string etag = "\"" + azar_hex(16) + "\"";
    // Sending a part again replaces the earlier one and gives it a new ETag, and confirmar then
    // expects the newer one. rec.armado is present because the callers are reached by PUT.
    s.recibidas[n] = {etag, rec.armado->terminar()};
    return etag;
  }

  Salida parte_api(const Persona&, const std::string& id, const std::string& n_texto, Receptor& rec) {
    std::uint32_t n = 0;
    auto r = parte_de(id, n_texto, false, n);
    if (auto* s = std::get_if<Salida>(&r)) return *s;
    Salida s = con_json(200, json{{"etag", guardar_parte(*std::get<SubidaDev*>(r), n, rec)}});
    s.etag = Salida::Etag::Json;
    return s;
  }

  Salida confirmar(const Persona& yo, const std::string& id, const json& c) {
    // The body is required to be an object even for single uploads, where "{}" is enough.
    if (!c.is_object()) return con_error(400, "datos");
    std::vector<std::pair<std::uint32_t, std::string>> lista;
    if (c.contains("partes")) {
      if (!c["partes"].is_array()) return con_error(400, "datos");
      for (const json& e : c["partes"]) {
        if (!es_texto(e, "etag") || !e.contains("n") || !e["n"].is_number_unsigned() ||
            e["n"].get<std::uint64_t>() > 0xffffffffull)
          return con_error(400, "datos");
        lista.emplace_back(e["n"].get<std::uint32_t>(), e["etag"].get<std::string>());
      }
    }
    auto it = subidas.find(id);
    if (it == subidas.end()) return con_error(404, "noExiste");
    SubidaDev& s = it->second;
    if (s.confirmada) return con_error(409, "confirmada");
    Contenido contenido;
    if (s.en_partes) {
      // Equal lengths here keep lista[k - 1] within range in the loop.
      if (lista.size() != s.total) return con_error(400, "partes");
      std::vector<Contenido> piezas;
      for (std::uint32_t k = 1; k <= s.total; ++k) {
        auto r = s.recibidas.find(k);
        // The list has to run 1, 2, 3 in order, and each entry has to carry the ETag given for the
        // part now stored.
        if (lista[k - 1].first != k || r == s.recibidas.end() || r->second.first != lista[k - 1].second)
          return con_error(400, "partes");
        // The last part takes what remains: 10 bytes in parts of 4 expect 4, 4 and 10 - 4 * 2 = 2.
        std::uint64_t esperado = k < s.total ? s.tamano_parte : s.tamano - s.tamano_parte * (s.total - 1);
        if (r->second.second.tamano() != esperado) return con_error(400, "partes");
        piezas.push_back(r->second.second);
      }
      contenido = ArmadoContenido::unir(piezas);
    } else {
      if (!lista.empty()) return con_error(400, "partes");
      if (!s.entero) return con_error(400, "incompleta");
      contenido = *s.entero;
    }
    // For a single upload, this is where the bytes received are compared with the size announced
    // at creation.
    if (contenido.tamano() != s.tamano) return con_error(400, "tamano");
    // Checked again because the folder may have been removed, or its role changed, since the
    // upload was created.
    Nodo* carpeta = item(yo, true, s.carpeta);
    if (carpeta == nullptr) return con_error(404, "noExiste");
    if (solo_lectura(yo, s.carpeta)) return con_error(403, "permiso");
    Nodo* existente = hermano(s.carpeta, s.nombre);
    std::string archivo;
    if (existente != nullptr) {
      if (existente->carpeta) return con_error(409, "existe");
      // A file of the same name is overwritten in place: it keeps its id and the spelling of its
      // name, and gets new content, type and date.
      existente->contenido = std::move(contenido);
      existente->tipo = s.tipo;
      existente->actualizado = fecha_nueva();
      archivo = existente->id;
    } else {
      archivo = agregar(s.carpeta, s.nombre, false, std::move(contenido), s.tipo, std::nullopt);
    }
    // Reached on success alone; a refused confirmation leaves the upload as it was, so it can be
    // tried again. The received data is dropped here, since the tree now has the content.
    s.confirmada = true;
    s.recibidas.clear();
    s.entero.reset();
    ++confirmadas;
    return con_json(200, json{{"id", archivo}});
  }

  // ---- storage

  Salida almacen(const httplib::Request& req, const Ruta& r, Receptor& rec) {
    // The signed link is the authorization here, so a request that also sends the header is
    // refused rather than having it ignored.
    if (req.has_header("Authorization")) return con_texto(400, "una sola forma de autorización");
    auto q = parametros(r.consulta);
    if (q.count("caduca") == 0 || q.count("firma") == 0) return con_texto(403, "firma ausente");
    std::string esperada;
    std::int64_t caduca = 0;
    {
      std::lock_guard<std::mutex> l(m);
      // Uses the expiry text exactly as received, which means a changed date gives a different
      // signature and is refused before it is parsed.
      esperada = hmac_hex(clave_firma, req.method + "\n" + r.camino + "\n" + q["caduca"]);
    }
    const std::string& firma = q["firma"];
    // CRYPTO_memcmp compares a given number of bytes in constant time, so the lengths have to be
    // equal first.
    if (firma.size() != esperada.size() || CRYPTO_memcmp(firma.data(), esperada.data(), firma.size()) != 0)
      return con_texto(403, "firma no válida");
    try {
      // stoll throws on text that is not a number or is out of range; both end as 403.
      caduca = std::stoll(q["caduca"]);
    } catch (...) {
      return con_texto(403, "firma no válida");
    }
    // The link still works during the very second named by caduca.
    if (ahora_unix() > caduca) return con_texto(403, "enlace vencido");

    const auto& p = r.partes;
    std::lock_guard<std::mutex> l(m);
    if (req.method == "GET" && p.size() == 3 && p[1] == "archivos") {
      Nodo* x = nodo(p[2]);
      if (x == nullptr || x->carpeta) return con_texto(404, "no existe");
      if (!x->contenido.legible()) return con_texto(500, "contenido no guardado");
      Salida s;
      s.tipo = x->tipo.empty() ? "application/octet-stream" : x->tipo;
      // The answer carries its own Contenido because the body is sent after m has been released,
      // when the node may already be gone.
      s.descarga = x->contenido;
      return s;
    }
    if (req.method == "PUT" && p.size() >= 3 && p[1] == "subidas") {
      auto it = subidas.find(p[2]);
      if (it == subidas.end()) return con_texto(404, "no existe");
      SubidaDev& s = it->second;
      if (s.confirmada) return con_texto(409, "subida confirmada");
      if (p.size() == 3) {
        if (s.en_partes) return con_texto(400, "subida en partes");
        // A second PUT before the confirmation replaces the first.
        s.entero = rec.armado->terminar();
        Salida out = con_texto(200, "");
        // Not stored with the upload: confirmar asks for ETags in the case of parts alone.
        out.cabeceras.emplace_back("ETag", "\"" + azar_hex(16) + "\"");
        out.etag = Salida::Etag::Cabecera;
        return out;
      }
      if (p.size() == 5 && p[3] == "partes") {
        auto n = numero_parte(p[4]);
        // numero_parte already refuses 0, so the upper bound is the one left to test.
        if (!s.en_partes || !s.directo || !n || *n > s.total) return con_texto(400, "parte no válida");
        Salida out = con_texto(200, "");
        out.cabeceras.emplace_back("ETag", guardar_parte(s, *n, rec));
        out.etag = Salida::Etag::Cabecera;
        return out;
      }
    }
    return con_texto(404, "no existe");
  }
};

// ---------------------------------------------------------------------------
// Pedido

std::optional<std::string> Pedido::cabecera(std::string_view nombre) const {
  // Ignores ASCII case and returns the first match when a header is repeated.
  std::string buscado = minusculas_ascii(std::string(nombre));
  for (const auto& [k, v] : cabeceras)
    if (minusculas_ascii(k) == buscado) return v;
  return std::nullopt;
}

json Pedido::json() const {
  // Gives null for a body that is empty or not JSON, and also for one too large to have been kept
  // in the log.
  nlohmann::json j = nlohmann::json::parse(cuerpo, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

// ---------------------------------------------------------------------------
// Accion

Accion Accion::normal() { return Accion{}; }

Accion Accion::error(int estado, std::string codigo) {
  return responder(estado, nlohmann::json{{"error", std::move(codigo)}});
}

Accion Accion::responder(int estado, const nlohmann::json& cuerpo) {
  Accion a;
  a.tipo = Tipo::Responder;
  a.estado = estado;
  // A null JSON value means an empty body, not the text "null".
  a.cuerpo = cuerpo.is_null() ? "" : cuerpo.dump();
  return a;
}

Accion Accion::responder_texto(int estado, std::string cuerpo, std::string tipo_contenido) {
  Accion a;
  a.tipo = Tipo::Responder;
  a.estado = estado;
  a.cuerpo = std::move(cuerpo);
  a.tipo_contenido = std::move(tipo_contenido);
  return a;
}

// Sets nothing but the delay, so the request is then handled as with normal().
Accion Accion::esperar(std::chrono::milliseconds demora) {
  Accion a;
  a.demora = demora;
  return a;
}

Accion Accion::atascar() {
  Accion a;
  a.tipo = Tipo::Atascar;
  return a;
}

Accion Accion::atascar_cuerpo(std::uint64_t bytes) {
  Accion a;
  a.tipo = Tipo::AtascarCuerpo;
  a.bytes = bytes;
  return a;
}

Accion Accion::cortar() {
  Accion a;
  a.tipo = Tipo::Cortar;
  return a;
}

Accion Accion::cortar_despues() {
  Accion a;
  a.tipo = Tipo::CortarDespues;
  return a;
}

Accion Accion::sin_etag() {
  Accion a;
  a.tipo = Tipo::SinEtag;
  return a;
}

Accion Accion::etag_invalido(std::string valor) {
  Accion a;
  a.tipo = Tipo::EtagInvalido;
  // Reuses cuerpo for the false ETag, which atender puts in the header or in the JSON body.
  a.cuerpo = std::move(valor);
  return a;
}

Accion Accion::redirigir(int estado, std::string destino) {
  Accion a;
  a.tipo = Tipo::Responder;
  a.estado = estado;
  a.cabeceras.emplace_back("Location", std::move(destino));
  a.tipo_contenido = "text/plain";
  return a;
}

Accion Accion::gotear(std::uint64_t bytes, std::chrono::milliseconds paso) {
  Accion a;
  a.tipo = Tipo::Gotear;
  a.bytes = bytes;
  a.paso = paso;
  return a;
}

Accion Accion::carpeta_sin_fin(std::uint64_t hijas) {
  Accion a;
  a.tipo = Tipo::CarpetaSinFin;
  // Here bytes holds the number of subfolders to list.
  a.bytes = hijas;
  return a;
}

// Reads an action from text such as "atascar", "gotear:4:100" (4 bytes every 100 ms) or
// "responder:503:{}". Unknown names, wrong field counts and bad numbers give nothing.
std::optional<Accion> Accion::de_texto(std::string_view texto) {
  // At most three fields: the last keeps its colons (an address).
  std::vector<std::string> p;
  // Splits at the first two colons at most, so a JSON body with colons in the third field stays
  // whole.
  while (p.size() < 2) {
    const auto c = texto.find(':');
    if (c == std::string_view::npos) break;
    p.emplace_back(texto.substr(0, c));
    texto.remove_prefix(c + 1);
  }
  p.emplace_back(texto);
  auto numero = [](const std::string& s) -> std::optional<std::uint64_t> {
    // Twelve digits at most, so stoull cannot overflow and throw.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 12) return std::nullopt;
    return std::stoull(s);
  };
  const std::string& que = p[0];
  if (que == "atascar" && p.size() == 1) return atascar();
  if (que == "cortar" && p.size() == 1) return cortar();
  if (que == "carpeta-sin-fin" && p.size() == 2 && numero(p[1])) return carpeta_sin_fin(*numero(p[1]));
  if (que == "redirigir" && p.size() == 3 && numero(p[1])) return redirigir(static_cast<int>(*numero(p[1])), p[2]);
  if (que == "gotear" && p.size() == 3 && numero(p[1]) && numero(p[2]))
    return gotear(*numero(p[1]), std::chrono::milliseconds(*numero(p[2])));
  if (que == "responder" && p.size() == 3 && numero(p[1]))
    return responder_texto(static_cast<int>(*numero(p[1])), p[2], "application/json");
  return std::nullopt;
}

// Works on a copy, as repetir does, so calls can be chained: atascar().con_demora(d).repetir(2).
Accion Accion::con_demora(std::chrono::milliseconds d) const {
  Accion a = *this;
  a.demora = d;
  return a;
}

// n is the number of requests that get the action; 0 stands for no limit, as tomar_accion reads
// it.
Accion Accion::repetir(std::uint32_t n) const {
  Accion a = *this;
  a.veces = n;
  return a;
}

Accion Accion::siempre() const { return repetir(0); }

// ---------------------------------------------------------------------------
// Servicio

Servicio::Servicio(Opciones opciones) : e_(std::make_unique<Estado>()) {
  // A peer that goes away mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  e_->op = std::move(opciones);
  if (e_->op.https) {
    // The scheme and certificates have to be in place before arrancar, which builds the TLS server
    // from them.
    e_->esquema = "https";
    e_->certs = e_->op.certificados ? *e_->op.certificados : Certificados::de_prueba();
  }
  {
    // The block releases m before sembrar, which locks it again.
    std::lock_guard<std::mutex> l(e_->m);
    e_->agregar_empresa(Empresa{"empresa-1", "Ejemplo S.A.", RAIZ});
    e_->agregar_persona(Persona{"u-ana", "Ana Demo", CORREO_DEMO, CLAVE_DEMO, {}, {{"empresa-1", "admin"}}});
    // Having MFA codes makes this account log in through a challenge, while the one above gets its
    // token straight away.
    e_->agregar_persona(Persona{
        "u-bruno", "Bruno Demo", CORREO_MFA, CLAVE_DEMO, {CODIGO_MFA, "respaldo-0001"}, {{"empresa-1", "editor"}}});
  }
  // The sample uses the same company id and root as above, so it fills the existing tree.
  if (e_->op.con_muestra) sembrar(muestra());
  std::lock_guard<std::mutex> l(e_->m_srv);
  e_->arrancar(e_->op.puerto);
}

Servicio::~Servicio() {
  // Stops the server while e_ still exists, since the handlers use it until their threads are
  // joined.
  std::lock_guard<std::mutex> l(e_->m_srv);
  e_->parar();
}

std::string Servicio::base() const { return e_->esquema + "://127.0.0.1:" + std::to_string(e_->puerto); }

std::uint16_t Servicio::puerto() const { return e_->puerto; }

// Empty without HTTPS. With it, this is the authority certificate a client needs in order to
// accept the server.
std::string Servicio::ca_pem() const { return e_->op.https ? e_->certs.ca_pem : std::string(); }

// Stops listening and cuts connections, but keeps the tree, tokens, uploads, log and rules for
// reanudar.
void Servicio::detener() {
  std::lock_guard<std::mutex> l(e_->m_srv);
  e_->parar();
}

bool Servicio::reanudar() {
  std::lock_guard<std::mutex> l(e_->m_srv);
  if (e_->srv) return true;
  // Binds the port used before, so base() and links already handed out stay correct. The result is
  // false if that port cannot be bound.
  e_->arrancar(e_->puerto);
  return e_->escuchando;
}

std::string Servicio::base_sin_servicio() {
  // A port that was free a moment ago; nothing of ours listens on it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The socket is bound to learn a free port and closed without listening, so a connection to the
  // address should be refused. Port 1 is the fallback when no port could be obtained.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t la = sizeof a;
  int puerto = 1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &la) == 0)
    puerto = ntohs(a.sin_port);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(puerto);
}

// -- seeding

nlohmann::json Servicio::muestra() {
  // A file given by its literal text.
  auto texto = [](const char* nombre, const char* tipo, const char* t) {
    return nlohmann::json{{"nombre", nombre}, {"tipo", tipo}, {"texto", t}};
  };
  // A file given by size and seed; sembrar_arbol has Contenido::de_patron make its content, so the
  // sample does not carry the bytes.
  auto generado = [](const char* nombre, const char* tipo, std::uint64_t tamano, std::uint64_t semilla) {
    return nlohmann::json{{"nombre", nombre}, {"tipo", tipo}, {"tamano", tamano}, {"semilla", semilla}};
  };
  // Covers nested folders, an empty folder, a read-only one, an empty file, names outside ASCII
  // and a file of 5 MiB. In nlohmann's brace lists, a list made up of pairs that start with a
  // string becomes an object, so one brace more or less changes the shape.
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

// Returns an empty string on success, otherwise a message. What was added before an error stays in
// place.
std::string Servicio::sembrar(const nlohmann::json& datos) {
  try {
    std::lock_guard<std::mutex> l(e_->m);
    if (!datos.is_object()) return "los datos no son un objeto";
    for (const auto& je : datos.value("empresas", nlohmann::json::array())) {
      Empresa emp{je.at("id").get<std::string>(), je.at("nombre").get<std::string>(),
                  je.at("carpetaRaizId").get<std::string>()};
      auto previa = e_->empresas.find(emp.id);
      // A company may be seeded again to add to its tree, but not under another root.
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

// Runs with m held by sembrar. A folder entry has the same "carpetas" and "archivos" members as
// the tree itself, so the recursion passes the entry on as it is. A refused id or parent throws,
// and sembrar turns that into its message.
void sembrar_arbol(Servicio::Estado& e, const std::string& carpeta, const nlohmann::json& arbol) {
  for (const auto& jc : arbol.value("carpetas", nlohmann::json::array())) {
    std::string nombre = jc.at("nombre").get<std::string>();
    std::optional<std::string> id;
    if (jc.contains("id")) id = jc["id"].get<std::string>();
    std::string nueva = e.agregar(carpeta, nombre, true, {}, {}, id);
    if (nueva.empty()) throw std::runtime_error("no se pudo crear la carpeta " + nombre);
    if (jc.contains("rol")) e.nodos[nueva].rol = jc["rol"].get<std::string>();
    sembrar_arbol(e, nueva, jc);
  }
  for (const auto& ja : arbol.value("archivos", nlohmann::json::array())) {
    std::string nombre = ja.at("nombre").get<std::string>();
    std::optional<std::string> id;
    if (ja.contains("id")) id = ja["id"].get<std::string>();
    Contenido c;
    // "texto" wins when both are given; with neither, the file gets a default Contenido.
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

void Servicio::agregar_persona(const Persona& persona) {
  std::lock_guard<std::mutex> l(e_->m);
  e_->agregar_persona(persona);
}

// An empty result means that it was refused: the parent is absent or not a folder, or the id is
// taken.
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

std::string Servicio::poner_archivo(const std::string& ruta, Contenido contenido, std::string tipo) {
  std::lock_guard<std::mutex> l(e_->m);
  auto corte = ruta.rfind('/');
  // Creates the folders that the path needs. In "a/b/c.txt" the last slash separates the folders
  // "a/b" from the name "c.txt"; without a slash the file goes in the root.
  std::string carpeta = corte == std::string::npos ? RAIZ : e_->crear_carpetas(RAIZ, ruta.substr(0, corte));
  std::string nombre = corte == std::string::npos ? ruta : ruta.substr(corte + 1);
  // A path that ends in a slash has no file name and is refused, although its folders have been
  // created by then.
  if (carpeta.empty() || nombre.empty()) return {};
  for (const auto& h : e_->nodo(carpeta)->hijos) {
    Nodo* x = e_->nodo(h);
    if (x != nullptr && x->nombre == nombre) {
      if (x->carpeta) return {};
      // An existing file keeps its id and gets a new date, as a confirmed upload over it would do.
      x->contenido = std::move(contenido);
      x->tipo = std::move(tipo);
      x->actualizado = e_->fecha_nueva();
      return x->id;
    }
  }
  return e_->agregar(carpeta, nombre, false, std::move(contenido), std::move(tipo), std::nullopt);
}

bool Servicio::cambiar_contenido(const std::string& id, Contenido contenido) {
  std::lock_guard<std::mutex> l(e_->m);
  Nodo* x = e_->nodo(id);
  if (x == nullptr || x->carpeta) return false;
  x->contenido = std::move(contenido);
  x->actualizado = e_->fecha_nueva();
  return true;
}

// Stores the text as given, without checking its format, and leaves the sequence of fecha_nueva
// untouched.
bool Servicio::cambiar_fecha(const std::string& id, const std::string& actualizado_en) {
  std::lock_guard<std::mutex> l(e_->m);
  Nodo* x = e_->nodo(id);
  if (x == nullptr || x->carpeta) return false;
  x->actualizado = actualizado_en;
  return true;
}

// A direct change to the tree: no role, name or sibling check is made, and the file's date stays
// the same.
bool Servicio::renombrar(const std::string& id, const std::string& nombre) {
  std::lock_guard<std::mutex> l(e_->m);
  Nodo* x = e_->nodo(id);
  if (x == nullptr) return false;
  x->nombre = nombre;
  return true;
}

bool Servicio::mover(const std::string& id, const std::string& destino_id) {
  std::lock_guard<std::mutex> l(e_->m);
  Nodo* x = e_->nodo(id);
  Nodo* d = e_->nodo(destino_id);
  // Roots cannot be moved, and a destination inside the item is refused because it would cut the
  // branch off from its root. Roles and sibling names are not looked at.
  if (x == nullptr || d == nullptr || !d->carpeta || x->padre.empty() || e_->dentro_de(destino_id, id)) return false;
  e_->mover_nodo(id, destino_id);
  return true;
}

// Removes the item and what it contains without noting the ids in papelera, so en_papelera tells
// this apart from a deletion through the API.
bool Servicio::borrar(const std::string& id) {
  std::lock_guard<std::mutex> l(e_->m);
  Nodo* x = e_->nodo(id);
  if (x == nullptr || x->padre.empty()) return false;
  e_->quitar(id);
  return true;
}

bool Servicio::poner_rol(const std::string& carpeta_id, const std::string& rol) {
  std::lock_guard<std::mutex> l(e_->m);
  Nodo* x = e_->nodo(carpeta_id);
  if (x == nullptr || !x->carpeta) return false;
  // Takes effect from the next request and reaches down to the nearest folder with a role of its
  // own. An empty string removes the override.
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

std::optional<Elemento> Servicio::buscar(const std::string& ruta) const { return buscar_en(RAIZ, ruta); }

std::optional<Elemento> Servicio::buscar_en(const std::string& raiz_id, const std::string& ruta) const {
  std::lock_guard<std::mutex> l(e_->m);
  Nodo* x = e_->buscar_ruta(raiz_id, ruta);
  if (x == nullptr) return std::nullopt;
  return e_->elemento_de(*x);
}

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

std::string Servicio::ruta_de(const std::string& id) const {
  std::lock_guard<std::mutex> l(e_->m);
  std::vector<std::string> nombres;
  // Climbs from the item and stops before the root, whose name is not part of the path; a root or
  // an unknown id gives an empty string. The names are then joined in reverse.
  for (Nodo* x = e_->nodo(id); x != nullptr && !x->padre.empty(); x = e_->nodo(x->padre)) nombres.push_back(x->nombre);
  std::string r;
  for (auto it = nombres.rbegin(); it != nombres.rend(); ++it) r += (r.empty() ? "" : "/") + *it;
  return r;
}

bool Servicio::en_papelera(const std::string& id) const {
  std::lock_guard<std::mutex> l(e_->m);
  return e_->papelera.count(id) != 0;
}

std::size_t Servicio::subidas_confirmadas() const {
  std::lock_guard<std::mutex> l(e_->m);
  return e_->confirmadas;
}

// -- sessions

std::string Servicio::token(const std::string& correo) {
  std::lock_guard<std::mutex> l(e_->m);
  // Gives a session without password or MFA code; an unknown address gives an empty string.
  if (e_->persona(correo) == nullptr) return {};
  return e_->emitir(correo);
}

// Requests with an earlier token get 401 "sesion" from now on, until a new login.
void Servicio::revocar_tokens() {
  std::lock_guard<std::mutex> l(e_->m);
  e_->tokens.clear();
}

// Pending MFA logins fail with 401 "sesion" and have to start again with the password.
void Servicio::caducar_desafios() {
  std::lock_guard<std::mutex> l(e_->m);
  e_->desafios.clear();
}

// -- switches

void Servicio::plan_lleno(bool si) {
  std::lock_guard<std::mutex> l(e_->m);
  e_->op.plan_lleno = si;
}

// Applies to uploads created from now on; those already open keep the mode and part size they were
// given.
void Servicio::forzar_partes(bool si) {
  std::lock_guard<std::mutex> l(e_->m);
  e_->op.forzar_partes = si;
}

void Servicio::partes_directas(bool si) {
  std::lock_guard<std::mutex> l(e_->m);
  e_->op.partes_directas = si;
}

void Servicio::umbral_partes(std::uint64_t bytes) {
  std::lock_guard<std::mutex> l(e_->m);
  // The size has to exceed this value: a file of exactly this many bytes still goes in one PUT,
  // unless parts are forced.
  e_->op.umbral_partes = bytes;
}

void Servicio::tamano_parte(std::uint64_t bytes) {
  std::lock_guard<std::mutex> l(e_->m);
  e_->op.tamano_parte = bytes;
}

// -- request log

std::vector<Pedido> Servicio::pedidos() const {
  std::lock_guard<std::mutex> l(e_->ml);
  return e_->registro;
}

// An empty method or prefix lets everything through. The prefix is compared with the target as
// sent, so it is still percent-encoded and may include the query.
std::vector<Pedido> Servicio::pedidos(std::string_view metodo, std::string_view prefijo) const {
  std::lock_guard<std::mutex> l(e_->ml);
  std::vector<Pedido> v;
  for (const Pedido& p : e_->registro)
    if ((metodo.empty() || p.metodo == metodo) && std::string_view(p.ruta).substr(0, prefijo.size()) == prefijo)
      v.push_back(p);
  return v;
}

void Servicio::borrar_pedidos() {
  std::lock_guard<std::mutex> l(e_->ml);
  e_->registro.clear();
}

// Returns true as soon as the log holds n entries, and false if the time runs out first. Entries
// removed by borrar_pedidos no longer count.
bool Servicio::esperar_pedidos(std::size_t n, std::chrono::milliseconds limite) const {
  std::unique_lock<std::mutex> l(e_->ml);
  return e_->cl.wait_for(l, limite, [&] { return e_->registro.size() >= n; });
}

// -- faults

std::uint64_t Servicio::averiar(Averia averia) {
  ReglaViva r;
  // Compiled before the lock is taken: a malformed expression throws here and no rule is added.
  if (averia.es_regex) r.re = std::regex(averia.ruta, std::regex::ECMAScript);
  // Has to come before averia is moved on the next line, since it copies the actions out of it.
  r.pendientes.assign(averia.acciones.begin(), averia.acciones.end());
  r.averia = std::move(averia);
  std::lock_guard<std::mutex> l(e_->mf);
  r.id = e_->siguiente_regla++;
  e_->reglas.push_back(std::move(r));
  return e_->reglas.back().id;
}

std::uint64_t Servicio::averiar(std::string metodo, std::string ruta, std::vector<Accion> acciones) {
  return averiar(Averia{std::move(metodo), std::move(ruta), false, std::move(acciones)});
}

// Affects requests that have yet to choose an action; one that is already stalled stays so until
// soltar_atascos or a stop.
void Servicio::quitar_averia(std::uint64_t id) {
  std::lock_guard<std::mutex> l(e_->mf);
  std::erase_if(e_->reglas, [&](const ReglaViva& r) { return r.id == id; });
}

void Servicio::quitar_averias() {
  std::lock_guard<std::mutex> l(e_->mf);
  e_->reglas.clear();
}

void Servicio::soltar_atascos() {
  {
    std::lock_guard<std::mutex> l(e_->ma);
    // Releases the requests stalled at this moment. Those that arrive later read the new number
    // and stall again if a rule says so.
    ++e_->gen_atascos;
  }
  e_->ca.notify_all();
}

}  // namespace tovix::dev
