// The sign-in steps against the development service.
#include "cliente/entrada.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apoyo/banco.h"

namespace tovix {
namespace {

using dev::Accion;
using dev::Servicio;
using json = nlohmann::json;
using prueba::Banco;

// GoogleTest builds a new fixture for each test, so the service, the client without a token and
// the empty challenge start afresh. The tests hand the same desafio to iniciar_sesion and
// verificar_codigo, which is what links the two steps.
struct Entrada : ::testing::Test {
  Banco b{[] {
    dev::Opciones o;
    // With two tries the first wrong code answers "codigoMfa" and the second "intentos"; ConCodigo
    // needs the try left after one mistake.
    o.intentos_mfa = 2;
    return o;
  }()};
  // Members are initialised in order of declaration, so api must stay below b.
  Cliente api = b.cliente(std::nullopt);
  std::optional<std::string> desafio;

  // The token must be one the service accepts.
  void es_token_valido(const Resultado<ResultadoEntrada>& r) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(r) << r.error().texto();
    ASSERT_TRUE(std::holds_alternative<Token>(*r));
    // A new client carries the token, so it is the service that judges it.
    EXPECT_TRUE(b.cliente(std::get<Token>(*r).valor).yo());
  }
};

TEST_F(Entrada, SinCodigo) {
  // The address is wrapped in a space, a tab, a newline and the wide space U+3000. The request
  // checked below must hold it bare, so trimming covers more than ASCII blanks.
  auto r = iniciar_sesion(desafio, api, std::string(" \t") + Servicio::CORREO_DEMO + "\u3000\n", Servicio::CLAVE_DEMO);
  es_token_valido(r);
  EXPECT_FALSE(desafio);
  // Filtered by path because es_token_valido has sent a request of its own.
  const auto p = b.servicio.pedidos("POST", "/v1/sesiones");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].json(), (json{{"correo", Servicio::CORREO_DEMO}, {"clave", Servicio::CLAVE_DEMO}}));
  EXPECT_FALSE(p[0].cabecera("Authorization"));
}

TEST_F(Entrada, LaClaveViajaTalCual) {
  b.servicio.borrar_pedidos();
  // Unlike the address, a password of three spaces is neither trimmed nor taken for empty, and the
  // 401 comes from the service.
  auto r = iniciar_sesion(desafio, api, Servicio::CORREO_DEMO, "   ");
  EXPECT_EQ(r.error(), Falla::api("credenciales", 401));
  ASSERT_EQ(b.servicio.pedidos().size(), 1u);
  EXPECT_EQ(b.servicio.pedidos()[0].json()["clave"], "   ");
}

// Refused locally: nothing is sent and the pending challenge stays as it was.
TEST_F(Entrada, RechazosLocalesSinPedido) {
  desafio = "anterior";
  b.servicio.borrar_pedidos();
  // The no-break space U+00A0 counts as blank too, so nothing is left of this address.
  EXPECT_EQ(iniciar_sesion(desafio, api, " \t\u00A0", "clave").error(), Falla::api("datos", 400));
  EXPECT_EQ(iniciar_sesion(desafio, api, Servicio::CORREO_DEMO, "").error(), Falla::api("datos", 400));
  EXPECT_EQ(verificar_codigo(desafio, api, " \n\t").error(), Falla::api("codigoMfa", 400));
  EXPECT_EQ(desafio, "anterior");
  desafio.reset();
  // Without a challenge there is nothing to verify, so this 401 is made locally.
  EXPECT_EQ(verificar_codigo(desafio, api, "123456").error(), Falla::api("sesion", 401));
  EXPECT_TRUE(b.servicio.pedidos().empty());
}

TEST_F(Entrada, ConCodigo) {
  auto r = iniciar_sesion(desafio, api, Servicio::CORREO_MFA, Servicio::CLAVE_DEMO);
  ASSERT_TRUE(r) << r.error().texto();
  // Needing a code is a success, not a failure; the challenge itself is left in desafio.
  EXPECT_TRUE(std::holds_alternative<NecesitaCodigo>(*r));
  ASSERT_TRUE(desafio);
  const std::string primero = *desafio;

  // A second sign-in asking again replaces the challenge.
  ASSERT_TRUE(iniciar_sesion(desafio, api, Servicio::CORREO_MFA, Servicio::CLAVE_DEMO));
  ASSERT_TRUE(desafio);
  const std::string segundo = *desafio;
  EXPECT_NE(primero, segundo);

  // A wrong code keeps the challenge for the next try.
  b.servicio.borrar_pedidos();
  EXPECT_EQ(verificar_codigo(desafio, api, "000000").error(), Falla::api("codigoMfa", 400));
  EXPECT_EQ(desafio, segundo);
  // Blanks around the code are dropped: p[1] below holds it bare.
  es_token_valido(verificar_codigo(desafio, api, std::string("  ") + Servicio::CODIGO_MFA + "\n"));
  const auto p = b.servicio.pedidos("POST", "/v1/sesiones/mfa");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].json(), (json{{"desafio", segundo}, {"codigo", Servicio::CODIGO_MFA}}));
  EXPECT_EQ(p[0].json()["desafio"], segundo);
}

// "intentos" and "sesion" end the challenge; the password comes first again.
TEST_F(Entrada, ElDesafioTerminado) {
  ASSERT_TRUE(iniciar_sesion(desafio, api, Servicio::CORREO_MFA, Servicio::CLAVE_DEMO));
  EXPECT_EQ(verificar_codigo(desafio, api, "000000").error().codigo, "codigoMfa");
  EXPECT_EQ(verificar_codigo(desafio, api, "000000").error().codigo, "intentos");
  EXPECT_FALSE(desafio);
  b.servicio.borrar_pedidos();
  EXPECT_EQ(verificar_codigo(desafio, api, Servicio::CODIGO_MFA).error(), Falla::api("sesion", 401));
  EXPECT_TRUE(b.servicio.pedidos().empty());

  ASSERT_TRUE(iniciar_sesion(desafio, api, Servicio::CORREO_MFA, Servicio::CLAVE_DEMO));
  b.servicio.caducar_desafios();
  // Here the challenge is still held, so the request goes out and "sesion" is the service's
  // answer.
  EXPECT_EQ(verificar_codigo(desafio, api, Servicio::CODIGO_MFA).error().codigo, "sesion");
  EXPECT_FALSE(desafio);
}

// Other failures of the code step leave the challenge for another try.
TEST_F(Entrada, OtrasFallasConservanElDesafio) {
  ASSERT_TRUE(iniciar_sesion(desafio, api, Servicio::CORREO_MFA, Servicio::CLAVE_DEMO));
  const std::string d = *desafio;
  // The two actions are used up in order, one for each call below.
  b.servicio.averiar("POST", "/v1/sesiones/mfa", {Accion::responder_texto(502, ""), Accion::cortar()});
  EXPECT_EQ(verificar_codigo(desafio, api, "1").error(), Falla::api("servidor", 502));
  EXPECT_EQ(verificar_codigo(desafio, api, "1").error().tipo, TipoFalla::NoResponde);
  EXPECT_EQ(desafio, d);
}

TEST_F(Entrada, CuentaSinToken) {
  const json cuenta = {{"usuario", {{"id", "u"}, {"nombre", "n"}, {"correo", "c"}}}, {"organizaciones", json::array()}};
  b.servicio.averiar("POST", "/v1/sesiones", {Accion::responder(200, cuenta)});
  EXPECT_EQ(iniciar_sesion(desafio, api, "a@b", "c").error(), Falla::ilegible("la cuenta llegó sin token"));
  // A challenge alone in a 200 answer is not taken as a request for a code, and "d" must not end
  // up in desafio.
  b.servicio.averiar("POST", "/v1/sesiones", {Accion::responder(200, json{{"desafio", "d"}})});
  auto r = iniciar_sesion(desafio, api, "a@b", "c");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, TipoFalla::RespuestaIlegible);
  EXPECT_FALSE(desafio);
}

}  // namespace
}  // namespace tovix
