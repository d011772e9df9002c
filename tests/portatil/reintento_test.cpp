/*
 * Checks the rules for waiting on a service that does not answer: which failures are worth a
 * retry, how long each wait lasts, and how reintentar_cuenta puts the two together. The loop gets
 * its questions and its waits as callbacks, so the test feeds it scripted answers and records the
 * seconds it asks for without any real waiting.
 */
#include "portatil/reintento.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace tovix {
namespace {

TEST(Reintento, QueFallasEsperanLaRed) {
  struct Caso {
    Falla falla;
    std::optional<EstadoBandeja> estado;
  };
  // An empty state means that the failure is final and must not be retried. Server errors such as
  // 500 and 503 count as silence, but 600 does not. The refused addresses are built with
  // no_responde like a plain miss, so only the message text tells them apart: changing that
  // wording changes the state.
  const Caso casos[] = {
      {Falla::sin_internet("x"), EstadoBandeja::SinConexion},
      {Falla::no_responde("x"), EstadoBandeja::SinRespuesta},
      {Falla::tiempo_agotado("x"), EstadoBandeja::SinRespuesta},
      {Falla::api("servidor", 500), EstadoBandeja::SinRespuesta},
      {Falla::api("servidor", 503), EstadoBandeja::SinRespuesta},
      // A refusal is an answer: waiting will not change it.
      {Falla::api("sesion", 401), std::nullopt},
      {Falla::api("prohibido", 403), std::nullopt},
      {Falla::api("x", 600), std::nullopt},
      {Falla::ilegible("sin empresa"), std::nullopt},
      {Falla::disco("x"), std::nullopt},
      // A refused address is a setting to fix, not the network.
      {Falla::no_responde("dirección http:// sin cifrar fuera de esta máquina: http://tovix.example/v1/yo"),
       EstadoBandeja::DireccionRechazada},
      {Falla::no_responde("dirección con un esquema que no es https: ftp://tovix.example/v1/yo"),
       EstadoBandeja::DireccionRechazada},
      {Falla::no_responde("el certificado del servidor no es de confianza (GET https://tovix.example/v1/yo)"),
       EstadoBandeja::DireccionRechazada},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.falla.texto());
    EXPECT_EQ(estado_sin_red(c.falla), c.estado);
  }
}

TEST(Reintento, LaEsperaSeDoblaHastaCincoMinutos) {
  std::vector<std::int64_t> vistas;
  for (unsigned i = 0; i < 9; ++i) vistas.push_back(espera_reintento(i));
  // Seconds, doubling from 5; after 160 the next would be 320, which is cut to 300.
  EXPECT_EQ(vistas, (std::vector<std::int64_t>{5, 10, 20, 40, 80, 160, 300, 300, 300}));
  EXPECT_EQ(espera_reintento(1000), ESPERA_MAXIMA);  // no overflow far out
}

TEST(Reintento, PreguntaHastaUnaRespuestaQueNoEsFaltaDeRed) {
  struct Caso {
    const char* nombre;
    std::vector<Resultado<Cuenta>> respuestas;
    int paradas;  // esperar returns false on this call (0: never)
    std::vector<std::int64_t> esperas;
    bool cuenta;
  };
  const auto sin_red = Resultado<Cuenta>(fallar(Falla::sin_internet("x")));
  const auto mudo = Resultado<Cuenta>(fallar(Falla::no_responde("x")));
  const auto cuenta = Resultado<Cuenta>(Cuenta{});
  const auto fin = Resultado<Cuenta>(fallar(Falla::api("sesion", 401)));
  const auto rechazada = Resultado<Cuenta>(
      fallar(Falla::no_responde("el certificado del servidor no es de confianza (GET https://x/v1/yo)")));
  // Refused tries wait 300 s but still count as tries: in the last row the third wait is 20, the
  // value for index 2, and not 5.
  const Caso casos[] = {
      {"answers at once", {cuenta}, 0, {}, true},
      {"answers after three misses", {sin_red, mudo, sin_red, cuenta}, 0, {5, 10, 20}, true},
      {"a 401 ends the retries", {sin_red, fin}, 0, {5}, false},
      {"stopped while waiting", {sin_red, sin_red, cuenta}, 2, {5, 10}, false},
      // Asked again only every 5 minutes (a sign-in page's network may
      // mend it), never as if the network were coming.
      {"a refused address", {rechazada, rechazada, sin_red, cuenta}, 0, {300, 300, 20}, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Each row needs an answer for every question the loop will ask, since front() on an empty
    // deque is undefined.
    std::deque<Resultado<Cuenta>> cola(c.respuestas.begin(), c.respuestas.end());
    std::vector<std::int64_t> esperas;
    std::vector<EstadoBandeja> estados;
    auto r = reintentar_cuenta(
        [&] {
          auto v = cola.front();
          cola.pop_front();
          return v;
        },
        [&](std::int64_t s, EstadoBandeja e) {
          esperas.push_back(s);
          estados.push_back(e);
          // The count is at least 1 here, so paradas 0 never stops the loop. With 2, the second
          // wait returns false and the third answer, a good account, is never asked for.
          return static_cast<int>(esperas.size()) != c.paradas;
        });
    EXPECT_EQ(static_cast<bool>(r), c.cuenta);
    EXPECT_EQ(esperas, c.esperas);
    if (std::string_view(c.nombre) == "answers after three misses") {
      EXPECT_EQ(estados[1], EstadoBandeja::SinRespuesta);  // each wait shows its own failure's state
    }
  }
}

}  // namespace
}  // namespace tovix
