// Uploads of new files: order and concurrency, refusals, retries with their
// backoff, and the transfer limit.
#include "motor/subidas.h"

#include <gtest/gtest.h>

#include <set>

#include "apoyo/motor_falso.h"
#include "apoyo/temporal.h"
#include "motor/lado_archivos.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using prueba::MotorFalso;
using prueba::RelojFalso;
using prueba::Reunion;

// Only the text after the last dot of the whole path counts, compared without case: "raro.tar.gz"
// is judged by "gz" alone. A missing, empty or unlisted ending gives application/octet-stream,
// never a failure.
TEST(TipoDeContenido, PorLoQueSigueAlUltimoPunto) {
  const std::pair<const char*, const char*> casos[] = {
      {"a/Informe.PDF", "application/pdf"},
      {"foto.jpeg", "image/jpeg"},
      {"foto.JPG", "image/jpeg"},
      {"x.png", "image/png"},
      {"n.txt", "text/plain"},
      {"t.csv", "text/csv"},
      {"d.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"h.XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"p.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"sin-punto", "application/octet-stream"},
      {"carpeta.pdf/archivo", "application/octet-stream"},  // "pdf/archivo" matches nothing
      {"raro.tar.gz", "application/octet-stream"},
      {"fin.", "application/octet-stream"},
  };
  for (auto [ruta, tipo] : casos) EXPECT_EQ(tipo_de_contenido(ruta), tipo) << ruta;
}

struct Banco {
  prueba::CarpetaTemporal t;
  fs::path raiz = t / "Tovix";
  MotorFalso api;
  RelojFalso reloj;
  LadoArchivos lado{raiz, {}, t / "subidas"};
  std::vector<Subida> lista;
  explicit Banco(std::size_t n = 0) {
    fs::create_directories(raiz / "Docs");
    for (std::size_t i = 0; i < n; ++i) agregar("c" + std::to_string(i) + ".txt", "contenido " + std::to_string(i));
  }
  void agregar(const std::string& ruta, const std::string& datos, std::string carpeta = "R") {
    prueba::escribir(raiz / ruta, datos);
    lista.push_back({ruta, std::move(carpeta), datos.size()});
  }
  std::atomic<bool> parar{false};  // the session is ending
  ResultadoSubidas subir() { return subir_lista(lista, api, lado, reloj.reloj(), &parar); }
};

TEST(SubirLista, UnCandidatoViajaEnteroEnElHiloDeLaVuelta) {
  Banco b;
  b.agregar("Docs/Sub.pdf", "%PDF-1.7", "carpeta-docs");
  auto r = b.subir();
  EXPECT_EQ(r.hechos, 1u);
  EXPECT_TRUE(r.subidas_intentadas);
  EXPECT_TRUE(r.fallas.empty());
  auto ll = b.api.llamadas();
  ASSERT_EQ(ll.size(), 4u);
  EXPECT_EQ(ll[0].que, "crear");
  EXPECT_EQ(ll[0].a, "Sub.pdf");  // the last path component alone
  EXPECT_EQ(ll[0].n, 8u);
  EXPECT_EQ(ll[0].datos, "carpeta-docs|application/pdf");
  EXPECT_EQ(ll[1].que, "entero");
  EXPECT_EQ(ll[1].a, "mem://Sub.pdf");
  EXPECT_EQ(ll[1].datos, "%PDF-1.7|application/pdf");
  EXPECT_EQ(ll[2].que, "confirmar");
  EXPECT_EQ(ll[2].a, "v-Sub.pdf");
  EXPECT_TRUE(ll[2].partes.empty());
  EXPECT_EQ(ll[3].que, "ver");  // the service's item it became, for the proof
  EXPECT_EQ(ll[3].a, "carpeta-docs");
  for (const auto& l : ll) EXPECT_EQ(l.hilo, std::this_thread::get_id());
}

TEST(SubirLista, PrimeroElCandidatoCeroSoloLuegoHastaSeisTrabajadores) {
  Banco b(8);
  // Each upload waits here until six have arrived, so the test passes only if six run together.
  // Seven candidates follow the first one; the seventh comes after the meeting is complete and
  // must be let through as well.
  Reunion reunion(6);
  b.api.al_subir_entero = [&](const std::string& url, std::string_view) -> Hecho {
    // Candidate 0 must not wait: it runs alone, and five companions would never come.
    if (url != "mem://c0.txt") {
      EXPECT_TRUE(reunion.llegar()) << "six uploads never ran at once";
    }
    return {};
  };
  auto r = b.subir();
  EXPECT_EQ(r.hechos, 8u);
  auto creados = b.api.llamadas("crear");
  ASSERT_EQ(creados.size(), 8u);
  EXPECT_EQ(creados[0].a, "c0.txt");
  EXPECT_EQ(creados[0].hilo, std::this_thread::get_id());
  // Candidate 0 was done before anything else started.
  auto ll = b.api.llamadas();
  EXPECT_EQ(ll[2].que, "confirmar");
  EXPECT_EQ(ll[2].a, "v-c0.txt");
  std::set<std::thread::id> hilos;
  for (std::size_t i = 1; i < creados.size(); ++i) hilos.insert(creados[i].hilo);
  // Thread ids give the upper bound on workers and show that the calling thread is not one of
  // them; max_en_vuelo below gives the exact six.
  EXPECT_LE(hilos.size(), 6u);
  EXPECT_FALSE(hilos.contains(std::this_thread::get_id()));
  EXPECT_EQ(b.api.max_en_vuelo(), 6u);
}

// A full plan found on the first candidate ends the pass before any worker starts. The refused
// candidate counts as waiting with the four untouched ones, hence 5, and it is not listed as a
// failure.
TEST(SubirLista, ElRechazoDelCandidatoCeroNoArrancaTrabajadores) {
  Banco b(5);
  b.api.al_crear = [](auto&&...) -> Resultado<PedidoSubida> { return fallar(Falla::api("planLleno", 402)); };
  auto r = b.subir();
  EXPECT_EQ(r.motivo, MotivoRechazo::PlanLleno);
  EXPECT_EQ(r.en_espera, 5u);
  EXPECT_EQ(r.hechos, 0u);
  EXPECT_TRUE(r.fallas.empty());
  EXPECT_TRUE(r.subidas_intentadas);
  EXPECT_EQ(b.api.llamadas("crear").size(), 1u);
}

TEST(SubirLista, UnRechazoConTrabajadoresEnMarchaDejaTerminarLoEmpezado) {
  // The list is long so that plenty is left when "c3.txt" is refused. With a few candidates the
  // workers could have taken them all before the refusal was seen, and nothing would show that it
  // stops them.
  Banco b(200);
  b.api.al_crear = [](const std::string&, const std::string& nombre, auto&&...) -> Resultado<PedidoSubida> {
    if (nombre == "c3.txt") return fallar(Falla::api("planLleno", 402));
    return PedidoSubida{"v-" + nombre, "mem://" + nombre, std::nullopt};
  };
  auto r = b.subir();
  EXPECT_EQ(r.motivo, MotivoRechazo::PlanLleno);
  EXPECT_TRUE(r.fallas.empty());
  const auto creados = b.api.llamadas("crear").size();
  // Every creation that was answered with an address went all the way.
  EXPECT_EQ(b.api.llamadas("confirmar").size(), creados - 1);
  // The one creation without a confirmation is the refused one. With 9 creations, for example, 8
  // files are done and 192 wait, the refused one among them.
  EXPECT_EQ(r.hechos, creados - 1);
  EXPECT_EQ(r.en_espera, 200 - r.hechos);
  EXPECT_LT(creados, 200u) << "the refusal stopped nothing";
}

// The session ended (401) on one upload: no further file starts, and those
// not uploaded wait for the next session rather than counting as failures.
TEST(SubirLista, UnaSesionTerminadaNoArrancaMasSubidas) {
  for (const char* primero : {"c0.txt", "c3.txt"}) {
    SCOPED_TRACE(primero);
    Banco b(200);
    b.api.al_crear = [&](const std::string&, const std::string& nombre, auto&&...) -> Resultado<PedidoSubida> {
      if (nombre == primero) return fallar(Falla::api("sesion", 401));
      return PedidoSubida{"v-" + nombre, "mem://" + nombre, std::nullopt};
    };
    auto r = b.subir();
    EXPECT_TRUE(r.sesion_terminada);
    EXPECT_FALSE(r.motivo);
    EXPECT_TRUE(r.fallas.empty()) << r.fallas[0].texto;
    EXPECT_EQ(r.hechos + r.en_espera, 200u);
    EXPECT_LT(b.api.llamadas("crear").size(), 200u) << "the ended session stopped nothing";
    if (std::string(primero) == "c0.txt") {
      EXPECT_EQ(b.api.llamadas("crear").size(), 1u);
    }
  }
}

// The session ends (Quit, Sign out) while a file goes up: that upload goes
// on to its confirmation, no further one starts, and those not started
// wait for the next session. One whose transfer was cancelled is a
// cancellation, not a failure.
TEST(SubirLista, AlCerrarLaSesionLoEmpezadoTerminaYNadaMasEmpieza) {
  const struct {
    const char* que;
    bool cancelada;  // the session's end cancelled the transfer in flight
  } casos[] = {{"the upload in flight ends", false}, {"the upload in flight is cancelled", true}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    Banco b(5);
    b.api.al_subir_entero = [&](const std::string&, std::string_view) -> Hecho {
      b.parar = true;  // Quit while the first file's bytes travel
      if (caso.cancelada) return fallar(Falla::cancelacion(std::string(DETALLE_CANCELADA) + " (PUT x)"));
      return {};
    };
    auto r = b.subir();
    EXPECT_TRUE(r.fallas.empty()) << r.fallas[0].texto;
    EXPECT_EQ(b.api.llamadas("crear").size(), 1u);
    EXPECT_EQ(b.api.llamadas("confirmar").size(), caso.cancelada ? 0u : 1u);
    EXPECT_EQ(r.hechos, caso.cancelada ? 0u : 1u);
    EXPECT_EQ(r.canceladas, caso.cancelada ? std::vector<std::string>{"c0.txt"} : std::vector<std::string>{});
    EXPECT_EQ(r.en_espera, caso.cancelada ? 5u : 4u);  // the cancelled one waits too
  }
  Banco b(3);
  b.parar = true;  // already ending: nothing starts
  auto r = b.subir();
  EXPECT_TRUE(b.api.llamadas().empty());
  EXPECT_EQ(r.en_espera, 3u);
}

TEST(SubirLista, Un402ConOtroCodigoEsUnaFallaComunYLosDemasSiguen) {
  Banco b(3);
  b.api.al_crear = [](const std::string&, const std::string& nombre, auto&&...) -> Resultado<PedidoSubida> {
    // The status is the same 402 as a full plan, but the code differs, and the code decides: this
    // candidate fails alone and the pass goes on to the workers.
    if (nombre == "c0.txt") return fallar(Falla::api("otraCosa", 402));
    // Neither an address nor a part plan: there is nowhere to send the bytes, so the answer is
    // reported as one that makes no sense.
    if (nombre == "c1.txt") return PedidoSubida{"v1", std::nullopt, std::nullopt};
    return PedidoSubida{"v-" + nombre, "mem://" + nombre, std::nullopt};
  };
  auto r = b.subir();
  EXPECT_FALSE(r.motivo);
  EXPECT_EQ(r.hechos, 1u);
  EXPECT_EQ(r.en_espera, 0u);
  EXPECT_EQ(r.fallas, (std::vector<FallaPaso>{{"c0.txt", "la API respondió 402: otraCosa"},
                                              {"c1.txt", "respuesta que no se entiende: la subida llegó sin enlace"}}));
}

TEST(SubirLista, ArchivoIlegibleYConfirmacionFallida) {
  Banco b(2);
  // Removed after it was listed, as when a user deletes a file between the scan and the upload.
  // The failure belongs to that file and does not stop the next one.
  fs::remove(b.raiz / "c0.txt");
  b.api.al_confirmar = [](const std::string&, const std::vector<ParteHecha>&) -> Hecho {
    return fallar(Falla::api("noExiste", 404));
  };
  auto r = b.subir();
  ASSERT_EQ(r.fallas.size(), 2u);
  EXPECT_EQ(r.fallas[0].ruta, "c0.txt");
  // A search from position 0 that must return 0 is a prefix check; the rest of the message is left
  // open.
  EXPECT_EQ(r.fallas[0].texto.rfind("disco: ", 0), 0u);
  EXPECT_EQ(r.fallas[1], (FallaPaso{"c1.txt", "la API respondió 404: noExiste"}));
  // Only the second file reached the send. Its bytes arrived, but with the confirmation refused it
  // counts as a failure and not as done.
  EXPECT_EQ(b.api.llamadas("entero").size(), 1u);
}

// With the disk full the proof of an upload cannot be kept, and without it
// the next run would take the uploaded file for the user's and send it
// again: the confirmation is not sent, and the failure says the disk is full.
TEST(SubirLista, SinPruebaGuardadaNoHayConfirmacion) {
  Banco b;
  b.agregar("a.txt", "hola");
  for (const char* n : {"subidos.diario", "subidos.tmp"}) fs::create_symlink("/dev/full", b.t / n);
  auto r = b.subir();
  EXPECT_EQ(r.hechos, 0u);
  ASSERT_EQ(r.fallas.size(), 1u);
  EXPECT_TRUE(r.fallas[0].lleno) << r.fallas[0].texto;
  for (const auto& l : b.api.llamadas()) EXPECT_NE(l.que, "confirmar");
}

// There are at most six attempts, with five waits that double between them, 31 seconds in all. No
// wait follows the sixth failure, which is returned at once. Lost connections, timeouts, 429 and
// the 5xx statuses are retried; 499 marks the edge just below them.
TEST(Reintentar, SoloLosFallosPasajerosConEsperasDe1a16Segundos) {
  struct Caso {
    const char* que;
    Falla falla;
    std::size_t veces;  // failures before success
    std::size_t intentos;
    std::vector<std::int64_t> esperas;
    bool sale_bien;
  };
  const std::vector<std::int64_t> todas{1000, 2000, 4000, 8000, 16000};
  const Caso casos[] = {
      {"503 cinco veces y luego 200", Falla::api("servidor", 503), 5, 6, todas, true},
      {"503 seis veces", Falla::api("servidor", 503), 6, 6, todas, false},
      {"429 una vez", Falla::api("despacio", 429), 1, 2, {1000}, true},
      {"500", Falla::api("servidor", 500), 2, 3, {1000, 2000}, true},
      {"sin internet", Falla::sin_internet("x"), 3, 4, {1000, 2000, 4000}, true},
      {"no responde", Falla::no_responde("x"), 1, 2, {1000}, true},
      {"tiempo agotado", Falla::tiempo_agotado("x"), 1, 2, {1000}, true},
      {"404", Falla::api("noLlego", 404), 1, 1, {}, false},
      {"499", Falla::api("x", 499), 1, 1, {}, false},
      {"403", Falla::api("noLlego", 403), 1, 1, {}, false},
      {"ilegible", Falla::ilegible("x"), 1, 1, {}, false},
      {"disco", Falla::disco("x"), 1, 1, {}, false},
  };
  for (const auto& c : casos) {
    RelojFalso reloj;
    std::size_t intentos = 0;
    Hecho r = reintentar(
        [&]() -> Hecho {
          // The counter goes up on every call, and the value before the increment is compared.
          // With veces = 1 the first call sees 0 and fails, the second sees 1 and succeeds, so
          // intentos ends at 2.
          if (intentos++ < c.veces) return fallar(c.falla);
          return {};
        },
        reloj.reloj());
    EXPECT_EQ(intentos, c.intentos) << c.que;
    EXPECT_EQ(reloj.dormidos(), c.esperas) << c.que;
    EXPECT_EQ(r.has_value(), c.sale_bien) << c.que;
    // The caller gets the failure itself, not a general message about exhausted retries.
    if (!r) {
      EXPECT_EQ(r.error(), c.falla) << c.que;
    }
  }
}

TEST(SubirLista, ElEnvioEnteroSeReintentaYElAvisoLlegaConSusEsperas) {
  Banco b(1);
  int veces = 0;
  b.api.al_subir_entero = [&](const std::string&, std::string_view) -> Hecho {
    // Five failures and then success is the longest run that still ends well, so every wait of the
    // sequence must appear.
    if (veces++ < 5) return fallar(Falla::api("noLlego", 503));
    return {};
  };
  auto r = b.subir();
  EXPECT_EQ(r.hechos, 1u);
  EXPECT_EQ(b.api.llamadas("entero").size(), 6u);
  EXPECT_EQ(b.api.llamadas("crear").size(), 1u);  // the creation is never repeated
  EXPECT_EQ(b.reloj.dormidos(), (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000}));
}

TEST(Cupo, BajaADosYNoDevuelveLoTomado) {
  Cupo c;
  EXPECT_EQ(c.limite(), 6u);
  for (int i = 0; i < 6; ++i) c.tomar();
  // Lowering the limit with all six slots taken neither blocks nor takes any back. The six holders
  // finish as usual, and each of the six returns must be accepted although the limit is now two.
  c.bajar();
  EXPECT_EQ(c.limite(), 2u);
  for (int i = 0; i < 6; ++i) c.devolver();
  Cupo chico(1);
  // Lowering never raises: a limit of one stays at one instead of going up to two.
  chico.bajar();
  EXPECT_EQ(chico.limite(), 1u);
}

// Slots held at once have buffers of their own; a slot taken later gets
// the memory of one given back; none is kept once no slot is held.
TEST(Cupo, LosBuferesPasanDeUnaPlazaALaSiguiente) {
  Cupo c;
  const char* memoria = nullptr;
  {
    Cupo::Plaza a(c);
    // A thousand characters are too many for a string's internal storage, so data() points to heap
    // memory whose address can be followed from one slot to the next.
    a.bufer().assign(1000, 'a');
    memoria = a.bufer().data();
    Cupo::Plaza b(c);
    b.bufer().assign(1000, 'b');
    EXPECT_NE(b.bufer().data(), memoria);
    // Given back while b is still held. That matters, since a buffer is kept for the next slot
    // only as long as some slot is in use.
    a.soltar();
    Cupo::Plaza d(c);
    EXPECT_EQ(d.bufer().data(), memoria);
    EXPECT_EQ(d.bufer(), std::string(1000, 'a'));  // whoever takes it fills it
  }
  Cupo::Plaza e(c);
  // Compared with a fresh string and not with zero, because an empty string may already have some
  // capacity of its own.
  EXPECT_EQ(e.bufer().capacity(), std::string().capacity());
}

// A timeout in one creation lowers the limit for every later transfer of
// the pass.
TEST(SubirLista, TrasUnTiempoAgotadoSoloDosALaVez) {
  // The first candidate times out alone, before the workers start, so the other twelve all run
  // under the lowered limit.
  Banco b(13);
  b.api.al_crear = [](const std::string&, const std::string& nombre, auto&&...) -> Resultado<PedidoSubida> {
    if (nombre == "c0.txt") return fallar(Falla::tiempo_agotado("creación"));
    return PedidoSubida{"v-" + nombre, "mem://" + nombre, std::nullopt};
  };
  Reunion reunion(2);
  b.api.al_subir_entero = [&](const std::string&, std::string_view) -> Hecho {
    // The meeting shows that two transfers still overlap, and max_en_vuelo below shows that there
    // were never three. Without the meeting, a pass that had fallen to one at a time would go
    // unnoticed until that last check.
    EXPECT_TRUE(reunion.llegar());
    return {};
  };
  auto r = b.subir();
  EXPECT_EQ(r.hechos, 12u);
  EXPECT_EQ(r.fallas, (std::vector<FallaPaso>{{"c0.txt", "se agotó el tiempo: creación"}}));
  EXPECT_EQ(b.api.max_en_vuelo(), 2u);
}

}  // namespace
}  // namespace tovix
