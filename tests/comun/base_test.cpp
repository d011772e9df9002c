#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "comun/candado.h"
#include "comun/falla.h"
#include "comun/idioma.h"

namespace tovix {
namespace {

TEST(Falla, TextoDeCadaTipo) {
  struct Caso {
    Falla f;
    const char* texto;
  } casos[] = {
      {Falla::api("sesion", 401), "la API respondió 401: sesion"},
      {Falla::api("", 400), "la API respondió 400: "},
      {Falla::sin_internet("x"), "sin internet: x"},
      {Falla::no_responde("x"), "Tovix no respondió: x"},
      {Falla::tiempo_agotado("x"), "se agotó el tiempo: x"},
      {Falla::ilegible("sin empresa"), "respuesta que no se entiende: sin empresa"},
      {Falla::disco("acceso denegado"), "disco: acceso denegado"},
  };
  for (const auto& c : casos) EXPECT_EQ(c.f.texto(), c.texto);
  EXPECT_TRUE(Falla::api("otra", 401).sesion_terminada());
  EXPECT_FALSE(Falla::api("sesion", 403).sesion_terminada());
}

TEST(Idioma, ReglaDelLocale) {
  for (const char* es : {"es-MX", "ES-mx", "es-ES", "es", "ES-419"})
    EXPECT_EQ(idioma_de_locale(es), Idioma::Espanol) << es;
  for (const char* en : {"en-US", "eu-ES", "fr-FR", "e", "", "\xC3\xA9s"})
    EXPECT_EQ(idioma_de_locale(en), Idioma::Ingles) << en;
  EXPECT_FALSE(es_espanol(Idioma::Ingles));
  EXPECT_TRUE(es_espanol(static_cast<Idioma>(7)));
}

TEST(Candado, UnTitularQueSaleConExcepcionLoMarcaRoto) {
  CandadoRW<std::string> rw(std::string("a"));
  EXPECT_TRUE(rw.reemplazar("b"));
  try {
    auto e = rw.escribir();
    *e = "c";
    throw std::runtime_error("falla");
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(rw.roto());
  EXPECT_TRUE(rw.leer().roto());
  EXPECT_EQ(*rw.leer(), "c");
  // A writer of a broken lock leaves the value unchanged.
  EXPECT_FALSE(rw.reemplazar("d"));
  EXPECT_EQ(*rw.leer(), "c");

  // A reader that leaves by an exception marks it too; a holder that
  // leaves normally while another exception is in flight elsewhere does not.
  CandadoRW<int> otro(1);
  try {
    auto l = otro.leer();
    throw 1;
  } catch (int) {
  }
  EXPECT_TRUE(otro.roto());

  CandadoDatos<int> datos;
  try {
    throw 2;
  } catch (int) {
    auto g = datos.tomar();  // taken and released inside a handler: no new exception
  }
  EXPECT_FALSE(datos.roto());
}

TEST(Candado, TitularDeOtroHiloQueFallaLoMarcaRoto) {
  Candado c;
  std::thread h([&] {
    try {
      auto g = c.tomar();
      throw std::runtime_error("x");
    } catch (...) {
    }
  });
  h.join();
  EXPECT_TRUE(c.roto());
  auto g = c.tomar();  // still usable
  EXPECT_TRUE(g.roto());
}

}  // namespace
}  // namespace tovix
