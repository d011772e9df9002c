// What only this PC holds, the guard against mass removal, and the journal.
#include "motor/solo_aqui.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "apoyo/motor_falso.h"
#include "apoyo/temporal.h"
#include "comun/archivos.h"
#include "motor/lado_archivos.h"
#include "motor/vuelta.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;

using M = MotivoSoloAqui;

// One file of the walk and what became of it; the expected reason (none:
// not in the ledger).
struct CasoArchivo {
  // Names the case in the failure message, since all the cases share one loop.
  const char* que;
  ArchivoVisto archivo;
  // Left empty when no upload was planned for the file. Its outcome and detail decide the reason
  // and the text that the expected element carries.
  std::optional<CandidatoSubida> candidato;
  std::optional<CopiaConflicto> copia;
  // An empty list means the file must not be reported at all, as for one that was uploaded or is
  // still as the engine left it.
  std::vector<ElementoSoloAqui> esperado;
};

// The last value comes back as the date of the expected element. It is 100 for a file in the
// ledger and 200 for a new one, so a wrong date also tells which kind of entry it came from.
ArchivoVisto conocido(std::string ruta, bool en_sync) { return {std::move(ruta), true, en_sync, true, true, 100}; }
ArchivoVisto nuevo(std::string ruta) { return {std::move(ruta), false, true, false, true, 200}; }

// The reason depends on the whole combination, not on the upload outcome alone. A failed upload
// gives Nombre for "a:b.txt" but SubidaFallida for "grande.bin", and a waiting one gives Copia
// when its name has the conflict form. A copy made in this pass is listed under the copy's path,
// with the date of the file it came from.
TEST(SoloAqui, CadaArchivoConSuMotivo) {
  const std::vector<CasoArchivo> casos = {
      {"a synced file changed here",
       conocido("Docs/Informe.docx", false),
       {},
       {},
       {{"Docs/Informe.docx", M::Editado, "", 100}}},
      {"a synced file as the engine left it", conocido("Docs/Igual.docx", true), {}, {}, {}},
      {"an edited file this pass kept aside as a copy",
       conocido("Plan.xlsx", false),
       {},
       CopiaConflicto{"Plan.xlsx", "Plan (conflicto 2027-01-05 0310).xlsx"},
       {{"Plan (conflicto 2027-01-05 0310).xlsx", M::Copia, "", 100}}},
      {"uploaded", nuevo("Docs/nuevo.txt"), CandidatoSubida{"Docs/nuevo.txt", FinSubida::Subida, ""}, {}, {}},
      {"a name the service refused",
       nuevo("Docs/raro.txt"),
       CandidatoSubida{"Docs/raro.txt", FinSubida::NombreRechazado, "la API respondió 400: nombre"},
       {},
       {{"Docs/raro.txt", M::Nombre, "la API respondió 400: nombre", 200}}},
      {"a name Windows refuses, whose upload failed",
       nuevo("Docs/a:b.txt"),
       CandidatoSubida{"Docs/a:b.txt", FinSubida::Fallida, "disco: nombre no válido"},
       {},
       {{"Docs/a:b.txt", M::Nombre, "disco: nombre no válido", 200}}},
      {"an upload that failed",
       nuevo("Docs/grande.bin"),
       CandidatoSubida{"Docs/grande.bin", FinSubida::Fallida, "se agotó el tiempo: x"},
       {},
       {{"Docs/grande.bin", M::SubidaFallida, "se agotó el tiempo: x", 200}}},
      {"uploads paused or refused",
       nuevo("espera.txt"),
       CandidatoSubida{"espera.txt", FinSubida::EnEspera, ""},
       {},
       {{"espera.txt", M::EnEspera, "", 200}}},
      {"an earlier conflict copy still waiting",
       nuevo("x (conflicto 2027-01-04 2359 2).txt"),
       CandidatoSubida{"x (conflicto 2027-01-04 2359 2).txt", FinSubida::EnEspera, ""},
       {},
       {{"x (conflicto 2027-01-04 2359 2).txt", M::Copia, "", 200}}},
      {"a new file at a service item's path (its creation settles it)", nuevo("Docs/igual.txt"), {}, {}, {}},
  };
  for (const auto& c : casos) {
    Recorrido r;
    // Docs has to be in the walk and also be known to the predicate below. Otherwise it would
    // count as a folder that is only here, and its new files would be folded into one CarpetaLocal
    // element instead of getting their own reasons.
    r.carpetas = {{"Docs", true}};
    r.archivos = {c.archivo};
    std::vector<CandidatoSubida> candidatos;
    if (c.candidato) candidatos.push_back(*c.candidato);
    std::vector<CopiaConflicto> copias;
    if (c.copia) copias.push_back(*c.copia);
    // The predicate says which folders the service has. It answers to "docs" while the walk spells
    // "Docs", so the lookup must be made with the lower-case form of the path.
    EXPECT_EQ(solo_aqui_de(
                  r, [](std::string_view m) { return m == "docs"; }, candidatos, copias),
              c.esperado)
        << c.que;
  }
}

// A folder that the service lacks stands for all that is below it, so neither Nuevo/Sub nor the
// files inside get elements of their own. The engine's own folder is listed only if it holds
// something of the user's.
TEST(SoloAqui, UnaCarpetaLocalUnaVezConSusArchivos) {
  Recorrido r;
  // Nuevo/ (the user's: two files, one a level down), Borrada/ (the engine's,
  // deleted on the service, nothing of the user's in it), Vieja/ (the same,
  // with a file of the user's), Vacía/ (the user's, empty), Docs/ (the service's).
  r.carpetas = {{"Borrada", true},    {"Docs", true},   {"Nuevo", false},
                {"Nuevo/Sub", false}, {"Vacía", false}, {"Vieja", true}};
  // Only the user's files are counted. Vieja has two files, but y.txt is known and in sync, so its
  // count is 1; Borrada's single file is known too, so that folder is left out.
  r.archivos = {conocido("Borrada/x.txt", true), nuevo("Nuevo/a.txt"), nuevo("Nuevo/Sub/b.txt"),
                conocido("Vieja/y.txt", true), nuevo("Vieja/mío.txt")};
  // Uploads are only planned into the service's folders: none of these.
  auto lista = solo_aqui_de(r, [](std::string_view m) { return m == "docs"; }, {}, {});
  EXPECT_EQ(lista, (std::vector<ElementoSoloAqui>{{"Nuevo", M::CarpetaLocal, "2", std::nullopt},
                                                  {"Vacía", M::CarpetaLocal, "0", std::nullopt},
                                                  {"Vieja", M::CarpetaLocal, "1", std::nullopt}}));
}

// Two separate rules can hold a removal: more than 50 items, or more than half of them when there
// are at least 20. Both comparisons are strict, so 50 of 1000 and 10 of 20 go through while 51 and
// 11 are held.
TEST(SoloAqui, ElUmbralDeLaRetencion) {
  struct Caso {
    std::size_t quitados, con_contenido;
    bool retener;
  };
  for (const auto& c : std::vector<Caso>{{49, 1000, false},
                                         {50, 1000, false},
                                         {51, 1000, true},
                                         {10, 19, false},  // fewer than 20: only the count matters
                                         {19, 19, false},
                                         {10, 20, false},
                                         {11, 20, true},
                                         {0, 0, false},
                                         {51, 51, true}})
    EXPECT_EQ(retener(c.quitados, c.con_contenido), c.retener) << c.quitados << " de " << c.con_contenido;
  // A policy may set its own.
  EXPECT_TRUE(retener(6, 1000, {5, 20}));
  // The second number of the policy is the total from which the half rule applies. With 100 there,
  // 11 of 20 is no longer judged by proportion, and 11 is under the limit of 50.
  EXPECT_FALSE(retener(11, 20, {50, 100}));
}

// Lines are compared as text, so the order of the keys is fixed as well as their values. An empty
// reason is still written, but the key "a" appears only when there is a destination.
TEST(SoloAqui, LineasDelDiario) {
  const std::int64_t hora = 1'799'117'400;  // 2027-01-05T02:50:00Z
  struct Caso {
    Actividad a;
    const char* linea;
  };
  // The expected lines are raw strings, so the \n in the held path is a backslash and a letter. A
  // line break in a file name must be escaped like this, or one entry would spread over two lines
  // of the journal.
  for (const auto& c : std::vector<Caso>{
           {{AccionActividad::Creado, "Docs/a.txt", "está en Tovix", ""},
            R"({"hora":"2027-01-05T02:50:00Z","accion":"creado","ruta":"Docs/a.txt","motivo":"está en Tovix"})"},
           {{AccionActividad::Movido, "a.txt", "", "Docs/a.txt"},
            R"({"hora":"2027-01-05T02:50:00Z","accion":"movido","ruta":"a.txt","motivo":"","a":"Docs/a.txt"})"},
           {{AccionActividad::Retenido, "dice \"hola\"\n", "x", ""},
            R"({"hora":"2027-01-05T02:50:00Z","accion":"retenido","ruta":"dice \"hola\"\n","motivo":"x"})"},
           {{AccionActividad::RechazadoExplorador, "b", "sin permiso", ""},
            R"({"hora":"2027-01-05T02:50:00Z","accion":"rechazado_explorador","ruta":"b","motivo":"sin permiso"})"},
       })
    EXPECT_EQ(linea_actividad(c.a, hora), std::string(c.linea) + "\n");
  EXPECT_EQ(fecha_iso(0), "1970-01-01T00:00:00Z");
}

TEST(SoloAqui, ElDiarioPasaAlAnteriorAlLlegarAlLimite) {
  prueba::CarpetaTemporal t;
  const std::vector<Actividad> dos = {{AccionActividad::Borrado, "a", "m", ""},
                                      {AccionActividad::Subido, "b", "m", ""}};
  // Measured with the same time, 0, that the calls below pass, so the sizes can be compared
  // exactly.
  const std::size_t largo = linea_actividad(dos[0], 0).size() + linea_actividad(dos[1], 0).size();
  // The limit is checked against the size before writing, not after. The second call finds largo
  // bytes, one below the limit, and appends, which takes the file to twice largo. Only the third
  // call finds it over the limit, so the journal can outgrow the limit by one batch.
  ASSERT_TRUE(anotar_actividad(t.ruta(), dos, 0, largo + 1));
  ASSERT_TRUE(anotar_actividad(t.ruta(), dos, 0, largo + 1));  // still below the limit: appended
  EXPECT_EQ(fs::file_size(t / ARCHIVO_ACTIVIDAD), 2 * largo);
  EXPECT_FALSE(fs::exists(t / ARCHIVO_ACTIVIDAD_ANTERIOR));
  ASSERT_TRUE(anotar_actividad(t.ruta(), dos, 0, largo + 1));  // at the limit: moved aside first
  EXPECT_EQ(fs::file_size(t / ARCHIVO_ACTIVIDAD), largo);
  EXPECT_EQ(fs::file_size(t / ARCHIVO_ACTIVIDAD_ANTERIOR), 2 * largo);
}

TEST(SoloAqui, ElDocumentoSeLeeComoSeEscribeHastaSuMaximo) {
  std::vector<ElementoSoloAqui> lista = {{"a", M::Editado, "", 0},
                                         {"b", M::CarpetaLocal, "2", std::nullopt},
                                         {"c", M::SubidaFallida, "falló", std::nullopt}};
  // The maximum of 2 cuts the elements written but not the total, so a reader can tell that the
  // list is incomplete.
  const auto texto = texto_solo_aqui(lista, 0, 2);
  const auto doc = nlohmann::json::parse(texto);
  EXPECT_EQ(doc["actualizado"], "1970-01-01T00:00:00Z");
  EXPECT_EQ(doc["total"], 3);
  EXPECT_EQ(doc["elementos"].size(), 2u);
  // A date of 0 is a real date and is written; only a missing one leaves the key out.
  EXPECT_EQ(doc["elementos"][0]["fecha"], "1970-01-01T00:00:00Z");
  EXPECT_FALSE(doc["elementos"][1].contains("fecha"));
  // The third element was cut by the maximum, so it cannot come back from the text.
  lista.pop_back();
  for (auto& e : lista) e.fecha.reset();  // the reader keeps what --solo-aqui prints
  EXPECT_EQ(leer_texto_solo_aqui(texto), lista);
  // An element with an unknown reason is skipped, and text that is not JSON gives an empty list
  // instead of an exception.
  EXPECT_TRUE(leer_texto_solo_aqui("{\"elementos\":[{\"ruta\":\"a\",\"motivo\":\"otro\"}]}").empty());
  EXPECT_TRUE(leer_texto_solo_aqui("no").empty());

  // The flag of each held item picks its action: false is a removal, true a replacement.
  const auto r = nlohmann::json::parse(texto_retenidos({{"x", false}, {"y", true}}, 0));
  EXPECT_EQ(r["total"], 2);
  EXPECT_EQ(r["elementos"][0]["accion"], "borrar");
  EXPECT_EQ(r["elementos"][1]["accion"], "reemplazar");
}

// A whole pass over plain files.
struct Banco {
  // Declared first because raiz is built from it, and so destroyed last, after the members that
  // may still use the folder.
  prueba::CarpetaTemporal t;
  fs::path raiz = t / "Tovix";
  prueba::MotorFalso api;
  prueba::RelojFalso reloj;
  std::shared_ptr<Marcas> marcas = std::make_shared<Marcas>();
  OpcionesVuelta opciones;
  Banco() { fs::create_directory(raiz); }
  // Each pass gets a new LadoArchivos, as a restarted program would. What carries over is the
  // state passed in, the shared marks and what is kept on disk. The pending uploads and
  // subidos.json sit beside raiz, not inside it, so the walk does not take them for the user's
  // files.
  Resultado<ResumenVuelta> pasar(const EstadoLocal& previo) {
    OpcionesLado o;
    o.conocidos = conocidos_de(previo);
    o.pendientes = t / "subidas";
    o.subidos = std::make_shared<Subidos>(t / "subidos.json");
    LadoArchivos lado(raiz, std::move(o), marcas);
    return vuelta(api, lado, previo, "R", true, reloj.reloj(), {}, opciones);
  }
};

// The version stays the same unless a test gives another, so listing the file again does not look
// like a change on the service.
ArchivoRemoto arch(std::string id, std::string nombre, std::string version = "t1") {
  return {std::move(id), std::move(nombre), 3, "application/octet-stream", std::move(version)};
}

// The first pass brings the service's tree down and fills the state. The second starts from that
// state, which is what lets it tell an edited file from a new one.
TEST(SoloAqui, UnaVueltaNombraLoQueSoloEstaAqui) {
  Banco b;
  b.api.poner("R", {{"d", "Docs"}}, {});
  b.api.poner("d", {}, {arch("f-i", "Informe.txt")});
  // Only raro.txt is refused; a 400 on creation must become the reason Nombre without making the
  // whole pass fail.
  b.api.al_crear = [](const std::string&, const std::string& nombre, std::uint64_t,
                      const std::string&) -> Resultado<PedidoSubida> {
    if (nombre == "raro.txt") return fallar(Falla::api("nombre", 400));
    return PedidoSubida{"v", "https://subir", std::nullopt};
  };
  auto r = b.pasar({});
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_TRUE(r->solo_aqui.empty());
  // Edited here; a folder of the user's with two files; a refused name.
  ASSERT_TRUE(escribir_archivo(b.raiz / "Docs/Informe.txt", "cambiado"));
  fs::create_directories(b.raiz / "Nuevo");
  ASSERT_TRUE(escribir_archivo(b.raiz / "Nuevo/a.txt", "a"));
  ASSERT_TRUE(escribir_archivo(b.raiz / "Nuevo/b.txt", "b"));
  ASSERT_TRUE(escribir_archivo(b.raiz / "Docs/raro.txt", "r"));
  auto s = b.pasar(r->nuevo_estado);
  ASSERT_TRUE(s) << s.error().texto();
  // Four files were written but three elements come out, because the two in Nuevo are folded into
  // their folder. They are ordered by path.
  ASSERT_EQ(s->solo_aqui.size(), 3u);
  EXPECT_EQ(s->solo_aqui[0].ruta, "Docs/Informe.txt");
  EXPECT_EQ(s->solo_aqui[0].motivo, M::Editado);
  // The file was written just now, so only the presence of the date can be checked.
  EXPECT_TRUE(s->solo_aqui[0].fecha);
  EXPECT_EQ(s->solo_aqui[1].ruta, "Docs/raro.txt");
  EXPECT_EQ(s->solo_aqui[1].motivo, M::Nombre);
  EXPECT_EQ(s->solo_aqui[2], (ElementoSoloAqui{"Nuevo", M::CarpetaLocal, "2", std::nullopt}));
}

TEST(SoloAqui, LaGuardiaRetieneUnBorradoMasivoHastaQueSeAcepta) {
  Banco b;
  std::vector<ArchivoRemoto> archivos;
  for (int i = 0; i < 100; ++i) archivos.push_back(arch("f" + std::to_string(i), "a" + std::to_string(i) + ".txt"));
  b.api.poner("R", {{"d", "Arbol"}}, {arch("f-fuera", "fuera.txt")});
  b.api.poner("d", {}, archivos);
  auto r = b.pasar({});
  ASSERT_TRUE(r) << r.error().texto();
  const EstadoLocal lleno = r->nuevo_estado;

  // Three gone: removed at once.
  b.api.poner("d", {}, std::vector<ArchivoRemoto>(archivos.begin() + 3, archivos.end()));
  auto tres = b.pasar(lleno);
  ASSERT_TRUE(tres);
  EXPECT_TRUE(tres->retenidos.empty());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(fs::exists(b.raiz / ("Arbol/a" + std::to_string(i) + ".txt")));

  // The whole tree gone: nothing removed, every file held and journalled.
  b.api.poner("R", {}, {arch("f-fuera", "fuera.txt"), arch("f-otro", "otro.txt")});
  auto todo = b.pasar(tres->nuevo_estado);
  ASSERT_TRUE(todo);
  // The 97 are the files left after the three removals. The folder Arbol is kept as well but not
  // counted.
  EXPECT_EQ(todo->retenidos.size(), 97u);
  EXPECT_TRUE(fs::exists(b.raiz / "Arbol/a3.txt"));
  EXPECT_TRUE(fs::exists(b.raiz / "otro.txt"));  // creations go on
  // The next pass starts from this state, so what is held must stay in it to be recognised and
  // held again.
  EXPECT_TRUE(todo->nuevo_estado.contains("Arbol"));
  std::size_t retenidas = 0;
  for (const auto& l : todo->actividad) retenidas += l.accion == AccionActividad::Retenido;
  EXPECT_EQ(retenidas, 97u);

  // Held again, until the user lets it through.
  EXPECT_EQ(b.pasar(todo->nuevo_estado)->retenidos.size(), 97u);
  bool tomado = true;
  // The exchange answers true once and false from then on, so the user's consent serves for a
  // single pass.
  b.opciones.aceptar_retenidos = [&] { return std::exchange(tomado, false); };
  // Starts from the same state as the held pass above, so the consent is the only difference
  // between the two.
  auto aceptado = b.pasar(todo->nuevo_estado);
  ASSERT_TRUE(aceptado);
  EXPECT_TRUE(aceptado->retenidos.empty());
  EXPECT_FALSE(fs::exists(b.raiz / "Arbol"));
  EXPECT_FALSE(aceptado->nuevo_estado.contains("Arbol/a3.txt"));
}

}  // namespace
}  // namespace tovix
