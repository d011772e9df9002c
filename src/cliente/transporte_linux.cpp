// The libcurl transport and the Linux connectivity check.
//
// Connection pool: a stack of "puestos", each one multi handle with one easy
// handle. A request borrows a puesto for its whole exchange and gives it
// back, so its open connection (kept in that multi handle's cache) is reused
// by the next request from any thread. libcurl's shared connection cache
// (CURLSH with CURL_LOCK_DATA_CONNECT) is documented as unsafe between
// concurrent threads, which is exactly our use, hence the pool.
//
// Each exchange is driven by our own multi loop so that every phase gets its
// own deadline, measured from the moment that phase began:
//   resolving (no limit) -> connecting -> sending the head -> sending the
//   body -> waiting for the answer head -> reading the body (stall limit).
#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "cliente/conectividad.h"
#include "cliente/transporte.h"

namespace tovix {

namespace {

using Reloj = std::chrono::steady_clock;

void iniciar_curl() {
  static std::once_flag una_vez;
  std::call_once(una_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Puesto {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Puesto() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Puesto() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  Puesto(const Puesto&) = delete;
  Puesto& operator=(const Puesto&) = delete;
};

enum class Fase { Resolviendo, Conectando, EnviandoCabecera, EnviandoCuerpo, EsperandoCabecera, LeyendoCuerpo };

const char* nombre_fase(Fase f) {
  switch (f) {
    case Fase::Resolviendo:
      return "resolver el nombre";
    case Fase::Conectando:
      return "abrir la conexión";
    case Fase::EnviandoCabecera:
      return "enviar la cabecera del pedido";
    case Fase::EnviandoCuerpo:
      return "enviar el cuerpo del pedido";
    case Fase::EsperandoCabecera:
      return "recibir la cabecera de la respuesta";
    case Fase::LeyendoCuerpo:
      return "recibir el siguiente trozo de la respuesta";
  }
  return "";
}

// The address for failure details: scheme, host and path, never the query.
std::string direccion_sin_consulta(const std::string& url) {
  return url.substr(0, std::min(url.find('?'), url.find('#')));
}

bool valor_de_cabecera_limpio(const std::string& s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// The state of one exchange, seen by the callbacks and the loop.
struct Intercambio {
  const Pedido* pedido = nullptr;
  Receptor* receptor = nullptr;
  Fase fase = Fase::Resolviendo;
  Reloj::time_point desde = Reloj::now();  // start of the phase, or the last body piece
  std::size_t enviado = 0;                 // body bytes handed to libcurl

  std::uint16_t estado = 0;  // status of the head being read
  Cabeceras cabeceras;
  bool cabecera_lista = false;  // the final head arrived
  bool receptor_paro = false;   // the receptor stopped the exchange
  std::uint64_t recibido = 0;   // body bytes received

  void pasar_a(Fase f) {
    fase = f;
    desde = Reloj::now();
  }
};

curl_socket_t al_abrir_socket(void* datos, curlsocktype, curl_sockaddr* dir) {
  auto* x = static_cast<Intercambio*>(datos);
  // Name resolution is over: the connect limit starts with the first socket.
  if (x->fase == Fase::Resolviendo) x->pasar_a(Fase::Conectando);
  return socket(dir->family, dir->socktype | SOCK_CLOEXEC, dir->protocol);
}

int al_estar_conectado(void* datos, char*, char*, int, int) {
  auto* x = static_cast<Intercambio*>(datos);
  // A request without a body is its head alone, written at once on a ready
  // connection; from here on it waits for the answer.
  const bool con_cuerpo = x->pedido->cuerpo && !x->pedido->cuerpo->empty();
  x->pasar_a(con_cuerpo ? Fase::EnviandoCabecera : Fase::EsperandoCabecera);
  return CURL_PREREQFUNC_OK;
}

std::size_t al_leer_cuerpo(char* destino, std::size_t tam, std::size_t n, void* datos) {
  auto* x = static_cast<Intercambio*>(datos);
  // libcurl asks for body bytes only once the whole head has been written.
  if (x->fase == Fase::EnviandoCabecera) x->pasar_a(Fase::EnviandoCuerpo);
  const std::string_view cuerpo = x->pedido->cuerpo.value_or(std::string_view());
  const std::size_t cuanto = std::min(tam * n, cuerpo.size() - x->enviado);
  std::copy_n(cuerpo.data() + x->enviado, cuanto, destino);
  x->enviado += cuanto;
  return cuanto;
}

std::size_t al_recibir_cabecera(char* linea, std::size_t tam, std::size_t n, void* datos) {
  auto* x = static_cast<Intercambio*>(datos);
  const std::size_t total = tam * n;
  if (x->cabecera_lista) return total;  // trailers
  std::string_view l(linea, total);
  while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
  if (l.starts_with("HTTP/")) {
    // A new head (after 1xx answers): start over.
    x->cabeceras = Cabeceras();
    x->estado = 0;
    const auto sp = l.find(' ');
    if (sp != std::string_view::npos && l.size() >= sp + 4) {
      unsigned v = 0;
      for (char c : l.substr(sp + 1, 3)) v = (c >= '0' && c <= '9') ? v * 10 + static_cast<unsigned>(c - '0') : 0;
      x->estado = static_cast<std::uint16_t>(v);
    }
    return total;
  }
  if (l.empty()) {
    if (x->estado < 200) return total;  // end of an informational head
    x->cabecera_lista = true;
    x->pasar_a(Fase::LeyendoCuerpo);
    if (!x->receptor->cabecera(x->estado, x->cabeceras)) {
      x->receptor_paro = true;
      return 0;  // aborts; the unread answer drops the connection
    }
    return total;
  }
  const auto dos_puntos = l.find(':');
  if (dos_puntos != std::string_view::npos)
    x->cabeceras.agregar(std::string(l.substr(0, dos_puntos)), std::string(l.substr(dos_puntos + 1)));
  return total;
}

std::size_t al_recibir_cuerpo(char* trozo, std::size_t tam, std::size_t n, void* datos) {
  auto* x = static_cast<Intercambio*>(datos);
  const std::size_t total = tam * n;
  x->desde = Reloj::now();
  x->recibido += total;
  if (!x->receptor->trozo(std::string_view(trozo, total))) {
    x->receptor_paro = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return total;
}

class TransporteCurl final : public Transporte {
 public:
  TransporteCurl(const Limites& limites, const std::string& pem_extra) : limites_(limites) {
    iniciar_curl();
    raices_ = std::string(raices_de_confianza());
    if (!pem_extra.empty()) raices_ += "\n" + pem_extra;
  }

  const Limites& limites() const override { return limites_; }

  tl::expected<Respuesta, FallaTransporte> intercambiar(const Pedido& pedido, Receptor& receptor) const override {
    std::unique_ptr<Puesto> puesto = tomar();
    if (!puesto->multi || !puesto->easy) return tl::unexpected(FallaTransporte{false, "no se pudo iniciar libcurl"});
    auto r = intercambiar_en(*puesto, pedido, receptor);
    devolver(std::move(puesto));
    return r;
  }

 private:
  std::unique_ptr<Puesto> tomar() const {
    {
      std::lock_guard<std::mutex> g(candado_);
      if (!libres_.empty()) {
        auto p = std::move(libres_.back());
        libres_.pop_back();
        return p;
      }
    }
    return std::make_unique<Puesto>();
  }

  void devolver(std::unique_ptr<Puesto> p) const {
    std::lock_guard<std::mutex> g(candado_);
    // Idle connections beyond this are closed rather than kept.
    if (libres_.size() < 16) libres_.push_back(std::move(p));
  }

  Milisegundos limite_de(Fase f, const Pedido& pedido) const {
    switch (f) {
      case Fase::Resolviendo:
        return Milisegundos::max();
      case Fase::Conectando:
        return limites_.conexion;
      case Fase::EnviandoCabecera:
        return limites_.cabecera_pedido;
      case Fase::EnviandoCuerpo:
        return pedido.limite_envio;
      case Fase::EsperandoCabecera:
        return limites_.cabecera_respuesta;
      case Fase::LeyendoCuerpo:
        return limites_.estancamiento;
    }
    return Milisegundos::max();
  }

  // How the multi loop ended, besides libcurl's own result.
  struct Desenlace {
    CURLcode codigo = CURLE_OK;
    bool agotado = false;  // a phase passed its limit
    bool lento = false;    // the body came slower than the low-speed floor
    bool cancelado = false;
    Fase fase_agotada = Fase::Resolviendo;
  };

  // One exchange, phase by phase: refusals before any work, the request
  // head, the handle's options, the loop that times each phase, and the
  // answer or failure made of how it ended.
  tl::expected<Respuesta, FallaTransporte> intercambiar_en(Puesto& puesto, const Pedido& pedido,
                                                           Receptor& receptor) const {
    const std::string donde = " (" + pedido.metodo + " " + direccion_sin_consulta(pedido.url) + ")";
    if (auto motivo = motivo_direccion_rechazada(pedido.url); !motivo.empty())
      return tl::unexpected(FallaTransporte{false, motivo, false, true});
    if (pedido.cancelado()) return tl::unexpected(FallaTransporte{false, std::string(DETALLE_CANCELADA) + donde, true});
    auto lista = lista_de_cabeceras(pedido, donde);
    if (!lista) return tl::unexpected(std::move(lista.error()));

    CURL* h = puesto.easy;
    curl_easy_reset(h);
    Intercambio x;
    x.pedido = &pedido;
    x.receptor = &receptor;
    char error[CURL_ERROR_SIZE] = {0};
    // Only the carried roots (plus a test CA when given), never the system's.
    curl_blob raices{const_cast<char*>(raices_.data()), raices_.size(), CURL_BLOB_NOCOPY};
    preparar(h, pedido, *lista, raices, x, error);

    const Desenlace d = correr(puesto, pedido, x);
    // Removing an unfinished transfer closes its connection.
    curl_multi_remove_handle(puesto.multi, h);
    curl_slist_free_all(*lista);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    return respuesta_de(d, pedido, x, error, donde);
  }

  // The request head as libcurl takes it; a name or value that could break
  // the head is refused.
  static tl::expected<curl_slist*, FallaTransporte> lista_de_cabeceras(const Pedido& pedido, const std::string& donde) {
    curl_slist* lista = nullptr;
    for (const auto& [nombre, valor] : pedido.cabeceras) {
      if (!valor_de_cabecera_limpio(nombre) || !valor_de_cabecera_limpio(valor) || nombre.empty()) {
        curl_slist_free_all(lista);
        return tl::unexpected(FallaTransporte{false, "cabecera no válida" + donde, false, true});
      }
      lista = curl_slist_append(lista, (nombre + ": " + valor).c_str());
    }
    // Never wait for "100 Continue" before a body.
    return curl_slist_append(lista, "Expect:");
  }

  // The handle's options: address, protocol, trust, our callbacks and the verb.
  static void preparar(CURL* h, const Pedido& pedido, curl_slist* lista, curl_blob& raices, Intercambio& x,
                       char* error) {
    curl_easy_setopt(h, CURLOPT_URL, pedido.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A 3xx is the final answer: the token must never follow it elsewhere.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, lista);
    // Our own loop times the connection; this only stops libcurl's 300 s
    // default, which would also count name resolution.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 24L * 3600 * 1000);
    // libcurl copies a blob into the settings of every request's connection
    // (the roots are a few hundred KB), so a plain http:// request, which
    // never uses them, goes without.
    if (es_https(pedido.url)) curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &raices);
    // https:// follows the standard proxy variables (https_proxy, no_proxy)
    // as libcurl reads them, through a CONNECT tunnel; plain http:// goes to
    // this machine only, and never through a proxy that would see its token.
    if (!es_https(pedido.url)) curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);

    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, al_abrir_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &x);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, al_estar_conectado);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &x);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, al_recibir_cabecera);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, al_recibir_cuerpo);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);

    if (pedido.cuerpo) {
      // An upload with a known length: the verb is ours, libcurl adds only
      // Content-Length (no Content-Type of its own, unlike its POST mode).
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(pedido.cuerpo->size()));
      curl_easy_setopt(h, CURLOPT_READFUNCTION, al_leer_cuerpo);
      curl_easy_setopt(h, CURLOPT_READDATA, &x);
      if (pedido.metodo != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, pedido.metodo.c_str());
    } else if (pedido.metodo != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, pedido.metodo.c_str());
    }
  }

  // The multi loop: runs the transfer until it ends, is cancelled, a phase
  // passes its limit or the body comes too slowly.
  Desenlace correr(Puesto& puesto, const Pedido& pedido, Intercambio& x) const {
    CURL* h = puesto.easy;
    // A cancel wakes the loop at once instead of at its next poll.
    std::vector<Cancelacion::Aviso> avisos;
    for (const Cancelacion* c : {pedido.cancelacion, pedido.cancelacion_general})
      if (c) avisos.push_back(c->al_cancelar([m = puesto.multi] { curl_multi_wakeup(m); }));

    Desenlace d;
    // The low-speed window: its start and the body bytes counted by then.
    Reloj::time_point ventana_desde{};
    std::uint64_t ventana_base = 0;
    curl_multi_add_handle(puesto.multi, h);
    for (;;) {
      int activos = 0;
      curl_multi_perform(puesto.multi, &activos);
      bool terminado = false;
      int quedan = 0;
      while (CURLMsg* m = curl_multi_info_read(puesto.multi, &quedan)) {
        if (m->msg == CURLMSG_DONE) {
          d.codigo = m->data.result;
          terminado = true;
        }
      }
      if (terminado) break;
      if (pedido.cancelado()) {
        d.cancelado = true;
        break;
      }

      // The body is all on the wire: now the wait for the answer starts.
      if (x.fase == Fase::EnviandoCabecera || x.fase == Fase::EnviandoCuerpo) {
        curl_off_t subido = 0;
        curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &subido);
        if (pedido.cuerpo && static_cast<std::size_t>(subido) >= pedido.cuerpo->size())
          x.pasar_a(Fase::EsperandoCabecera);
      }

      Milisegundos espera(1000);
      if (x.fase == Fase::LeyendoCuerpo && limites_.bytes_lentos > 0) {
        const auto ahora = Reloj::now();
        if (ventana_desde == Reloj::time_point{}) {
          ventana_desde = ahora;
          ventana_base = x.recibido;
        } else if (ahora - ventana_desde >= limites_.ventana_lenta) {
          if (x.recibido - ventana_base < limites_.bytes_lentos) {
            d.lento = true;
            break;
          }
          ventana_desde = ahora;
          ventana_base = x.recibido;
        }
        espera = std::min(espera, std::max(Milisegundos(1), std::chrono::duration_cast<Milisegundos>(
                                                                limites_.ventana_lenta - (ahora - ventana_desde))));
      }
      const Milisegundos limite = limite_de(x.fase, pedido);
      if (limite != Milisegundos::max()) {
        const auto transcurrido = std::chrono::duration_cast<Milisegundos>(Reloj::now() - x.desde);
        if (transcurrido >= limite) {
          d.agotado = true;
          d.fase_agotada = x.fase;
          break;
        }
        espera = std::min(espera, limite - transcurrido);
      }
      curl_multi_poll(puesto.multi, nullptr, 0, static_cast<int>(std::max<Milisegundos::rep>(espera.count(), 1)),
                      nullptr);
    }
    return d;
  }

  // The answer: its head once the final one arrived, with the body's
  // failure if any; without a head, the failure alone.
  tl::expected<Respuesta, FallaTransporte> respuesta_de(const Desenlace& d, const Pedido& pedido, Intercambio& x,
                                                        const char* error, const std::string& donde) const {
    std::optional<FallaTransporte> falla;
    if (d.cancelado) {
      falla = FallaTransporte{false, std::string(DETALLE_CANCELADA) + donde, true};
    } else if (d.lento) {
      falla = FallaTransporte{true, "llegaron menos de " + std::to_string(limites_.bytes_lentos) + " bytes en " +
                                        std::to_string(limites_.ventana_lenta.count()) + " ms" + donde};
    } else if (d.agotado) {
      falla = FallaTransporte{true, "pasó el límite de " + std::to_string(limite_de(d.fase_agotada, pedido).count()) +
                                        " ms para " + nombre_fase(d.fase_agotada) + donde};
    } else if (d.codigo != CURLE_OK && !x.receptor_paro) {
      const std::string texto = error[0] ? std::string(error) : std::string(curl_easy_strerror(d.codigo));
      if (d.codigo == CURLE_PEER_FAILED_VERIFICATION) {
        // Nothing of the request was sent; the address is refused.
        falla = FallaTransporte{false, std::string(DETALLE_CERTIFICADO) + " (" + texto + ")" + donde, false, true};
      } else {
        falla = FallaTransporte{d.codigo == CURLE_OPERATION_TIMEDOUT, texto + donde};
      }
    }

    if (!x.cabecera_lista) {
      if (!falla) falla = FallaTransporte{false, "la respuesta terminó sin cabecera" + donde};
      return tl::unexpected(std::move(*falla));
    }
    Respuesta r;
    r.estado = x.estado;
    r.cabeceras = std::move(x.cabeceras);
    r.falla_cuerpo = std::move(falla);
    return r;
  }

  Limites limites_;
  std::string raices_;
  mutable std::mutex candado_;
  mutable std::vector<std::unique_ptr<Puesto>> libres_;
};

// Internet while some interface other than loopback is up and running with
// an address; there is no finer signal to be had without a platform service.
class ConectividadLinux final : public Conectividad {
 public:
  EstadoRed consultar() const override {
    ifaddrs* lista = nullptr;
    if (getifaddrs(&lista) != 0) return EstadoRed::SinPerfil;
    bool hay = false;
    for (ifaddrs* i = lista; i != nullptr && !hay; i = i->ifa_next) {
      if (i->ifa_addr == nullptr) continue;
      const int familia = i->ifa_addr->sa_family;
      const unsigned banderas = i->ifa_flags;
      hay = (familia == AF_INET || familia == AF_INET6) && (banderas & IFF_UP) && (banderas & IFF_RUNNING) &&
            !(banderas & IFF_LOOPBACK);
    }
    freeifaddrs(lista);
    return hay ? EstadoRed::Internet : EstadoRed::SinPerfil;
  }
};

}  // namespace

std::shared_ptr<Transporte> transporte_de_plataforma(const Limites& limites, const std::string& pem_extra) {
  return std::make_shared<TransporteCurl>(limites, pem_extra);
}

std::shared_ptr<Conectividad> conectividad_de_plataforma() { return std::make_shared<ConectividadLinux>(); }

}  // namespace tovix
