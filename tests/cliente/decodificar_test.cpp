/*
 * Checks how JSON answers become the client's typed values, and which answers are refused. Most
 * cases go through decodificar<T>, which takes an already parsed value and returns either the
 * result or a RespuestaIlegible failure whose detail names the offending member. The listing has a
 * second reader, vista_directa, which works on the raw text and may decline; whatever it does
 * accept must equal what parsing followed by decodificar gives. The tests share no state, and
 * small helpers splice raw JSON fragments into otherwise valid answers so that a case varies in
 * one place.
 */
#include "cliente/decodificar.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovix {
namespace {

using json = nlohmann::json;

// One valid element for a file list. MiembrosOpcionalesYSobrantes spells out the same five values
// in its expected result, so the two have to change together.
const char* const ARCHIVO_BIEN =
    R"({"id":"a1","nombre":"x.pdf","tamanoBytes":5,"tipo":"application/pdf","actualizadoEn":"2026-01-01T00:00:00Z"})";

// The size is pasted in as raw JSON, not as a quoted string, so a case can put any token there:
// 5.0 stays a fraction and "5" with its quotes becomes a string.
std::string vista_con_tamano(const std::string& tamano) {
  return R"({"id":"c","rol":"editor","carpetas":[],"archivos":[{"id":"a","nombre":"n","tamanoBytes":)" + tamano +
         R"(,"tipo":"t","actualizadoEn":"f"}]})";
}

// The plan is raw JSON as well, which allows an array or an incomplete object in its place.
std::string pedido_con_partes(const std::string& partes) { return R"({"versionId":"v","partes":)" + partes + "}"; }

// Integers: only what is written as a plain non-negative integer in range.
TEST(Decodificar, EnterosEstrictos) {
  struct Caso {
    std::string tamano;
    bool valido;
  };
  // The parser stores a number with a minus sign, even -0, as signed, and one with a fraction, an
  // exponent or a value above 2^64-1 as floating point. None of the refused tokens therefore
  // arrives as an unsigned integer, though 5.0 and 1e3 are whole in value.
  const Caso casos[] = {
      {"0", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},  // one above 2^64-1
      {"-1", false},
      {"-0", false},
      {"5.5", false},
      {"5.0", false},
      {"1e3", false},
      {"1E3", false},
      {"\"5\"", false},
      {"null", false},
      {"true", false},
  };
  for (const auto& c : casos) {
    auto r = decodificar<VistaCarpeta>(json::parse(vista_con_tamano(c.tamano)));
    EXPECT_EQ(r.has_value(), c.valido) << c.tamano;
    if (!r) {
      EXPECT_EQ(r.error().tipo, TipoFalla::RespuestaIlegible);
      // The detail gives the full path with the list index, so a bad element can be found in a
      // long listing.
      EXPECT_NE(r.error().detalle.find("VistaCarpeta.archivos[0].tamanoBytes"), std::string::npos) << r.error().detalle;
    }
  }
  // Acceptance alone would not show rounding: 2^64-1 has no exact double and would turn into 2^64
  // on the way through one. Hence the exact comparison.
  auto maximo = decodificar<VistaCarpeta>(json::parse(vista_con_tamano("18446744073709551615")));
  ASSERT_TRUE(maximo);
  EXPECT_EQ(maximo->archivos.at(0).tamanoBytes, 18446744073709551615ull);
}

TEST(Decodificar, PlanDePartes) {
  struct Caso {
    std::string partes;
    bool valido;
    Partes esperado;
  };
  // The total must fit 32 bits: 4294967295 passes, and 4294967296 is refused instead of wrapping
  // to 0. A missing "directo" means false, but a null one is an error, unlike a null "partes" or
  // "url" in the enclosing answer.
  const Caso casos[] = {
      {R"({"tamanoParte":8,"total":4294967295})", true, {8, 4294967295u, false}},
      {R"({"tamanoParte":8,"total":4294967296})", false, {}},
      {R"({"tamanoParte":8,"total":2,"directo":true})", true, {8, 2, true}},
      {R"({"tamanoParte":8,"total":2,"directo":false})", true, {8, 2, false}},
      {R"({"tamanoParte":8,"total":2,"directo":null})", false, {}},
      {R"({"tamanoParte":8,"total":2,"directo":"true"})", false, {}},
      {R"({"tamanoParte":8})", false, {}},
      {R"({"tamanoParte":8.0,"total":2})", false, {}},
      {R"([8,2])", false, {}},
  };
  for (const auto& c : casos) {
    auto r = decodificar<PedidoSubida>(json::parse(pedido_con_partes(c.partes)));
    ASSERT_EQ(r.has_value(), c.valido) << c.partes;
    if (r) {
      // A request without a plan would decode as well, so the plan's presence is checked before it
      // is dereferenced.
      ASSERT_TRUE(r->partes);
      EXPECT_EQ(*r->partes, c.esperado) << c.partes;
    }
  }
}

TEST(Decodificar, MiembrosOpcionalesYSobrantes) {
  // Only the upload id: neither address nor plan.
  auto solo = decodificar<PedidoSubida>(json::parse(R"({"versionId":"v"})"));
  ASSERT_TRUE(solo);
  EXPECT_EQ(*solo, (PedidoSubida{"v", std::nullopt, std::nullopt}));

  // Null optional members mean absent; a wrong type does not.
  auto nulos = decodificar<PedidoSubida>(json::parse(R"({"versionId":"v","url":null,"partes":null})"));
  ASSERT_TRUE(nulos);
  EXPECT_FALSE(nulos->url);
  EXPECT_FALSE(nulos->partes);
  EXPECT_FALSE(decodificar<PedidoSubida>(json::parse(R"({"versionId":"v","url":5})")));

  // Extra members at any depth are ignored.
  auto vista = decodificar<VistaCarpeta>(json::parse(std::string(R"({"id":"c","rol":"r","x":{"y":1},)") +
                                                     R"("carpetas":[{"id":"h","nombre":"H","z":[1]}],"archivos":[)" +
                                                     ARCHIVO_BIEN + "]}"));
  ASSERT_TRUE(vista);
  // The unknown "x" at the top and "z" inside the child leave no trace in the result.
  EXPECT_EQ(vista->carpetas, (std::vector<CarpetaHija>{{"h", "H"}}));
  EXPECT_EQ(vista->archivos.at(0), (ArchivoRemoto{"a1", "x.pdf", 5, "application/pdf", "2026-01-01T00:00:00Z"}));

  // Empty lists are an empty folder; a missing list is not.
  EXPECT_TRUE(decodificar<VistaCarpeta>(json::parse(R"({"id":"c","rol":"r","carpetas":[],"archivos":[]})")));
  // A missing list must not pass for an empty one, or a cut-down answer would look like a folder
  // without files.
  auto sin_archivos = decodificar<VistaCarpeta>(json::parse(R"({"id":"c","rol":"r","carpetas":[]})"));
  ASSERT_FALSE(sin_archivos);
  EXPECT_NE(sin_archivos.error().detalle.find("archivos"), std::string::npos);

  // Lists keep their order and every element is checked.
  auto orden = decodificar<VistaCarpeta>(json::parse(
      R"({"id":"c","rol":"r","carpetas":[{"id":"2","nombre":"b"},{"id":"1","nombre":"a"}],"archivos":[]})"));
  ASSERT_TRUE(orden);
  // The input is sorted neither by id nor by name, so any sorting in the decoder would show here.
  EXPECT_EQ(orden->carpetas.at(0).id, "2");
  // The first child is fine and the second has a number as its id; that one element makes the
  // whole listing fail.
  EXPECT_FALSE(decodificar<VistaCarpeta>(
      json::parse(R"({"id":"c","rol":"r","carpetas":[{"id":"2","nombre":"b"},{"id":1,"nombre":"a"}],"archivos":[]})")));

  // A default-constructed json is the null value, which is refused like the array below it.
  EXPECT_FALSE(decodificar<Enlace>(json()));
  EXPECT_FALSE(decodificar<Enlace>(json::parse("[]")));
  EXPECT_TRUE(decodificar<Enlace>(json::parse(R"({"url":"https://x/y?z"})")));
}

// The listing read straight from its text gives what the long way gives,
// and takes the ordinary listings; anything doubtful is left to the long way.
TEST(Decodificar, VistaDirectaComoLaLarga) {
  const std::string bien = std::string(R"({"id":"c","rol":"editor","carpetas":[{"id":"h","nombre":"H"}],)") +
                           R"("archivos":[)" + ARCHIVO_BIEN + "]}";
  std::string hondo = "1";
  // Sixteen rounds leave the 1 inside sixteen arrays. Within the listing object that makes 17
  // levels, which the direct reader declines. Cutting one bracket from each end leaves fifteen
  // arrays, 16 levels in total, which it accepts.
  for (int i = 0; i < 16; ++i) hondo = "[" + hondo + "]";
  struct Caso {
    std::string texto;
    bool directa;  // read straight from the text
  };
  // A false here has two meanings: valid listings that the direct reader leaves alone, such as
  // those with escapes, a fraction or a repeated key, and texts that are no listing at all.
  // Members may come in any order, unknown ones are skipped, and a trailing space is accepted
  // while a trailing zero byte is not.
  const Caso casos[] = {
      {bien, true},
      {R"({"id":"c","rol":"r","carpetas":[],"archivos":[]})", true},
      {R"({"archivos":[],"x":{"y":[1,{"z":null}],"w":"v"},"rol":"r","carpetas":[],"id":"c"})", true},
      {R"({"id":"año 𝄞","rol":"r","carpetas":[{"q":[[],-12,true,false,null],"nombre":"b","id":"2"},)"
       R"({"id":"1","nombre":"a"}],"archivos":[]} )",
       true},
      // Escapes, fractions, exponents and long numbers are left to the long way.
      {R"({"id":"\u00f1\"\\","rol":"r","carpetas":[],"archivos":[]})", false},
      {R"({"id":"c","rol":"r","x":1.5,"carpetas":[],"archivos":[]})", false},
      {R"({"id":"c","rol":"r","x":1e400,"carpetas":[],"archivos":[]})", false},
      {R"({"id":"c","rol":"r","x":1234567890123456789012,"carpetas":[],"archivos":[]})", false},
      {"\xEF\xBB\xBF"
       R"({"id":"c","rol":"r","carpetas":[],"archivos":[]})",
       false},
      {std::string(R"({"id":"c","rol":"r","carpetas":[],"archivos":[]})") + '\0', false},
      // Ill-formed UTF-8: a lone continuation byte, an overlong form, a surrogate.
      {"{\"id\":\"\x80\",\"rol\":\"r\",\"carpetas\":[],\"archivos\":[]}", false},
      {"{\"id\":\"\xC0\xAF\",\"rol\":\"r\",\"carpetas\":[],\"archivos\":[]}", false},
      {"{\"id\":\"\xED\xA0\x80\",\"rol\":\"r\",\"carpetas\":[],\"archivos\":[]}", false},
      {R"({"id":"c","rol":"r","x":01,"carpetas":[],"archivos":[]})", false},
      {R"({"id":"c","rol":"r","x":tru,"carpetas":[],"archivos":[]})", false},
      {R"({"id":"c","rol":"r","carpetas":[],"archivos":[],})", false},
      {vista_con_tamano("18446744073709551615"), true},
      {R"({"id":"c","rol":"r","x":)" + hondo.substr(1, hondo.size() - 2) + R"(,"carpetas":[],"archivos":[]})", true},
      {R"({"id":"c","rol":"r","x":)" + hondo + R"(,"carpetas":[],"archivos":[]})", false},  // 17 deep
      {R"({"id":"a","id":"b","rol":"r","carpetas":[],"archivos":[]})", false},              // the last one counts
      {R"({"id":"c","rol":"r","carpetas":[{"id":"h","nombre":"H","id":"g"}],"archivos":[]})", false},
      {R"({"id":"c","rol":"r","carpetas":[]})", false},
      {R"({"id":null,"rol":"r","carpetas":[],"archivos":[]})", false},
      {R"({"id":"c","rol":"r","carpetas":{},"archivos":[]})", false},
      {R"({"id":"c","rol":"r","carpetas":[1],"archivos":[]})", false},
      {R"({"id":"c","rol":"r","carpetas":[{"id":"h"}],"archivos":[]})", false},
      {R"({"id":"c","rol":"r","carpetas":[[]],"archivos":[]})", false},
      {vista_con_tamano("5.0"), false},
      {vista_con_tamano("-0"), false},
      {vista_con_tamano("18446744073709551616"), false},
      {vista_con_tamano("\"5\""), false},
      {R"({"id":"c","rol":"r","carpetas":[],"archivos":[]} x)", false},
      {R"({"id":"c","rol":"r","carpetas":[],"archivos":[])", false},
      {R"([{"id":"c","rol":"r","carpetas":[],"archivos":[]}])", false},
      {"\"c\"", false},
      {"", false},
  };
  for (const auto& c : casos) {
    const auto directa = vista_directa(c.texto);
    EXPECT_EQ(directa.has_value(), c.directa) << c.texto;
    // A declined text has no direct result to compare; what the long way makes of it is not
    // checked here.
    if (!directa) continue;
    // With the third argument false, a syntax error yields a discarded value instead of an
    // exception.
    const json valor = json::parse(c.texto, nullptr, false);
    // Null stands in for a discarded value, so that a bad text ends as a failed decode.
    const auto larga = decodificar<VistaCarpeta>(valor.is_discarded() ? json() : valor);
    // The direct reader may accept less than the long way but not more; a text taken here and
    // refused there fails the test.
    ASSERT_TRUE(larga) << c.texto;
    EXPECT_EQ(*directa, *larga) << c.texto;
  }
}

// The members come without the enclosing braces, so a test can add others before or after them and
// then close the object.
const char* const CUENTA = R"("usuario":{"id":"u","nombre":"Ana","correo":"a@b"},)"
                           R"("organizaciones":[{"id":"o","nombre":"O","rol":"admin","carpetaRaizId":"r"}])";

TEST(Decodificar, Cuenta) {
  auto con = decodificar<Cuenta>(json::parse(std::string("{") + CUENTA + R"(,"token":"t"})"));
  ASSERT_TRUE(con);
  EXPECT_EQ(con->token, "t");
  EXPECT_EQ(con->organizaciones.at(0).carpetaRaizId, "r");
  // A missing token and a null one both decode to an account without a token; a number, below, is
  // refused.
  for (const char* sin : {"", R"(,"token":null)"}) {
    auto r = decodificar<Cuenta>(json::parse(std::string("{") + CUENTA + sin + "}"));
    ASSERT_TRUE(r) << sin;
    EXPECT_FALSE(r->token);
  }
  EXPECT_FALSE(decodificar<Cuenta>(json::parse(std::string("{") + CUENTA + R"(,"token":7})")));
  // An account without organizations is valid, but the list itself is present.
  EXPECT_TRUE(
      decodificar<Cuenta>(json::parse(R"({"usuario":{"id":"u","nombre":"n","correo":"c"},"organizaciones":[]})")));
  auto sin_usuario = decodificar<Cuenta>(json::parse(R"({"organizaciones":[]})"));
  ASSERT_FALSE(sin_usuario);
  EXPECT_NE(sin_usuario.error().detalle.find("usuario"), std::string::npos);
}

TEST(Decodificar, RespuestaEntrarPrimeroCodigo) {
  struct Caso {
    std::string cuerpo;
    // The non-negative values are the variant's alternative positions, compared with index()
    // below. Reordering the alternatives of RespuestaEntrar would break these numbers.
    int forma;  // 0 Codigo, 1 Cuenta, -1 undecodable
  };
  const std::string cuenta = CUENTA;
  // The code shape needs a boolean "mfa", of either value, and a text "desafio". When one of them
  // does not fit, the account is tried, and when that fails too the answer is undecodable.
  const Caso casos[] = {
      {R"({"mfa":true,"desafio":"d"})", 0},
      {R"({"mfa":false,"desafio":"d"})", 0},
      // The code shape wins even beside a full account.
      {R"({"mfa":true,"desafio":"d",)" + cuenta + R"(,"token":"t"})", 0},
      // "mfa" as the text true: not a code; an account if the members are there.
      {R"({"mfa":"true","desafio":"d",)" + cuenta + R"(,"token":"t"})", 1},
      {R"({"mfa":"true","desafio":"d"})", -1},
      {R"({"mfa":true,"desafio":null,)" + cuenta + "}", 1},
      {R"({"mfa":true})", -1},
      {"{" + cuenta + "}", 1},
      {"null", -1},
      {"[]", -1},
  };
  for (const auto& c : casos) {
    auto r = decodificar<RespuestaEntrar>(json::parse(c.cuerpo));
    if (c.forma < 0) {
      ASSERT_FALSE(r) << c.cuerpo;
      EXPECT_EQ(r.error().tipo, TipoFalla::RespuestaIlegible);
      // When neither shape fits, the failure names the whole answer type.
      EXPECT_NE(r.error().detalle.find("RespuestaEntrar"), std::string::npos);
    } else {
      ASSERT_TRUE(r) << c.cuerpo;
      EXPECT_EQ(static_cast<int>(r->index()), c.forma) << c.cuerpo;
    }
  }
  // "mfa" being false does not turn this into an account; the challenge must still come through
  // intact.
  auto codigo = decodificar<RespuestaEntrar>(json::parse(R"({"mfa":false,"desafio":"d-1"})"));
  EXPECT_EQ(std::get<Codigo>(*codigo).desafio, "d-1");
}

}  // namespace
}  // namespace tovix
