// Through a proxy: https:// requests follow the standard proxy variables in
// a CONNECT tunnel (the proxy sees only the host and port), and plain
// http:// to this machine never goes through one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/banco.h"
#include "apoyo/temporal.h"

namespace tovix {
namespace {

using prueba::Banco;

// A CONNECT-only proxy on loopback that relays each tunnel and keeps the
// request lines it was sent.
class ProxyTunel {
 public:
  // The port stays 0 in the address, so the kernel picks a free one and getsockname reads it back.
  // The thread starts last because it uses escucha_ from its first step.
  ProxyTunel() {
    escucha_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(escucha_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(escucha_, 8);
    ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&a), &n);
    puerto_ = ntohs(a.sin_port);
    hilo_ = std::thread([this] { atender(); });
  }
  // parar_ goes up first so that both loops stop at their next check. The join has to come before
  // the members go away: the thread uses them, and destroying a joinable std::thread ends the
  // program.
  ~ProxyTunel() {
    parar_ = true;
    ::shutdown(escucha_, SHUT_RDWR);
    ::close(escucha_);
    hilo_.join();
  }
  std::string direccion() const { return "http://127.0.0.1:" + std::to_string(puerto_); }
  std::vector<std::string> pedidos() const {
    // Returns a copy made under the lock, since the proxy's thread may be appending meanwhile.
    std::lock_guard l(m_);
    return pedidos_;
  }

 private:
  // Serves one tunnel at a time; another client waits in the listen backlog until tunel returns.
  void atender() {
    while (!parar_) {
      pollfd p{escucha_, POLLIN, 0};
      // The 100 ms limit lets the loop look at parar_ even when no client comes.
      if (::poll(&p, 1, 100) <= 0) continue;
      const int c = ::accept(escucha_, nullptr, nullptr);
      if (c < 0) continue;
      tunel(c);
      ::close(c);
    }
  }
  void tunel(int c) {
    std::string cabeza;
    char b[4096];
    // TCP may deliver the head in pieces, so it reads on until the blank line that ends it.
    while (cabeza.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, b, sizeof b, 0);
      if (n <= 0) return;
      cabeza.append(b, static_cast<std::size_t>(n));
    }
    const std::string linea = cabeza.substr(0, cabeza.find("\r\n"));
    {
      // Noted before the tunnel opens, so a client that got an answer through it finds its line
      // already in pedidos_. The block frees the lock before the long relay.
      std::lock_guard l(m_);
      pedidos_.push_back(linea);
    }
    // "CONNECT host:port HTTP/1.1"
    const auto dos = linea.rfind(':', linea.rfind(' '));
    // For "CONNECT localhost:8443 HTTP/1.1" the colon is searched backwards from the last space,
    // and stoi reads 8443 and stops at that space. Anything else is dropped without an answer.
    if (linea.rfind("CONNECT ", 0) != 0 || dos == std::string::npos) return;
    const int puerto = std::stoi(linea.substr(dos + 1));
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The host asked for is ignored: every tunnel ends on loopback, at the requested port.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(puerto));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(s);
      return;
    }
    const std::string listo = "HTTP/1.1 200 Connection established\r\n\r\n";
    ::send(c, listo.data(), listo.size(), MSG_NOSIGNAL);
    pollfd p[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
    // A timeout returns 0 with no events set, so both sides are skipped and parar_ is checked
    // again.
    while (!parar_ && ::poll(p, 2, 100) >= 0) {
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = ::recv(p[i].fd, b, sizeof b, 0);
        // p[1 - i] is the opposite end. End of data, an error or a short send on either side
        // closes the whole tunnel.
        if (n <= 0 || ::send(p[1 - i].fd, b, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
          ::close(s);
          return;
        }
      }
    }
    ::close(s);
  }

  int escucha_ = -1;
  int puerto_ = 0;
  std::atomic<bool> parar_{false};
  mutable std::mutex m_;
  std::vector<std::string> pedidos_;
  std::thread hilo_;
};

TEST(ProxyTunel, HttpsVaPorElTunelYLasExcepcionesVanDirecto) {
  dev::Opciones o;
  o.https = true;
  Banco b(o);
  ProxyTunel proxy;
  const std::string local = "https://localhost:" + std::to_string(b.servicio.puerto());
  {
    prueba::VariableEntorno https_proxy("https_proxy", proxy.direccion());
    prueba::VariableEntorno no_proxy("no_proxy", std::nullopt);
    auto cuenta = b.cliente(b.servicio.token(), {}, b.servicio.ca_pem(), local).yo();
    ASSERT_TRUE(cuenta) << cuenta.error().texto();
    ASSERT_EQ(proxy.pedidos().size(), 1u);
    // The proxy saw where the tunnel went, never the request inside it.
    EXPECT_EQ(proxy.pedidos()[0], "CONNECT localhost:" + std::to_string(b.servicio.puerto()) + " HTTP/1.1");
  }
  {
    prueba::VariableEntorno https_proxy("https_proxy", proxy.direccion());
    prueba::VariableEntorno no_proxy("no_proxy", "localhost");
    EXPECT_TRUE(b.cliente(b.servicio.token(), {}, b.servicio.ca_pem(), local).yo());
    // The same proxy serves both blocks, so the count still holds the first tunnel; a second one
    // would make it 2.
    EXPECT_EQ(proxy.pedidos().size(), 1u);  // direct
  }
}

TEST(ProxyTunel, HttpALaMaquinaNuncaPasaPorUnProxy) {
  Banco b;
  ProxyTunel proxy;
  prueba::VariableEntorno http_proxy("http_proxy", proxy.direccion());
  // Both variables name the proxy, so an empty list shows that neither was followed.
  prueba::VariableEntorno all_proxy("ALL_PROXY", proxy.direccion());
  EXPECT_TRUE(b.con_sesion().yo());
  EXPECT_TRUE(proxy.pedidos().empty());
}

}  // namespace
}  // namespace tovix
