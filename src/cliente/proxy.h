#pragma once
// Choosing the proxy of a request the way Windows' settings describe it: a
// manual list with its bypass list, or what a PAC script (given by address
// or found by auto-detection) answered. The platform reads the settings and
// runs the script; the choice itself is made here.
//
// Only https:// requests go through a proxy, inside a CONNECT tunnel, so a
// proxy never sees the session token or a signed address. Plain http:// is
// allowed to this machine only, which no proxy stands between.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovix {

// One way to reach a host: through the proxy "host:port", or direct (empty).
using RutaProxy = std::string;

// The ways a PAC script's answer names, in the order to try them:
// "PROXY a:8080; DIRECT" gives {"a:8080", ""}. HTTPS entries are proxies
// too; SOCKS entries are left out (the platform's HTTP stack cannot use
// them). An answer naming nothing usable means direct.
std::vector<RutaProxy> rutas_de_pac(std::string_view respuesta);

// The proxy of a manual list for requests of `esquema` ("https"): a list of
// entries separated by ';' or spaces, each "host:port" (for every scheme) or
// "scheme=host:port" (for that scheme only); the first that applies wins.
// Empty: none applies (direct). proxies_de_lista: every one that applies,
// in order (WinHTTP gives a PAC script's proxies as such a list).
RutaProxy proxy_de_lista(std::string_view lista, std::string_view esquema);
std::vector<RutaProxy> proxies_de_lista(std::string_view lista, std::string_view esquema);

// Whether a bypass list sends `anfitrion` direct: entries separated by ';',
// ',' or spaces, compared without regard to ASCII case, '*' standing for
// any run of characters; "<local>" for a name without a dot; an entry's
// own scheme ("https://") and port are ignored.
bool sin_proxy_para(std::string_view excepciones, std::string_view anfitrion);

// The user's settings, as the platform read them.
struct AjustesProxy {
  bool detectar = false;      // find a PAC script by auto-detection
  std::string direccion_pac;  // the PAC script's address
  std::string lista;          // the manual proxy list
  std::string excepciones;    // its bypass list
  bool usa_script() const { return detectar || !direccion_pac.empty(); }
};

// The ways to try for a request with manual settings only (the script's
// answer, when there is one, goes through rutas_de_pac instead). Direct
// for anything but https.
std::vector<RutaProxy> rutas_manuales(const AjustesProxy& ajustes, std::string_view esquema,
                                      std::string_view anfitrion);

// Answers kept per host for a few minutes, so that a PAC script runs once
// per host, not once per request. Safe from many threads.
class CacheProxy {
 public:
  static constexpr std::chrono::seconds VIGENCIA{300};
  using Momento = std::chrono::steady_clock::time_point;

  std::optional<std::vector<RutaProxy>> buscar(std::string_view anfitrion, Momento ahora) const;
  void guardar(std::string_view anfitrion, std::vector<RutaProxy> rutas, Momento ahora);

 private:
  struct Entrada {
    std::vector<RutaProxy> rutas;
    Momento hasta;
  };
  mutable std::mutex m_;
  std::map<std::string, Entrada, std::less<>> entradas_;
};

}  // namespace tovix
