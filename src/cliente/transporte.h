#pragma once
// The HTTP exchange under the service client, one implementation per
// platform: libcurl on Linux (transporte_linux.cpp), WinHTTP on Windows
// (transporte_win.cpp). Everything above it (addresses, headers, judging the
// status, classifying failures) is portable and lives in the client.
//
// Shape of one exchange, in WinHTTP terms:
//   open/connect        -> Limites::conexion (name resolution has no limit)
//   send the head       -> Limites::cabecera_pedido
//   write the body      -> Pedido::limite_envio (whole body)
//   receive the answer  -> Limites::cabecera_respuesta, timed from the end of
//                          the request to the end of the answer's headers
//   read the body       -> Limites::estancamiento between two pieces (no
//                          limit on the whole body)
// The status and headers go to Receptor::cabecera, which decides whether the
// body is read at all; the body then goes piece by piece to Receptor::trozo.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace tovix {

using Milisegundos = std::chrono::milliseconds;

struct Limites {
  Milisegundos conexion{30'000};                  // open the connection (TCP and TLS)
  Milisegundos cabecera_pedido{30'000};           // send the request head
  Milisegundos cabecera_respuesta{120'000};       // wait for the answer's status line and headers
  Milisegundos envio_minimo{120'000};             // least time ever granted to send a body
  std::uint64_t bytes_por_segundo_minimo = 8192;  // slowest body send rate granted time for
  Milisegundos estancamiento{120'000};            // longest wait for the next piece of an answer body
  // Slowest answer body kept alive: fewer than `bytes_lentos` bytes in any
  // span of `ventana_lenta` while reading a body ends it as a time-out (a
  // server that trickles a byte now and then never trips `estancamiento`).
  std::uint64_t bytes_lentos = 60 * 1024;
  Milisegundos ventana_lenta{60'000};
};

// Time granted to send a body of `tamano` bytes: the larger of
// `envio_minimo` and tamano / `bytes_por_segundo_minimo` seconds.
Milisegundos limite_envio(const Limites& limites, std::uint64_t tamano);

using Cabecera = std::pair<std::string, std::string>;

// A signal, set from any thread, that ends exchanges in progress: an
// exchange that carries it notices within a fraction of a second, even in
// the middle of a wait that gets no byte at all, and fails with
// FallaTransporte::cancelado. Once set it stays set.
class Cancelacion {
 public:
  void cancelar();
  bool cancelada() const { return hecha_.load(std::memory_order_acquire); }

  // Runs `f` once when the signal is set (at once if it already is), until
  // the returned guard is dropped; `f` must be quick and must not throw.
  class Aviso {
   public:
    Aviso() = default;
    Aviso(Aviso&& o) noexcept : c_(std::exchange(o.c_, nullptr)), id_(o.id_) {}
    Aviso& operator=(Aviso&&) = delete;
    ~Aviso();

   private:
    friend class Cancelacion;
    Aviso(const Cancelacion* c, std::uint64_t id) : c_(c), id_(id) {}
    const Cancelacion* c_ = nullptr;
    std::uint64_t id_ = 0;
  };
  Aviso al_cancelar(std::function<void()> f) const;

 private:
  std::atomic<bool> hecha_{false};
  mutable std::mutex m_;
  mutable std::uint64_t siguiente_ = 0;
  mutable std::vector<std::pair<std::uint64_t, std::function<void()>>> avisos_;
};

// The first words of the detail of a cancelled exchange.
inline constexpr std::string_view DETALLE_CANCELADA = "transferencia cancelada";

// The first words of the details of the refusals below: the address
// itself is refused (a setting to fix, not an outage).
inline constexpr std::string_view DETALLE_SIN_CIFRAR = "dirección http:// sin cifrar fuera de esta máquina: ";
inline constexpr std::string_view DETALLE_ESQUEMA = "dirección con un esquema que no es https: ";
inline constexpr std::string_view DETALLE_CERTIFICADO = "el certificado del servidor no es de confianza";

// Whether an address may carry a request: https://, or http:// to a
// loopback host only (127.0.0.0/8, [::1], localhost), so that passwords,
// tokens and file content never cross a network in the clear. Empty when
// allowed, else the reason (without the address's query).
std::string motivo_direccion_rechazada(std::string_view url);
// Whether the address's scheme is https:// (in any case): the only one
// that uses TLS, and so the carried roots.
bool es_https(std::string_view url);

// Answer headers in arrival order; names compare without regard to ASCII
// case. Values have their surrounding spaces and tabs removed, nothing else.
class Cabeceras {
 public:
  void agregar(std::string nombre, std::string valor);
  // The first header with that name, or null.
  const std::string* buscar(std::string_view nombre) const;
  const std::vector<Cabecera>& todas() const { return lista_; }

 private:
  std::vector<Cabecera> lista_;
};

struct Pedido {
  std::string metodo;                      // "GET", "POST", "PATCH", "PUT"
  std::string url;                         // absolute address
  std::vector<Cabecera> cabeceras;         // exactly these; the transport adds only what HTTP needs
                                           // (Host, Content-Length, ...) and never "Expect" nor a
                                           // Content-Type of its own
  std::optional<std::string_view> cuerpo;  // absent: no body (GET); present, even empty: sent with
                                           // its Content-Length. Must outlive the call.
  Milisegundos limite_envio{120'000};      // time to send the body
  // Either signal set ends the exchange (null: none); the first is the
  // caller's own, the second the client's for all its exchanges. Both
  // must outlive the call.
  const Cancelacion* cancelacion = nullptr;
  const Cancelacion* cancelacion_general = nullptr;

  bool cancelado() const {
    return (cancelacion && cancelacion->cancelada()) || (cancelacion_general && cancelacion_general->cancelada());
  }
};

// A failure of the exchange itself (no answer, or the answer broke off).
// `detalle` is the HTTP library's own description; it never holds header
// values nor the query of an address.
struct FallaTransporte {
  bool tiempo_agotado = false;  // one of the limits ran out
  std::string detalle;
  bool cancelado = false;  // a Cancelacion of the request was set
  // Refused before anything was sent (the address or a header).
  bool rechazado = false;
};

// Receives the answer of one exchange.
class Receptor {
 public:
  virtual ~Receptor() = default;
  // The final status line and headers (1xx answers are not shown). Return
  // false to leave the body unread; the transport then drops the connection
  // rather than read it.
  virtual bool cabecera(std::uint16_t estado, const Cabeceras& cabeceras) = 0;
  // One piece of the body, in order. Return false to stop reading.
  virtual bool trozo(std::string_view datos) = 0;
};

struct Respuesta {
  std::uint16_t estado = 0;
  Cabeceras cabeceras;
  // Set when reading the body failed after the head had arrived (a broken
  // connection, or no byte for `estancamiento`). Not set when the receptor
  // stopped the reading itself.
  std::optional<FallaTransporte> falla_cuerpo;
};

class Transporte {
 public:
  virtual ~Transporte() = default;
  // One exchange. Fails only when no final status line arrived. Statuses of
  // 400 and more are ordinary answers. Safe to call from many threads at
  // once; connections are pooled and reused across calls and threads.
  virtual tl::expected<Respuesta, FallaTransporte> intercambiar(const Pedido& pedido, Receptor& receptor) const = 0;
  virtual const Limites& limites() const = 0;
};

// Reads a whole answer body of at most `tope` bytes. A longer body, or one
// whose reading failed, gives `cuerpo` absent (the connection is dropped as
// soon as the body passes `tope`).
struct RespuestaEntera {
  Respuesta respuesta;
  std::optional<std::string> cuerpo;
};
tl::expected<RespuestaEntera, FallaTransporte> intercambiar_entero(const Transporte& transporte, const Pedido& pedido,
                                                                   std::size_t tope);

// The PEM root certificates the program carries (built in at build time).
// A server must chain to one of these. On Windows, WinHTTP's own check of
// the server (against the system store) also stays on, so a server there
// must pass both: stricter than the carried roots alone, chosen over
// switching the system's check off and leaning on ours only.
std::string_view raices_de_confianza();

// The platform's transport. `pem_extra` adds root certificates to the
// carried set; only tests pass one (for their own test CA).
std::shared_ptr<Transporte> transporte_de_plataforma(const Limites& limites = {}, const std::string& pem_extra = {});

}  // namespace tovix
