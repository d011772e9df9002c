// The libcurl transport's own phases: connecting, sending, waiting for the
// answer head. A bare socket stands in for a server that never gets that far.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "apoyo/banco.h"

namespace tovix {
namespace {

using dev::Accion;
using prueba::Banco;

// A loopback socket that listens (with the given backlog) and never accepts
// nor reads: the kernel completes the first connections and then stops.
class Sordo {
 public:
  explicit Sordo(int cola) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, cola), 0);
    socklen_t l = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    puerto_ = ntohs(a.sin_port);
  }
  ~Sordo() {
    for (int c : ocupadas_) ::close(c);
    ::close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(puerto_); }
  // Fills the accept queue so that further connections hang in the handshake.
  void llenar_cola() {
    for (int i = 0; i < 4; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(puerto_);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ocupadas_.push_back(c);
    }
  }

 private:
  int fd_ = -1;
  std::uint16_t puerto_ = 0;
  std::vector<int> ocupadas_;
};

// Records nothing; the transport tests look at results only.
class Nada final : public Receptor {
 public:
  bool cabecera(std::uint16_t, const Cabeceras&) override { return true; }
  bool trozo(std::string_view) override { return true; }
};

TEST(Transporte, LimiteDeConexion) {
  Sordo sordo(0);
  sordo.llenar_cola();
  Limites l;
  l.conexion = Milisegundos(300);
  auto t = transporte_de_plataforma(l);
  Pedido p;
  p.metodo = "GET";
  p.url = sordo.base() + "/v1/yo";
  Nada nada;
  auto r = t->intercambiar(p, nada);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().tiempo_agotado) << r.error().detalle;
  EXPECT_NE(r.error().detalle.find("abrir la conexión"), std::string::npos) << r.error().detalle;
}

// A body the server never reads runs out of its own send time; the time
// for the answer head does not start before the body is out.
TEST(Transporte, LimiteDeEnvioDelCuerpo) {
  Sordo sordo(8);
  Limites l;
  l.cabecera_respuesta = Milisegundos(100);
  auto t = transporte_de_plataforma(l);
  const std::string cuerpo(32 * 1024 * 1024, 'x');  // beyond what loopback buffers hold
  Pedido p;
  p.metodo = "PUT";
  p.url = sordo.base() + "/almacen/x?firma=secreta";
  p.cuerpo = cuerpo;
  p.limite_envio = Milisegundos(400);
  Nada nada;
  auto r = t->intercambiar(p, nada);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().tiempo_agotado);
  EXPECT_NE(r.error().detalle.find("enviar el cuerpo"), std::string::npos) << r.error().detalle;
  EXPECT_EQ(r.error().detalle.find("secreta"), std::string::npos) << r.error().detalle;
}

// The wait for the answer head starts once the request is out, whatever its method.
TEST(Transporte, LimiteDeCabeceraDeRespuestaConYSinCuerpo) {
  Banco b;
  Cliente c = b.cliente(b.servicio.token(), prueba::limites_cortos());
  const std::string datos(1024 * 1024, 'd');
  b.servicio.averiar("", "/", {Accion::atascar().siempre()});
  const Falla fallas[] = {
      c.yo().error(),
      c.pedir_descarga("x").error(),
      c.subir_entero(b.servicio.base() + "/almacen/subidas/x", "t", datos).error(),
      c.subir_parte("v", 1, datos, false).error(),
  };
  b.servicio.soltar_atascos();
  for (const Falla& f : fallas) {
    EXPECT_EQ(f.tipo, TipoFalla::TiempoAgotado) << f.texto();
    EXPECT_NE(f.detalle.find("recibir la cabecera"), std::string::npos) << f.texto();
  }
}

TEST(Transporte, CabecerasQueNoSePuedenEnviar) {
  Banco b;
  auto t = transporte_de_plataforma();
  Nada nada;
  for (const std::string& valor : {std::string("a\r\nX-Inyectada: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
    Pedido p;
    p.metodo = "GET";
    p.url = b.servicio.base() + "/v1/yo";
    p.cabeceras = {{"Authorization", valor}};
    auto r = t->intercambiar(p, nada);
    EXPECT_FALSE(r);
  }
  EXPECT_TRUE(b.servicio.pedidos().empty());
}

}  // namespace
}  // namespace tovix
