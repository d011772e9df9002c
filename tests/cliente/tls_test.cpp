// HTTPS: servers are verified against the carried roots (plus the test CA
// the tests add), and an untrusted server never sees a request.
#include <gtest/gtest.h>

#include "apoyo/banco.h"

namespace tovix {
namespace {

using prueba::Banco;

dev::Opciones con_https() {
  dev::Opciones o;
  o.https = true;
  return o;
}

TEST(Tls, ConLaCaDePruebaFunciona) {
  Banco b(con_https());
  ASSERT_TRUE(b.servicio.base().starts_with("https://"));
  Cliente c = b.cliente(b.servicio.token(), {}, b.servicio.ca_pem());
  auto cuenta = c.yo();
  ASSERT_TRUE(cuenta) << cuenta.error().texto();
  // The same certificate also names localhost.
  const std::string local = "https://localhost:" + std::to_string(b.servicio.puerto());
  EXPECT_TRUE(b.cliente(b.servicio.token(), {}, b.servicio.ca_pem(), local).yo());
}

TEST(Tls, UnaCaDesconocidaNoRecibeNada) {
  Banco b(con_https());
  const std::string token = b.servicio.token();
  b.servicio.borrar_pedidos();
  // Only the carried roots, and the carried roots plus an unrelated CA.
  for (const std::string& extra : {std::string(), dev::ca_desconocida_pem()}) {
    Cliente c = b.cliente(token, {}, extra);
    auto r = c.yo();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo, TipoFalla::NoResponde) << r.error().texto();
    EXPECT_EQ(r.error().texto().find(token), std::string::npos);
    // A setting to fix, naming the address: not an outage.
    EXPECT_EQ(rechazo_de_direccion(r.error()), Rechazo::Certificado) << r.error().texto();
    EXPECT_EQ(direccion_rechazada(r.error()), b.servicio.base());
  }
  EXPECT_TRUE(b.servicio.pedidos().empty());
}

TEST(Tls, LasRaicesVanIncorporadas) {
  const std::string_view raices = raices_de_confianza();
  EXPECT_TRUE(raices.starts_with("-----BEGIN CERTIFICATE-----"));
  EXPECT_GT(raices.size(), 10'000u);
}

}  // namespace
}  // namespace tovix
