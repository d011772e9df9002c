// The development service's server: listening on loopback, one thread per
// connection, the life of a request (faults, body, answer) and the request log.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <list>

#include "servicio/estado.h"

namespace tovix::dev {

namespace {

int puerto_de(const sockaddr_storage& a) {
  // ntohs turns the port from network to host byte order. The -1 for other families equals no real
  // port, so Unix sockets and the like are passed over.
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// Calls f for every open socket of this process whose local port is `local`
// and (when remoto >= 0) whose peer port is `remoto`.
template <class F>
void por_cada_socket(int local, int remoto, F f) {
  // The process's own descriptor table in /proc is read because the HTTP library keeps its sockets
  // to itself. The numbers are gathered first and the directory closed, so f never runs while the
  // table is being walked. Where /proc cannot be opened, nothing is called.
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
    // getsockname fails on descriptors that are not sockets, or that were closed since the
    // listing, which filters out files and pipes.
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
  // Both ports are needed: the local one is shared by all the server's connections, and a client
  // in the same process has the two swapped, so its end does not match. shutdown is used instead
  // of close because the descriptor still belongs to the worker thread, and a closed number could
  // be reused under it.
  por_cada_socket(req.local_port, req.remote_port, [](int fd) { ::shutdown(fd, SHUT_RDWR); });
}

// One thread per connection: stalled requests must never keep others waiting.
class HiloPorConexion : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> l(m_);
    for (auto it = hilos_.begin(); it != hilos_.end();) {
      // Threads that have finished are joined here, on the next connection, so the list does not
      // grow with every connection ever made. The flag is set after fn returns, so this join
      // hardly waits.
      if (*it->second) {
        it->first.join();
        it = hilos_.erase(it);
      } else {
        ++it;
      }
    }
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
      // The list is moved out under the lock and joined outside it. Each join lasts until its
      // connection ends, so stalled requests have to be released before this runs.
      todos.swap(hilos_);
    }
    for (auto& h : todos) h.first.join();
  }

 private:
  std::mutex m_;
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> hilos_;
};

}  // namespace

void Servicio::Estado::arrancar(std::uint16_t en_puerto) {
  if (op.https) {
    auto leer_pem = [](const std::string& pem, bool clave) -> void* {
      // The BIO reads straight from the memory of pem without copying it, so the string must
      // outlive the parse. Text that does not parse gives null.
      BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
      void* r = clave ? static_cast<void*>(PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr))
                      : static_cast<void*>(PEM_read_bio_X509(b, nullptr, nullptr, nullptr));
      BIO_free(b);
      return r;
    };
    auto* cert = static_cast<X509*>(leer_pem(certs.cert_pem, false));
    auto* clave = static_cast<EVP_PKEY*>(leer_pem(certs.clave_pem, true));
    srv = std::make_unique<httplib::SSLServer>(cert, clave);
    // The server's SSL context holds its own references to the certificate and the key, so the
    // ones made here are released.
    X509_free(cert);
    EVP_PKEY_free(clave);
  } else {
    srv = std::make_unique<httplib::Server>();
  }
  srv->new_task_queue = [] { return new HiloPorConexion(); };
  srv->set_tcp_nodelay(true);
  srv->set_keep_alive_max_count(1000);
  // Idle pooled connections stay open a while (stopping cuts them anyway).
  srv->set_keep_alive_timeout(60);
  srv->set_read_timeout(30, 0);
  srv->set_write_timeout(60, 0);
  // In ECMAScript regexes "." does not match line breaks, while [\s\S] does, so a path with a
  // decoded newline still reaches atender.
  const std::string todo = "[\\s\\S]*";
  srv->Get(todo, [this](const httplib::Request& q, httplib::Response& r) { atender(q, r, nullptr); });
  auto con_lector = [this](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& l) {
    atender(q, r, &l);
  };
  // These methods receive a content reader, so the body goes to the Receptor in pieces instead of
  // being gathered in req.body first. Large uploads depend on this.
  srv->Post(todo, con_lector);
  srv->Put(todo, con_lector);
  srv->Patch(todo, con_lector);
  srv->Delete(todo, con_lector);
  srv->Options(todo, [this](const httplib::Request& q, httplib::Response& r) { atender(q, r, nullptr); });
  if (en_puerto == 0) {
    int p = srv->bind_to_any_port("127.0.0.1");
    escuchando = p > 0;
    puerto = static_cast<std::uint16_t>(p > 0 ? p : 0);
  } else {
    escuchando = srv->bind_to_port("127.0.0.1", en_puerto);
    puerto = en_puerto;
  }
  // Dropping srv leaves the same state as after parar: a later parar does nothing and reanudar
  // tries to listen again.
  if (!escuchando) {
    srv.reset();
    return;
  }
  {
    std::lock_guard<std::mutex> l(ma);
    // Must be cleared before the listening thread starts; parar leaves it true, and requests would
    // otherwise be treated as arriving during a stop.
    deteniendo = false;
  }
  httplib::Server* s = srv.get();
  hilo = std::thread([s] { s->listen_after_bind(); });
}

// The order matters. Waiting requests are woken first, then the listener stops, then open
// connections are shut down, and only then is the thread joined, since listening does not end
// until the connection threads have. srv is destroyed last because the thread uses it through a
// raw pointer. puerto is kept so that reanudar can reuse it.
void Servicio::Estado::parar() {
  if (!srv) return;
  {
    std::lock_guard<std::mutex> l(ma);
    deteniendo = true;
    ++gen_atascos;
  }
  ca.notify_all();
  srv->stop();
  // Idle keep-alive connections would otherwise hold the stop for seconds.
  por_cada_socket(puerto, -1, [](int fd) { ::shutdown(fd, SHUT_RDWR); });
  if (hilo.joinable()) hilo.join();
  srv.reset();
  escuchando = false;
}

void Servicio::Estado::esperar(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> l(ma);
  // Only a stop cuts the wait short. soltar_atascos does not shorten a delay, because the
  // predicate ignores gen_atascos.
  ca.wait_for(l, d, [&] { return deteniendo; });
}

std::uint64_t Servicio::Estado::generacion() {
  std::lock_guard<std::mutex> l(ma);
  return gen_atascos;
}

// Waits until stopping, or until soltar_atascos is called after
// generation g was read (at the request's arrival).
void Servicio::Estado::esperar_suelta(std::uint64_t g) {
  std::unique_lock<std::mutex> l(ma);
  // Comparing generations avoids a lost wake-up: if the request read 4 on arrival and a release
  // made it 5 before this wait began, it returns at once.
  ca.wait(l, [&] { return deteniendo || gen_atascos != g; });
}

bool Servicio::Estado::parando() {
  std::lock_guard<std::mutex> l(ma);
  return deteniendo;
}

std::size_t Servicio::Estado::registrar(const httplib::Request& req) {
  Pedido p;
  p.metodo = req.method;
  p.ruta = req.target;
  for (const auto& [k, v] : req.headers) {
    // The HTTP library adds these entries itself; the client did not send them.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    p.cabeceras.emplace_back(k, v);
  }
  std::lock_guard<std::mutex> l(ml);
  registro.push_back(std::move(p));
  cl.notify_all();
  // The index is how the request later fills in its body and status. Until then the entry shows
  // estado 0.
  return registro.size() - 1;
}

void Servicio::Estado::anotar_cuerpo(std::size_t i, const Receptor& r) {
  std::lock_guard<std::mutex> l(ml);
  // borrar_pedidos may have emptied the log while this request was still running, so the index is
  // checked.
  if (i >= registro.size()) return;
  registro[i].tamano_cuerpo = r.total;
  if (r.total <= CUERPO_EN_REGISTRO) registro[i].cuerpo = r.primeros;
}

void Servicio::Estado::anotar_estado(std::size_t i, int estado) {
  std::lock_guard<std::mutex> l(ml);
  if (i < registro.size()) registro[i].estado = estado;
}

void Servicio::Estado::atender(const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader* lector) {
  // The action is taken before the request shows in the log, so that a
  // test that saw the request logged knows which action it got.
  std::uint64_t gen = generacion();
  Accion a = tomar_accion(req.method, req.target);
  std::size_t i = registrar(req);
  Ruta ruta = analizar(req.target);

  Receptor rec;
  if (req.method == "PUT") {
    std::lock_guard<std::mutex> l(m);
    rec.guardar_texto = false;
    rec.armado = std::make_unique<ArmadoContenido>(op.limite_guardado);
  }
  // The body is read completely before any delay or fault, so even a request that is cut or
  // stalled has its body in the log.
  if (lector != nullptr) {
    (*lector)([&](const char* d, std::size_t n) {
      rec.agregar(d, n);
      return true;
    });
  } else {
    rec.agregar(req.body.data(), req.body.size());
  }
  anotar_cuerpo(i, rec);

  if (a.demora.count() > 0) {
    esperar(a.demora);
    // A stop during the delay drops the request before it is handled: it has no effect and its
    // logged status stays 0.
    if (parando()) {
      cortar(req);
      return;
    }
  }
  // The cases that return here never reach procesar, so the tree and the accounts stay as they
  // were. The rest change only how the real answer is sent.
  switch (a.tipo) {
    case Accion::Tipo::Responder:
      res.status = a.estado;
      for (const auto& [k, v] : a.cabeceras) res.set_header(k, v);
      res.set_content(a.cuerpo, a.tipo_contenido);
      anotar_estado(i, a.estado);
      return;
    case Accion::Tipo::CarpetaSinFin: {
      // Asking for "raiz" with bytes = 2 lists "raiz.h0" and "raiz.h1"; asking for "raiz.h0" then
      // lists "raiz.h0.h0" and so on, so no id repeats down a branch.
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
      esperar_suelta(gen);
      cortar(req);
      return;
    case Accion::Tipo::Cortar:
      cortar(req);
      return;
    default:
      break;
  }

  Salida s = ruta.valida ? procesar(req, ruta, rec) : con_error(400, "ruta");
  // The request has already taken effect; only its answer is altered. The old ETag header is
  // removed before the new one is added, so that two are not sent. When the etag travels as JSON
  // the whole body is replaced, and answers that carry no etag are left alone.
  if (a.tipo == Accion::Tipo::SinEtag || a.tipo == Accion::Tipo::EtagInvalido) {
    bool sin = a.tipo == Accion::Tipo::SinEtag;
    if (s.etag == Salida::Etag::Cabecera) {
      std::erase_if(s.cabeceras, [](const auto& c) { return c.first == "ETag"; });
      if (!sin) s.cabeceras.emplace_back("ETag", a.cuerpo);
    } else if (s.etag == Salida::Etag::Json) {
      s.cuerpo = sin ? "" : json{{"etag", a.cuerpo}}.dump();
    }
  }
  if (a.tipo == Accion::Tipo::CortarDespues) {
    cortar(req);
    return;
  }
  if (a.tipo == Accion::Tipo::Gotear) {
    gotear(s, res, a.bytes, a.paso);
  } else {
    escribir(s, res, a.tipo == Accion::Tipo::AtascarCuerpo ? std::optional<std::uint64_t>(a.bytes) : std::nullopt, gen);
  }
  anotar_estado(i, s.estado);
}

// The body a few bytes at a time; stopping the service ends it.
void Servicio::Estado::gotear(const Salida& s, httplib::Response& res, std::uint64_t bytes,
                              std::chrono::milliseconds paso) {
  res.status = s.estado;
  for (const auto& [k, v] : s.cabeceras) res.set_header(k, v);
  Contenido c = s.descarga ? *s.descarga : Contenido::de_bytes(s.cuerpo);
  const std::uint64_t tamano = c.tamano();
  if (tamano == 0) {
    res.set_content("", s.tipo);
    return;
  }
  // The library calls the provider after atender has returned, when s no longer exists, so the
  // content is captured by value.
  res.set_content_provider(
      static_cast<std::size_t>(tamano), s.tipo,
      [this, c, bytes, paso](std::size_t desde, std::size_t largo, httplib::DataSink& sink) {
        // The first piece goes out without waiting. A 10-byte body with bytes = 4 leaves as 4, 4
        // and 2 bytes, with paso before the second and the third.
        if (desde > 0) esperar(paso);
        if (parando()) return false;
        // At least one byte is sent per call, so bytes = 0 still makes progress.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(largo, std::max<std::uint64_t>(bytes, 1)));
        std::string buf(n, '\0');
        std::size_t leidos = c.leer(desde, buf.data(), n);
        if (leidos == 0) return false;
        return sink.write(buf.data(), leidos);
      });
}

void Servicio::Estado::escribir(const Salida& s, httplib::Response& res, std::optional<std::uint64_t> atascar_tras,
                                std::uint64_t gen) {
  res.status = s.estado;
  for (const auto& [k, v] : s.cabeceras) res.set_header(k, v);
  Contenido c = s.descarga ? *s.descarga : Contenido::de_bytes(s.cuerpo);
  std::uint64_t tamano = c.tamano();
  // An empty body has nothing to hold back, so it is answered normally even under AtascarCuerpo.
  // This also keeps tamano - 1 below from wrapping around.
  if (tamano == 0) {
    res.set_content("", s.tipo);
    return;
  }
  std::uint64_t hasta = tamano;
  // At least one byte is always withheld: with a 10-byte body and atascar_tras = 50, hasta is 9.
  // The head announces all 10, so the client keeps waiting for the last one.
  if (atascar_tras) hasta = std::min(*atascar_tras, tamano - 1);
  bool atasca = atascar_tras.has_value();
  res.set_content_provider(
      static_cast<std::size_t>(tamano), s.tipo,
      [this, c, hasta, atasca, gen](std::size_t desde, std::size_t largo, httplib::DataSink& sink) {
        if (atasca && desde >= hasta) {
          esperar_suelta(gen);
          // Returning false makes the library give up on the answer and close the connection, so
          // the body stays incomplete.
          return false;
        }
        std::size_t n = std::min<std::size_t>(largo, 256 * 1024);
        if (atasca) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, hasta - desde));
        std::string buf(n, '\0');
        std::size_t leidos = c.leer(desde, buf.data(), n);
        if (leidos == 0) return false;
        return sink.write(buf.data(), leidos);
      });
}

// ---------------------------------------------------------------------------
// Pedido

std::optional<std::string> Pedido::cabecera(std::string_view nombre) const {
  std::string buscado = minusculas_ascii(std::string(nombre));
  for (const auto& [k, v] : cabeceras)
    if (minusculas_ascii(k) == buscado) return v;
  return std::nullopt;
}

json Pedido::json() const {
  // With exceptions turned off, a failed parse gives a discarded value, which is turned into a
  // plain null for the caller. An empty body ends up the same way.
  nlohmann::json j = nlohmann::json::parse(cuerpo, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

// ---------------------------------------------------------------------------
// Servicio

Servicio::Servicio(Opciones opciones) : e_(std::make_unique<Estado>()) {
  // A peer that goes away mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  e_->op = std::move(opciones);
  if (e_->op.https) {
    e_->esquema = "https";
    e_->certs = e_->op.certificados ? *e_->op.certificados : Certificados::de_prueba();
  }
  {
    std::lock_guard<std::mutex> l(e_->m);
    e_->agregar_empresa(Empresa{"empresa-1", "Ejemplo S.A.", RAIZ});
    e_->agregar_persona(Persona{"u-ana", "Ana Demo", CORREO_DEMO, CLAVE_DEMO, {}, {{"empresa-1", "admin"}}});
    e_->agregar_persona(Persona{
        "u-bruno", "Bruno Demo", CORREO_MFA, CLAVE_DEMO, {CODIGO_MFA, "respaldo-0001"}, {{"empresa-1", "editor"}}});
  }
  if (e_->op.con_muestra) sembrar(muestra());
  // Listening starts only after the seeding, so no request can see a half-built tree. m_srv keeps
  // starting and stopping from overlapping.
  std::lock_guard<std::mutex> l(e_->m_srv);
  e_->arrancar(e_->op.puerto);
}

Servicio::~Servicio() {
  std::lock_guard<std::mutex> l(e_->m_srv);
  e_->parar();
}

std::string Servicio::base() const { return e_->esquema + "://127.0.0.1:" + std::to_string(e_->puerto); }

std::uint16_t Servicio::puerto() const { return e_->puerto; }

std::string Servicio::ca_pem() const { return e_->op.https ? e_->certs.ca_pem : std::string(); }

void Servicio::detener() {
  std::lock_guard<std::mutex> l(e_->m_srv);
  e_->parar();
}

bool Servicio::reanudar() {
  std::lock_guard<std::mutex> l(e_->m_srv);
  // srv is set only while the service is listening, so calling this on a running service changes
  // nothing.
  if (e_->srv) return true;
  e_->arrancar(e_->puerto);
  return e_->escuchando;
}

std::string Servicio::base_sin_servicio() {
  // A port that was free a moment ago; nothing of ours listens on it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t la = sizeof a;
  int puerto = 1;
  // Binding to port 0 makes the system pick a free port, which getsockname reads back. The socket
  // never listens and is closed at once. If either call fails, port 1 is used.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &la) == 0)
    puerto = ntohs(a.sin_port);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(puerto);
}

// -- request log

std::vector<Pedido> Servicio::pedidos() const {
  std::lock_guard<std::mutex> l(e_->ml);
  return e_->registro;
}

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

bool Servicio::esperar_pedidos(std::size_t n, std::chrono::milliseconds limite) const {
  std::unique_lock<std::mutex> l(e_->ml);
  // Requests are counted on arrival, so the last ones may not have their body or status filled in
  // yet. Returns false when the limit passes first.
  return e_->cl.wait_for(l, limite, [&] { return e_->registro.size() >= n; });
}

}  // namespace tovix::dev
