// The client's small pure pieces: path segments, details, limits, classification.
#include <gtest/gtest.h>

#include "cliente/cliente.h"
#include "cliente/conectividad.h"
#include "cliente/transporte.h"

namespace tovix {
namespace {

TEST(SegmentoDeRuta, SoloLoNoReservadoPasaTalCual) {
  // Escaping works on bytes, so "ñ" gives its two UTF-8 bytes. "." and ".." are escaped when they
  // are the whole segment, since they would otherwise be resolved as steps in the path; in "../x"
  // the escaped slash already prevents that.
  const std::pair<std::string, std::string> casos[] = {
      {"abc-XYZ_0.9~", "abc-XYZ_0.9~"},
      {"", ""},
      {"a/b", "a%2Fb"},
      {"../x", "..%2Fx"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"...", "..."},
      {"a?b#c%d", "a%3Fb%23c%25d"},
      {"a b+c", "a%20b%2Bc"},
      {"ñ", "%C3%B1"},
      {std::string("a\0b", 3), "a%00b"},
      {"\r\n", "%0D%0A"},
  };
  for (const auto& [id, esperado] : casos) EXPECT_EQ(segmento_de_ruta(id), esperado) << id;
}

TEST(SinConsultas, QuitaLaConsultaDeCadaDireccion) {
  // A query ends at the closing parenthesis or at the space, so the text after it survives. The
  // "?…" shows that something was cut.
  EXPECT_EQ(sin_consultas("falló (PUT http://h/p?firma=SECRETO&x=1) y http://h/q?otra=S2 fin"),
            "falló (PUT http://h/p?…) y http://h/q?… fin");
  EXPECT_EQ(sin_consultas("sin direcciones"), "sin direcciones");
}

// The figures give a pace of 8192 bytes a second: 983,040 bytes take exactly the minimum of 120 s,
// and 4,194,304 take 512 s. One byte over 983,040 already adds a whole millisecond.
TEST(LimiteEnvio, ElMayorEntreElMinimoYElTamanoAlRitmoMinimo) {
  const Limites l;
  EXPECT_EQ(limite_envio(l, 0), Milisegundos(120'000));
  EXPECT_EQ(limite_envio(l, 100'000), Milisegundos(120'000));
  EXPECT_EQ(limite_envio(l, 983'040), Milisegundos(120'000));
  EXPECT_EQ(limite_envio(l, 983'041), Milisegundos(120'001));  // fractions round up
  EXPECT_EQ(limite_envio(l, 4'194'304), Milisegundos(512'000));
  EXPECT_EQ(limite_envio(l, 16'777'216), Milisegundos(2'048'000));
}

TEST(Conectividad, SinInternetSoloCuandoElSistemaLoDice) {
  // Restringido and NivelDesconocido leave room for doubt, so they count as NoResponde and not as
  // a missing connection.
  const std::pair<EstadoRed, TipoFalla> casos[] = {
      {EstadoRed::SinPerfil, TipoFalla::SinInternet}, {EstadoRed::Ninguno, TipoFalla::SinInternet},
      {EstadoRed::SoloLocal, TipoFalla::SinInternet}, {EstadoRed::Restringido, TipoFalla::NoResponde},
      {EstadoRed::Internet, TipoFalla::NoResponde},   {EstadoRed::NivelDesconocido, TipoFalla::NoResponde},
  };
  for (const auto& [estado, tipo] : casos) {
    const Falla f = clasificar_sin_respuesta(estado, "d");
    EXPECT_EQ(f.tipo, tipo) << static_cast<int>(estado);
    EXPECT_EQ(f.detalle, "d");
  }
}

TEST(Cabeceras, BuscarSinMirarMayusculas) {
  Cabeceras c;
  c.agregar("ETag", " \t\"v1\" ");
  // With a repeated name the first value wins: the search below must give "v1", without the blanks
  // around it but with its quotes.
  c.agregar("etag", "segunda");
  ASSERT_NE(c.buscar("etag"), nullptr);
  EXPECT_EQ(*c.buscar("ETAG"), "\"v1\"");
  // Only case is ignored; a name that differs by a hyphen is absent and gives null.
  EXPECT_EQ(c.buscar("e-tag"), nullptr);
}

}  // namespace
}  // namespace tovix
