#include "comun/vigia.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "apoyo/registro_memoria.h"
#include "apoyo/temporal.h"

namespace tovix {
namespace {

// Events at given times (ms); the debounced wakes they give.
TEST(Rebote, UnaRafagaDespiertaUnaVez) {
  struct Caso {
    const char* nombre;
    std::vector<std::int64_t> eventos;
    std::vector<std::int64_t> despertares;
  };
  const Caso casos[] = {
      {"one event: after the quiet time", {1000}, {1500}},
      {"a short burst: quiet time after its last event", {1000, 1100, 1200}, {1700}},
      // the event after the wake starts a burst of its own, held back by the separation
      {"a burst that goes on: at most 1.5 s after it began", {1000, 1400, 1800, 2200, 2600}, {2500, 7500}},
      {"two bursts close together: the second waits for the separation", {1000, 2000}, {1500, 6500}},
      {"two bursts far apart: each at its quiet time", {1000, 9000}, {1500, 9500}},
      {"no events: no wake", {}, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Rebote r;
    std::vector<std::int64_t> vistos;
    std::deque<std::int64_t> pendientes(c.eventos.begin(), c.eventos.end());
    for (std::int64_t t = 0; t <= 20'000; t += 100) {
      while (!pendientes.empty() && pendientes.front() <= t) {
        r.cambio(pendientes.front());
        pendientes.pop_front();
      }
      if (r.despertar(t)) vistos.push_back(t);
    }
    EXPECT_EQ(vistos, c.despertares);
  }
}

TEST(Rebote, LaEsperaLlegaJustoAlMomentoDeDespertar) {
  Rebote r;
  EXPECT_EQ(r.espera(0), std::nullopt);  // nothing pending: wait for an event
  r.cambio(1000);
  EXPECT_EQ(r.espera(1000), 500);
  EXPECT_FALSE(r.despertar(1499));
  EXPECT_EQ(r.espera(1499), 1);
  EXPECT_TRUE(r.despertar(1500));
  EXPECT_EQ(r.espera(1500), std::nullopt);
  r.urgente(2000);  // lost events: as soon as the separation allows
  EXPECT_EQ(r.espera(2000), 4500);
  EXPECT_TRUE(r.despertar(6500));
}

// A scripted source over a fake clock: each wait moves the clock by the time
// the watch asked to wait (or to the next event's time, when sooner).
class FuenteGuionada final : public FuenteCambios {
 public:
  FuenteGuionada(std::int64_t& reloj, std::vector<std::pair<std::int64_t, EventoVigia>> guion)
      : reloj_(reloj), guion_(guion.begin(), guion.end()) {}
  EventoVigia esperar(std::optional<std::int64_t> ms) override {
    esperas.push_back(ms);
    if (guion_.empty()) return EventoVigia::Fin;
    const auto [cuando, evento] = guion_.front();
    if (ms && reloj_ + *ms < cuando) {
      reloj_ += *ms;
      return EventoVigia::Nada;
    }
    reloj_ = std::max(reloj_, cuando);
    guion_.pop_front();
    return evento;
  }
  void parar() override {}
  std::vector<std::optional<std::int64_t>> esperas;

 private:
  std::int64_t& reloj_;
  std::deque<std::pair<std::int64_t, EventoVigia>> guion_;
};

TEST(Vigilar, DespiertaTrasElReboteYDiceCuandoPierdeCambios) {
  struct Caso {
    const char* nombre;
    std::vector<std::pair<std::int64_t, EventoVigia>> guion;
    std::vector<std::int64_t> despertares;
    std::vector<std::string> lineas;
  };
  using E = EventoVigia;
  const std::string desborde = "la vigilancia de la carpeta se desbordó; la próxima vuelta revisa todo";
  const std::string perdida = "se perdió la vigilancia de la carpeta; los cambios se ven en la vuelta de cada minuto";
  const std::string incompleta = "no se puede vigilar toda la carpeta; lo que falta se ve en la vuelta de cada minuto";
  const Caso casos[] = {
      {"a burst, then quiet", {{1000, E::Cambio}, {1200, E::Cambio}, {30'000, E::Fin}}, {1700}, {}},
      {"an overflow wakes at once, and says so", {{1000, E::Desborde}, {30'000, E::Fin}}, {1000}, {desborde}},
      {"a lost watch ends it: the minute's pass is left", {{1000, E::Cambio}, {1100, E::Perdida}}, {}, {perdida}},
      {"a partial watch is said once and goes on",
       {{500, E::Incompleta}, {1000, E::Incompleta}, {2000, E::Cambio}, {30'000, E::Fin}},
       {2500},
       {incompleta}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::int64_t reloj = 0;
    FuenteGuionada fuente(reloj, c.guion);
    prueba::RegistroEnMemoria registro;
    std::vector<std::int64_t> despertares;
    vigilar(
        fuente, [&] { return reloj; }, [&] { despertares.push_back(reloj); }, registro.sumidero());
    EXPECT_EQ(despertares, c.despertares);
    EXPECT_EQ(registro.lineas(), c.lineas);
  }
}

TEST(Vigilar, SinRafagaEsperaSinLimite) {
  std::int64_t reloj = 0;
  FuenteGuionada fuente(reloj, {{1000, EventoVigia::Cambio}, {60'000, EventoVigia::Fin}});
  vigilar(
      fuente, [&] { return reloj; }, [] {}, {});
  ASSERT_GE(fuente.esperas.size(), 3u);
  EXPECT_EQ(fuente.esperas[0], std::nullopt);  // idle: no polling
  EXPECT_EQ(fuente.esperas[1], 500);           // the burst's quiet time
  EXPECT_EQ(fuente.esperas.back(), std::nullopt);
}

// The platform's own source on this system: a change anywhere below the
// folder is told, a folder made after the watch began included.
TEST(FuenteDeCarpeta, VeCambiosEnTodoElArbol) {
  prueba::CarpetaTemporal dir;
  std::filesystem::create_directories(dir / "a/b");
  auto fuente = fuente_de_carpeta(dir.ruta());
  ASSERT_TRUE(fuente) << fuente.error().texto();
  FuenteCambios& f = **fuente;
  // Waits are bounded: a missed event fails the test instead of hanging it.
  auto siguiente = [&f] {
    for (int i = 0; i < 50; ++i)
      if (auto e = f.esperar(100); e != EventoVigia::Nada) return e;
    return EventoVigia::Nada;
  };
  prueba::escribir(dir / "a/b/nuevo.txt", "x");
  EXPECT_EQ(siguiente(), EventoVigia::Cambio);
  while (f.esperar(0) != EventoVigia::Nada) {
  }
  std::filesystem::create_directories(dir / "c");
  EXPECT_EQ(siguiente(), EventoVigia::Cambio);  // the new folder
  while (f.esperar(0) != EventoVigia::Nada) {
  }
  prueba::escribir(dir / "c/dentro.txt", "y");
  EXPECT_EQ(siguiente(), EventoVigia::Cambio);  // inside it: watched since it appeared
  f.parar();
  EXPECT_EQ(f.esperar(std::nullopt), EventoVigia::Fin);
}

TEST(FuenteDeCarpeta, UnaCarpetaQueNoEstaEsUnaFalla) {
  prueba::CarpetaTemporal dir;
  EXPECT_FALSE(fuente_de_carpeta(dir / "no-esta"));
}

TEST(FuenteDeCarpeta, LaCarpetaQueSeVaTerminaLaVigilancia) {
  prueba::CarpetaTemporal dir;
  std::filesystem::create_directories(dir / "raiz");
  auto fuente = fuente_de_carpeta(dir / "raiz");
  ASSERT_TRUE(fuente);
  std::filesystem::remove(dir / "raiz");
  EventoVigia e = EventoVigia::Nada;
  for (int i = 0; i < 50 && e != EventoVigia::Perdida; ++i) e = (*fuente)->esperar(100);
  EXPECT_EQ(e, EventoVigia::Perdida);
}

}  // namespace
}  // namespace tovix
