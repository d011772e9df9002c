// A whole pass against the in-memory service and the plain-file local side.
#include "motor/vuelta.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "apoyo/motor_falso.h"
#include "apoyo/temporal.h"
#include "comun/unicode.h"
#include "motor/lado_archivos.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using prueba::MotorFalso;
using prueba::RelojFalso;

ArchivoRemoto arch(std::string id, std::string nombre, std::uint64_t tam = 3, std::string version = "t1") {
  return {std::move(id), std::move(nombre), tam, "application/octet-stream", std::move(version)};
}

struct Banco {
  prueba::CarpetaTemporal t;
  fs::path raiz = t / "Tovix";
  MotorFalso api;
  RelojFalso reloj;
  std::shared_ptr<Marcas> marcas = std::make_shared<Marcas>();
  bool nombres_windows = false;
  Banco() {
    fs::create_directory(raiz);
    // R/
    //   Docs/ (d)  a.txt, Sub/ (s) b.txt
    //   Vacía/ (v)
    //   top.bin
    api.poner("R", {{"d", "Docs"}, {"v", "Vacía"}}, {arch("f-top", "top.bin", 5)});
    api.poner("d", {{"s", "Sub"}}, {arch("f-a", "a.txt")});
    api.poner("s", {}, {arch("f-b", "b.txt")});
    api.poner("v", {});
  }
  Resultado<ResumenVuelta> pasar(const EstadoLocal& previo, bool subir = true) {
    OpcionesLado o;
    o.conocidos = conocidos_de(previo);
    o.pendientes = t / "subidas";
    o.subidos = std::make_shared<Subidos>(t / "subidos.json");
    o.nombres_windows = nombres_windows;
    LadoArchivos lado(raiz, std::move(o), marcas);
    return vuelta(api, lado, previo, "R", subir, reloj.reloj());
  }
};

TEST(Vuelta, LeeElArbolEnProfundidadYLoCreaTodo) {
  Banco b;
  auto r = b.pasar({});
  ASSERT_TRUE(r) << r.error().texto();
  std::vector<std::string> vistas;
  for (auto& l : b.api.llamadas("ver")) vistas.push_back(l.a);
  // One folder at a time, the last child folder of a listing first.
  EXPECT_EQ(vistas, (std::vector<std::string>{"R", "v", "d", "s"}));
  EXPECT_TRUE(r->fallas.empty());
  EXPECT_EQ(r->hechos, 6u);
  std::vector<std::string> claves;
  for (auto& [k, n] : r->nuevo_estado) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"Docs", "Docs/Sub", "Docs/Sub/b.txt", "Docs/a.txt", "Vacía", "top.bin"}));
  EXPECT_EQ(r->nuevo_estado.at("top.bin"), (Nodo{"top.bin", "f-top", false, 5, "t1"}));
  EXPECT_EQ(fs::file_size(b.raiz / "top.bin"), 5u);
  EXPECT_EQ(b.marcas->ver("Docs/Sub/b.txt")->id, "f-b");

  // The same tree again: nothing to do.
  auto otra = b.pasar(r->nuevo_estado);
  ASSERT_TRUE(otra);
  EXPECT_EQ(otra->hechos, 0u);
  EXPECT_EQ(otra->nuevo_estado, r->nuevo_estado);
}

// With several listings in flight (asked ahead, on threads of their own),
// the tree comes out as read one folder at a time: the same items in the
// same order, the same items refused, and the failure of the first listing
// that fails in reading order.
TEST(Vuelta, ConVariosListadosALaVezElArbolEsElMismo) {
  MotorFalso api;
  // A wide and deep tree, a folder listed twice (read once), a name that
  // cannot be one path component, and a name Windows could not hold.
  std::vector<CarpetaHija> arriba;
  for (int i = 0; i < 30; ++i) {
    const std::string id = "a" + std::to_string(i);
    arriba.push_back({id, "Área " + std::to_string(i)});
    std::vector<CarpetaHija> hijas;
    for (int j = 0; j < 4; ++j) {
      const std::string h = id + "-" + std::to_string(j);
      hijas.push_back({h, "Sub " + std::to_string(j)});
      api.poner(h, {}, {arch("f" + h, "x.bin", 1, "v" + h)});
    }
    hijas.push_back({"a0", "Otra vez"});
    api.poner(id, hijas, {arch("g" + id, "g.txt"), arch("n" + id, "mal/nombre")});
  }
  arriba.push_back({"largo", std::string(300, 'l')});
  api.poner("largo", {}, {});
  api.poner("R", arriba, {arch("top", "top.bin")});

  auto leer = [&](std::size_t a_la_vez) {
    api.a_la_vez = a_la_vez;
    std::vector<FallaPaso> rechazados;
    auto arbol = leer_arbol(api, "R", {}, &rechazados);
    return std::make_pair(std::move(arbol), std::move(rechazados));
  };
  const auto [uno, rechazados_uno] = leer(1);
  ASSERT_TRUE(uno) << uno.error().texto();
  ASSERT_EQ(uno->size(), 1u + 30 * (1 + 4 + 1 + 4 + 1));

  // Two listings really are in flight at once: the first two folders below
  // the top wait for each other.
  prueba::Reunion reunion(2);
  api.al_ver = [&](const std::string& id) {
    if (id == "a28" || id == "a29") reunion.llegar();
  };
  const auto [varios, rechazados_varios] = leer(4);
  EXPECT_TRUE(reunion.reunidos());
  api.al_ver = nullptr;
  ASSERT_TRUE(varios) << varios.error().texto();
  EXPECT_EQ(*varios, *uno);
  EXPECT_EQ(rechazados_varios, rechazados_uno);

  // "a28" is asked early, ahead of the reading, but "a29-0" is read first.
  const std::vector<std::vector<std::string>> fallas{{"a28", "a29-0"}, {"a3"}, {"a17-2", "a17-1"}, {"R"}};
  for (const auto& ids : fallas) {
    SCOPED_TRACE(ids.front());
    api.fallas_ver.clear();
    for (const auto& id : ids) api.fallas_ver[id] = Falla::no_responde(id);
    const auto primera = leer(1).first;
    ASSERT_FALSE(primera);
    const auto otra = leer(4).first;
    ASSERT_FALSE(otra);
    EXPECT_EQ(otra.error(), primera.error());
  }
}

TEST(Vuelta, SiNoSePuedeLeerElArbolNoTocaElDisco) {
  // An ended session (401) comes back as it is, for the loop to end the session.
  for (const Falla& f : {Falla::no_responde("cortado"), Falla::api("sesion", 401)}) {
    SCOPED_TRACE(f.texto());
    Banco b;
    b.api.fallas_ver["s"] = f;
    auto r = b.pasar({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), f);
    EXPECT_TRUE(fs::is_empty(b.raiz));
  }

  Banco sin_carpeta;
  fs::remove(sin_carpeta.raiz);
  auto l = sin_carpeta.pasar({});
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().tipo, TipoFalla::Disco);
}

TEST(Vuelta, UnPasoQueFallaQuedaEnFallasYFueraDelEstado) {
  Banco b;
  b.nombres_windows = true;
  b.api.carpetas["R"].archivos[0].nombre = "top.bin.";  // a name Windows cannot hold
  prueba::escribir(b.raiz / "top.bin", "del usuario");  // what Windows would reach instead
  auto r = b.pasar({}, false);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->fallas.size(), 1u);
  EXPECT_EQ(r->fallas[0].ruta, "top.bin.");
  EXPECT_EQ(r->fallas[0].texto, "disco: el nombre no está permitido en Windows: top.bin.");
  EXPECT_FALSE(r->nuevo_estado.contains("top.bin."));
  EXPECT_EQ(r->nuevo_estado.size(), 5u);
  EXPECT_EQ(prueba::leer(b.raiz / "top.bin"), "del usuario");
  EXPECT_FALSE(fs::exists(b.raiz / "top.bin."));
}

TEST(Vuelta, ConSubidasEnPausaSoloCuentaLosCandidatos) {
  Banco b;
  auto r0 = b.pasar({});
  ASSERT_TRUE(r0);
  prueba::escribir(b.raiz / "nuevo.txt", "hola");
  prueba::escribir(b.raiz / "Docs" / "otro.txt", "hola");
  auto r = b.pasar(r0->nuevo_estado, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->en_espera, 2u);
  EXPECT_FALSE(r->subidas_intentadas);
  EXPECT_TRUE(b.api.llamadas("crear").empty());
}

// An uploaded file is not entered into the state; when the service lists it
// afterwards, the local file is adopted as its placeholder instead of
// failing on every pass.
TEST(Vuelta, ElArchivoSubidoSeAdoptaCuandoElServicioLoMuestra) {
  Banco b;
  auto r0 = b.pasar({});
  ASSERT_TRUE(r0);
  prueba::escribir(b.raiz / "Docs" / "Nuevo.txt", "contenido");
  // The service lists it once confirmed (its name as the service writes it).
  b.api.al_confirmar = [&](const std::string&, const std::vector<ParteHecha>&) -> Hecho {
    b.api.carpetas["d"].archivos.push_back(arch("f-n", "nuevo.TXT", 9, "t2"));
    return {};
  };
  auto r1 = b.pasar(r0->nuevo_estado);
  ASSERT_TRUE(r1);
  EXPECT_TRUE(r1->subidas_intentadas);
  EXPECT_EQ(r1->hechos, 1u);
  EXPECT_TRUE(r1->fallas.empty());
  EXPECT_EQ(r1->nuevo_estado, r0->nuevo_estado);  // not in the state
  ASSERT_EQ(b.api.llamadas("entero").size(), 1u);

  auto r2 = b.pasar(r1->nuevo_estado);
  ASSERT_TRUE(r2);
  EXPECT_TRUE(r2->fallas.empty()) << r2->fallas[0].texto;
  EXPECT_FALSE(r2->subidas_intentadas);
  EXPECT_EQ(r2->nuevo_estado.at("Docs/nuevo.TXT"), (Nodo{"Docs/nuevo.TXT", "f-n", false, 9, "t2"}));
  auto marca = b.marcas->ver("Docs/nuevo.txt");
  ASSERT_TRUE(marca);
  EXPECT_EQ(marca->modificado, modificado_de(b.raiz / "Docs" / "Nuevo.txt"));
  marca->modificado = 0;
  EXPECT_EQ(marca, (Marca{"f-n", 9, true, true}));
  EXPECT_EQ(prueba::leer(b.raiz / "Docs" / "Nuevo.txt"), "contenido");

  auto r3 = b.pasar(r2->nuevo_estado);
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->hechos, 0u);
  EXPECT_TRUE(r3->fallas.empty());
}

// Explorer renames a synced file after the pass read the service's tree and
// before its walk for new files: the walk goes by the state the pass began
// with, so the file under its new name looks new. The change is the pass's
// to skip, as for its other steps (the loop's hook says which paths an
// accepted change touched): uploaded, it would be the same bytes again over
// the renamed item, or the user's unsynced edit over another user's version.
TEST(Vuelta, UnArchivoQueElExploradorRenombroEnLaVueltaNoSeSubeComoNuevo) {
  Banco b;
  auto r0 = b.pasar({});
  ASSERT_TRUE(r0);
  fs::rename(b.raiz / "Docs" / "a.txt", b.raiz / "Docs" / "b.txt");
  std::vector<std::string> saltados;
  const AlHacerPaso al_hacer = [&](const Accion& a, const std::function<Hecho()>& hacer) -> std::optional<Hecho> {
    if (toca(Movido{"Docs/a.txt", "Docs/b.txt"}, a.ruta)) {
      saltados.push_back(a.ruta);
      return std::nullopt;
    }
    return hacer();
  };
  OpcionesLado o;
  o.conocidos = conocidos_de(r0->nuevo_estado);
  o.pendientes = b.t / "subidas";
  LadoArchivos lado(b.raiz, std::move(o), b.marcas);
  auto r = vuelta(b.api, lado, r0->nuevo_estado, "R", true, b.reloj.reloj(), al_hacer);
  ASSERT_TRUE(r);
  EXPECT_TRUE(b.api.llamadas("crear").empty());
  EXPECT_FALSE(r->subidas_intentadas);
  EXPECT_EQ(saltados, std::vector<std::string>{"Docs/b.txt"});
}

// After an unreadable state file every item is new to the engine: the
// existing placeholders and folders are adopted and the state is rebuilt.
TEST(Vuelta, ConElEstadoPerdidoSeAdoptaTodoLoQueYaEstaba) {
  Banco b;
  auto r0 = b.pasar({});
  ASSERT_TRUE(r0);
  auto r1 = b.pasar({});
  ASSERT_TRUE(r1);
  EXPECT_TRUE(r1->fallas.empty());
  EXPECT_EQ(r1->nuevo_estado, r0->nuevo_estado);
  EXPECT_TRUE(b.api.llamadas("crear").empty());  // the placeholders were not taken for new files
}

TEST(Vuelta, CambiosDelServicioSeReflejan) {
  Banco b;
  auto r0 = b.pasar({});
  ASSERT_TRUE(r0);
  prueba::escribir(b.raiz / "Docs" / "Sub" / "solo-local.txt", "x");
  b.api.carpetas["d"].carpetas.clear();                                 // Sub deleted on the service
  b.api.carpetas["R"].archivos[0] = arch("f-top", "top.bin", 7, "t2");  // new version
  b.api.carpetas["R"].carpetas[1].nombre = "VACÍA";                     // only the case changed
  auto r = b.pasar(r0->nuevo_estado, false);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->fallas.empty());
  // The deleted folder keeps the file the engine never knew, and only that.
  EXPECT_EQ(prueba::leer(b.raiz / "Docs" / "Sub" / "solo-local.txt"), "x");
  EXPECT_FALSE(fs::exists(b.raiz / "Docs" / "Sub" / "b.txt"));
  EXPECT_EQ(fs::file_size(b.raiz / "top.bin"), 7u);
  EXPECT_TRUE(fs::exists(b.raiz / "Vacía"));
  std::vector<std::string> claves;
  for (auto& [k, n] : r->nuevo_estado) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"Docs", "Docs/a.txt", "Vacía", "top.bin"}));
  EXPECT_EQ(r->nuevo_estado.at("top.bin").version, "t2");
}

// The service deletes a file and another one gets the same path in another
// case (ASCII or not). The disk holds one item at that path, so the state
// must end with one entry there, the new file's, and the next pass must do
// nothing (the stale entry used to win the lookup and the file was put back
// on every pass).
TEST(Vuelta, OtroArchivoEnLaMismaRutaSinCasoQuedaSoloEnElEstado) {
  const std::pair<const char*, const char*> casos[] = {{"nota.txt", "NOTA.txt"}, {"ñu", "Ñu"}, {"Ñandú", "ñandú"}};
  for (const auto& [antes, despues] : casos) {
    SCOPED_TRACE(despues);
    Banco b;
    b.api.carpetas["d"].archivos.push_back(arch("viejo", antes));
    auto r0 = b.pasar({});
    ASSERT_TRUE(r0);
    ASSERT_TRUE(r0->fallas.empty());

    b.api.carpetas["d"].archivos.back() = arch("nuevo", despues, 4, "t2");
    auto r1 = b.pasar(r0->nuevo_estado);
    ASSERT_TRUE(r1);
    EXPECT_TRUE(r1->fallas.empty());
    std::vector<Nodo> alli;
    for (const auto& [k, n] : r1->nuevo_estado)
      if (minusculas(k) == minusculas(std::string("Docs/") + antes)) alli.push_back(n);
    EXPECT_EQ(alli.size(), 1u);
    for (const auto& n : alli) EXPECT_EQ(n.id, "nuevo");

    auto r2 = b.pasar(r1->nuevo_estado);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->hechos, 0u);
    EXPECT_TRUE(r2->fallas.empty());
    EXPECT_EQ(r2->nuevo_estado, r1->nuevo_estado);
  }
}

// A file of the state that is no longer on the disk (a power cut came after
// the pass deleted it and before the state was saved, or the user removed
// it while the program was not running), and the service has another file,
// or a newer version, at that path: the pass brings the service's file, and
// the next pass does nothing (it used to fail on every pass, and the
// service's file never came).
TEST(Vuelta, UnArchivoDelEstadoQueYaNoEstaSeTraeDelServicio) {
  struct Caso {
    const char* que;
    ArchivoRemoto despues;
  };
  const Caso casos[] = {
      {"otra versión", arch("f-a", "a.txt", 4, "t2")},
      {"otro archivo con la ruta en otro caso", arch("nuevo", "A.txt", 4, "t2")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    Banco b;
    auto r0 = b.pasar({});
    ASSERT_TRUE(r0);
    fs::remove(b.raiz / "Docs" / "a.txt");
    b.api.carpetas["d"].archivos[0] = c.despues;
    auto r1 = b.pasar(r0->nuevo_estado, false);
    ASSERT_TRUE(r1);
    EXPECT_TRUE(r1->fallas.empty()) << (r1->fallas.empty() ? "" : r1->fallas.front().texto);
    std::error_code ec;
    EXPECT_EQ(fs::file_size(b.raiz / "Docs" / c.despues.nombre, ec), 4u) << ec.message();
    auto r2 = b.pasar(r1->nuevo_estado, false);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->hechos, 0u);
    EXPECT_TRUE(r2->fallas.empty());
  }
}

// On a disk that tells case apart (this side's), service files whose names
// differ only in case (the service allows it beyond ASCII) still share one
// local item, as on Windows: the one the lookups use is on the disk, with
// the one state entry at that path, and the next pass does nothing but say,
// again, which one was not brought and why (nothing said it).
TEST(Vuelta, NombresQueSoloDifierenEnCasoTienenUnSoloArchivoTambienAqui) {
  struct Caso {
    const char* que;
    std::vector<ArchivoRemoto> despues;  // Docs's files after the first pass
    const char* gana;                    // the id on the disk and in the state
    std::vector<FallaPaso> fallas;       // of each pass after the first
  };
  const Caso casos[] = {
      {"otro archivo listado después",
       {arch("f-a", "a.txt"), arch("A", "ñu"), arch("B", "Ñu", 4)},
       "B",
       {{"Docs/ñu", texto_mismo_nombre("Docs/Ñu")}}},
      {"otro archivo listado antes",
       {arch("f-a", "a.txt"), arch("B", "Ñu", 4), arch("A", "ñu")},
       "A",
       {{"Docs/Ñu", texto_mismo_nombre("Docs/ñu")}}},
      {"otro archivo en su lugar", {arch("f-a", "a.txt"), arch("B", "Ñu", 4)}, "B", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    Banco b;
    b.api.carpetas["d"].archivos.push_back(arch("A", "ñu"));
    auto r0 = b.pasar({});
    ASSERT_TRUE(r0);
    b.api.carpetas["d"].archivos = c.despues;
    auto r1 = b.pasar(r0->nuevo_estado);
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->fallas, c.fallas);
    std::vector<std::string> en_estado, en_disco;
    for (const auto& [k, n] : r1->nuevo_estado)
      if (minusculas(k) == "docs/ñu") en_estado.push_back(n.id);
    for (const auto& e : fs::directory_iterator(b.raiz / "Docs")) {
      const std::string n = e.path().filename().string();
      if (minusculas(n) == "ñu") en_disco.push_back(n);
    }
    EXPECT_EQ(en_estado, std::vector<std::string>{c.gana});
    EXPECT_EQ(en_disco.size(), 1u);

    auto r2 = b.pasar(r1->nuevo_estado, false);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->hechos, 0u);
    EXPECT_EQ(r2->fallas, c.fallas);
    EXPECT_EQ(r2->nuevo_estado, r1->nuevo_estado);
  }
}

// Names NTFS holds side by side although full lower-casing makes some of
// them alike (the Kelvin, Ohm and Angstrom signs): both are brought, on
// both sides' rules, and the next pass has nothing to do. (The Kelvin-sign
// file was never brought, and nothing said so.)
TEST(Vuelta, NombresQueNtfsDistingueSeTraenLosDos) {
  struct Caso {
    const char* que;
    std::string uno, otro;
  };
  const Caso casos[] = {
      {"k y el signo kelvin", "k.txt", "\xE2\x84\xAA.txt"},
      {"K y el signo kelvin", "K.txt", "\xE2\x84\xAA.txt"},
      {"omega y el signo ohm", "\xCF\x89.txt", "\xE2\x84\xA6.txt"},
      {"å y el signo angstrom", "\xC3\xA5.txt", "\xE2\x84\xAB.txt"},
      {"i e I con punto", "izmir", "\xC4\xB0zmir"},
      {"ß y su capital",
       "stra\xC3\x9F"
       "e",
       "STRA\xE1\xBA\x9E"
       "E"},
      {"sigma y sigma final", "\xCF\x83.txt", "\xCF\x82.txt"},
      {"mu y el signo micro", "\xCE\xBC.txt", "\xC2\xB5.txt"},
      {"s y s larga", "s.txt", "\xC5\xBF.txt"},
  };
  for (const bool windows : {false, true}) {
    for (const auto& c : casos) {
      SCOPED_TRACE(std::string(c.que) + (windows ? " (Windows)" : ""));
      Banco b;
      b.nombres_windows = windows;
      b.api.carpetas["d"].archivos = {arch("uno", c.uno, 3), arch("otro", c.otro, 4)};
      auto r = b.pasar({});
      ASSERT_TRUE(r);
      EXPECT_TRUE(r->fallas.empty()) << (r->fallas.empty() ? "" : r->fallas.front().texto);
      EXPECT_EQ(r->nuevo_estado.at("Docs/" + c.uno).id, "uno");
      EXPECT_EQ(r->nuevo_estado.at("Docs/" + c.otro).id, "otro");
      EXPECT_EQ(b.marcas->ver("Docs/" + c.uno)->id, "uno");
      EXPECT_EQ(b.marcas->ver("Docs/" + c.otro)->id, "otro");
      EXPECT_EQ(fs::file_size(b.raiz / "Docs" / c.otro), 4u);
      auto r2 = b.pasar(r->nuevo_estado, false);
      ASSERT_TRUE(r2);
      EXPECT_EQ(r2->hechos, 0u);
      EXPECT_TRUE(r2->fallas.empty());
    }
  }
}

// The service deletes a folder and makes another at the same path (or
// moves it away and makes another there): the state must hold the new
// folder's id at that path, or a later Explorer rename or move of the
// local folder is sent with the old id (refused, or carried out on the
// moved folder), and the next pass must do nothing. A local folder already
// gone must be made again, or the new folder never reaches the disk.
TEST(Vuelta, OtraCarpetaEnLaMismaRutaSeTomaConSuId) {
  struct Caso {
    const char* que;
    std::function<void(MotorFalso&)> cambiar;
    std::map<std::string, std::string> ids;  // path -> id in the state afterwards
    // The local folder already gone: a pass deleted it (the service had
    // deleted the folder) and the power went before the state was saved.
    bool sin_carpeta_local = false;
  };
  const Caso casos[] = {
      {"borrada y hecha de nuevo",
       [](MotorFalso& api) {
         api.carpetas["R"].carpetas[0] = {"d2", "Docs"};
         api.poner("d2", {}, {arch("f-n", "n.txt")});
       },
       {{"Docs", "d2"}, {"Docs/n.txt", "f-n"}}},
      {"borrada del disco antes de guardar el estado, y hecha de nuevo",
       [](MotorFalso& api) {
         api.carpetas["R"].carpetas[0] = {"d2", "Docs"};
         api.poner("d2", {}, {arch("f-n", "n.txt")});
       },
       {{"Docs", "d2"}, {"Docs/n.txt", "f-n"}},
       true},
      {"vaciada y borrada del disco, y otra vacía en su lugar",
       [](MotorFalso& api) {
         api.carpetas["R"].carpetas[0] = {"d2", "Docs"};
         api.poner("d2", {});
       },
       {{"Docs", "d2"}},
       true},
      {"movida a otra carpeta, y otra en su lugar",
       [](MotorFalso& api) {
         api.carpetas["R"].carpetas[0] = {"d2", "Docs"};
         api.poner("d2", {});
         api.carpetas["v"].carpetas.push_back({"d", "Docs"});
       },
       {{"Docs", "d2"}, {"Vacía/Docs", "d"}, {"Vacía/Docs/Sub", "s"}, {"Vacía/Docs/a.txt", "f-a"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    Banco b;
    auto r0 = b.pasar({});
    ASSERT_TRUE(r0);
    c.cambiar(b.api);
    if (c.sin_carpeta_local) fs::remove_all(b.raiz / "Docs");
    auto r1 = b.pasar(r0->nuevo_estado);
    ASSERT_TRUE(r1);
    EXPECT_TRUE(r1->fallas.empty()) << (r1->fallas.empty() ? "" : r1->fallas.front().texto);
    for (const auto& [ruta, id] : c.ids) {
      auto it = r1->nuevo_estado.find(ruta);
      ASSERT_NE(it, r1->nuevo_estado.end()) << ruta;
      EXPECT_EQ(it->second.id, id) << ruta;
    }
    EXPECT_FALSE(r1->nuevo_estado.contains("Docs/a.txt"));
    EXPECT_TRUE(fs::is_directory(b.raiz / "Docs"));
    auto r2 = b.pasar(r1->nuevo_estado);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->hechos, 0u);
    EXPECT_TRUE(r2->fallas.empty());
    EXPECT_EQ(r2->nuevo_estado, r1->nuevo_estado);
  }
}

}  // namespace
}  // namespace tovix
