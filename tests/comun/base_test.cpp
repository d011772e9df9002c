/*
 * Pins down failure values with their texts and classes, the rule from locale to language, and
 * locks that remember a holder leaving by an exception. The failure tests walk tables of cases.
 * The lock tests throw on purpose while a guard is alive, then check roto() and that the lock can
 * still be taken.
 */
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
  // The status decides, not the code: 401 ends the session even with "otra", while 403 does not
  // even with "sesion".
  EXPECT_TRUE(Falla::api("otra", 401).sesion_terminada());
  EXPECT_FALSE(Falla::api("sesion", 403).sesion_terminada());
}

// Every kind of failure through the one classification.
TEST(Falla, ClasesDeCadaFalla) {
  struct Caso {
    Falla f;
    // The flags are independent. A cancellation is a network failure yet is not retried, and 429
    // is retried without being a network or service failure. Service failures stop at 599: 600 is
    // still retried but no longer counts as one.
    bool red, reintentar, servicio, sesion, cancelada;
  } casos[] = {
      {Falla::sin_internet("x"), true, true, false, false, false},
      {Falla::no_responde("x"), true, true, false, false, false},
      {Falla::tiempo_agotado("x"), true, true, false, false, false},
      {Falla::cancelacion("transferencia cancelada"), true, false, false, false, true},
      // The text alone does not make a cancellation.
      {Falla::no_responde("transferencia cancelada"), true, true, false, false, false},
      {Falla::api("sesion", 401), false, false, false, true, false},
      {Falla::api("planLleno", 402), false, false, false, false, false},
      {Falla::api("prohibido", 403), false, false, false, false, false},
      {Falla::api("noExiste", 404), false, false, false, false, false},
      {Falla::api("demasiadas", 429), false, true, false, false, false},
      {Falla::api("interna", 500), false, true, true, false, false},
      {Falla::api("", 599), false, true, true, false, false},
      {Falla::api("", 600), false, true, false, false, false},
      {Falla::ilegible("x"), false, false, false, false, false},
      {Falla::disco("x"), false, false, false, false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.f.texto());
    EXPECT_EQ(es_de_red(c.f), c.red);
    EXPECT_EQ(reintentable(c.f), c.reintentar);
    EXPECT_EQ(es_falla_del_servicio(c.f), c.servicio);
    EXPECT_EQ(es_sesion_terminada(c.f), c.sesion);
    EXPECT_EQ(es_cancelacion(c.f), c.cancelada);
  }
  // Same text as no_responde, so a cancellation can be told apart only through es_cancelacion, not
  // by reading the message.
  EXPECT_EQ(Falla::cancelacion("x").texto(), "Tovix no respondió: x");
}

TEST(Idioma, ReglaDelLocale) {
  for (const char* es : {"es-MX", "ES-mx", "es-ES", "es", "ES-419"})
    EXPECT_EQ(idioma_de_locale(es), Idioma::Espanol) << es;
  // The language part decides, not the region: eu-ES is Basque and gives English. Texts too short
  // to hold "es" also give English.
  for (const char* en : {"en-US", "eu-ES", "fr-FR", "e", "", "\xC3\xA9s"})
    EXPECT_EQ(idioma_de_locale(en), Idioma::Ingles) << en;
  EXPECT_FALSE(es_espanol(Idioma::Ingles));
  // A value outside the expected ones counts as Spanish.
  EXPECT_TRUE(es_espanol(static_cast<Idioma>(7)));
}

TEST(Candado, UnTitularQueSaleConExcepcionLoMarcaRoto) {
  CandadoRW<std::string> rw(std::string("a"));
  EXPECT_TRUE(rw.reemplazar("b"));
  try {
    // The guard is released while the exception unwinds, which is when the lock gets marked. The
    // write before the throw is not undone, so "c" is what later readers see.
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
  // The catch stays inside the thread because an exception leaving it would end the program. The
  // guard lives in the try block, so it is released during unwinding, before the handler runs.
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
