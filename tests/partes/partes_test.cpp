// Resumable multipart uploads: the record file, part lengths and workers,
// resuming after a stop, and what keeps or deletes the record.
#include "motor/pendiente.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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

// This is 1048576 bytes, so the `8 * MiB` used below is the 8388608 expected in the JSON text.
constexpr std::uint64_t MiB = 1 << 20;

TEST(RegistroPendiente, NombrePorFnv1aDeCarpetaRutaYTamano) {
  // Published test vectors of 64-bit FNV-1a.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);

  // The hashed text is the folder id, the lower-cased path and the size, one per line. The size is
  // the one given in the `Subida`; no file is read for the name.
  const Subida s{"Docs/Año/Informe.PDF", "carpeta-9", 123456};
  char esperado[32];
  // The zero padding keeps the name at 16 hex digits plus ".json", 21 characters, even when the
  // hash starts with zeros.
  std::snprintf(esperado, sizeof esperado, "%016llx.json",
                static_cast<unsigned long long>(fnv1a64("carpeta-9\ndocs/año/informe.pdf\n123456")));
  EXPECT_EQ(nombre_pendiente(s), esperado);
  // A path that differs only in case, in "AÑO" beyond ASCII too, must find the same record, or the
  // upload would start over after a change of case.
  EXPECT_EQ(nombre_pendiente({"docs/AÑO/informe.pdf", "carpeta-9", 123456}), esperado);
  // One byte more, or another folder id, gives another name, so a record is not picked up for a
  // file of a different size or destination.
  EXPECT_NE(nombre_pendiente({"Docs/Año/Informe.PDF", "carpeta-9", 123457}), esperado);
  EXPECT_NE(nombre_pendiente({"Docs/Año/Informe.PDF", "carpeta-8", 123456}), esperado);
}

TEST(RegistroPendiente, JsonCompactoConLasPartesEnOrdenNumerico) {
  Pendiente p{"ver-1", 8 * MiB, 12, true, {}, 1750000000};
  // The parts go in from 10 down to 1, and the text must still list them by number; sorted as
  // strings, "10" would come before "2". The etags carry their own quotes, so escaping is checked
  // as well.
  for (std::uint32_t n = 10; n >= 1; --n) p.hechas[n] = "\"e" + std::to_string(n) + "\"";
  const std::string texto = texto_pendiente(p);
  EXPECT_EQ(
      texto,
      R"({"version_id":"ver-1","tamano_parte":8388608,"total":12,"directo":true,"hechas":{"1":"\"e1\"","2":"\"e2\"",)"
      R"("3":"\"e3\"","4":"\"e4\"","5":"\"e5\"","6":"\"e6\"","7":"\"e7\"","8":"\"e8\"","9":"\"e9\"","10":"\"e10\""},)"
      R"("creado":1750000000})");
  EXPECT_EQ(leer_pendiente(texto), p);

  // With the file's size and write time, after the members above.
  p.archivo = Huella{4500, -12};
  // The two file members come together, after `creado`, and are absent when `archivo` is not set,
  // as in the text above. The write time is signed: -12 has to survive the round trip.
  EXPECT_TRUE(texto_pendiente(p).ends_with(R"("creado":1750000000,"archivo_tamano":4500,"archivo_modificado":-12})"));
  EXPECT_EQ(leer_pendiente(texto_pendiente(p)), p);
}

// Unknown members are skipped and a missing `directo` reads as false, but any other defect in the
// table rejects the whole record; no part of it is salvaged.
TEST(RegistroPendiente, LecturaEstricta) {
  const Pendiente base{"v", 4, 3, false, {{2, "x"}}, 10};
  struct Caso {
    const char* que;
    std::string texto;
    std::optional<Pendiente> esperado;
  };
  // The limits sit at the edges: 4294967296 is one more than 32 bits hold, and with a total of 3
  // both part 4 and part 0 are refused because parts count from 1. An unknown member is harmless
  // when shallow, but nested ten arrays deep it makes the text unreadable.
  const Caso casos[] = {
      {"sin directo es falso", R"({"version_id":"v","tamano_parte":4,"total":3,"hechas":{"2":"x"},"creado":10})", base},
      {"miembros de más",
       R"({"otro":[1],"version_id":"v","tamano_parte":4,"total":3,"directo":false,"hechas":{"2":"x"},"creado":10})",
       base},
      {"JSON inválido", R"({"version_id":"v",)", std::nullopt},
      {"sin hechas", R"({"version_id":"v","tamano_parte":4,"total":3,"creado":10})", std::nullopt},
      {"sin creado", R"({"version_id":"v","tamano_parte":4,"total":3,"hechas":{}})", std::nullopt},
      {"sin version_id", R"({"tamano_parte":4,"total":3,"hechas":{},"creado":10})", std::nullopt},
      {"directo como texto", R"({"version_id":"v","tamano_parte":4,"total":3,"directo":"si","hechas":{},"creado":10})",
       std::nullopt},
      {"total negativo", R"({"version_id":"v","tamano_parte":4,"total":-3,"hechas":{},"creado":10})", std::nullopt},
      {"total de más de 32 bits", R"({"version_id":"v","tamano_parte":4,"total":4294967296,"hechas":{},"creado":10})",
       std::nullopt},
      {"parte fuera del plan", R"({"version_id":"v","tamano_parte":4,"total":3,"hechas":{"4":"x"},"creado":10})",
       std::nullopt},
      {"parte cero", R"({"version_id":"v","tamano_parte":4,"total":3,"hechas":{"0":"x"},"creado":10})", std::nullopt},
      {"parte que no es número", R"({"version_id":"v","tamano_parte":4,"total":3,"hechas":{"a":"x"},"creado":10})",
       std::nullopt},
      {"etag que no es texto", R"({"version_id":"v","tamano_parte":4,"total":3,"hechas":{"1":1},"creado":10})",
       std::nullopt},
      {"arreglo", "[]", std::nullopt},
      {"miembros anidados de más",
       R"({"otro":[[[[[[[[[[1]]]]]]]]]],"version_id":"v","tamano_parte":4,"total":3,"hechas":{"2":"x"},"creado":10})",
       std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(leer_pendiente(c.texto), c.esperado) << c.que;
}

TEST(Partes, LargosYCantidadDeTrabajadores) {
  const Pendiente p{"v", 8 * MiB, 3, false, {}, 0};
  // A 20 MiB file in 8 MiB parts gives 8, 8 and 4: the last part is what remains, not a full
  // length.
  EXPECT_EQ(largo_de_parte(p, 20 * MiB, 1), 8 * MiB);
  EXPECT_EQ(largo_de_parte(p, 20 * MiB, 2), 8 * MiB);
  EXPECT_EQ(largo_de_parte(p, 20 * MiB, 3), 4 * MiB);
  struct Caso {
    std::uint64_t tamano_parte;
    std::size_t partes, trabajadores;
  };
  // The rows agree with the smallest of 4, the number of parts and 64 MiB divided by the part
  // length, but at least one worker while there is a part. So 20 MiB gives 3 and 100 MiB still
  // gives 1. A length of 0 must not be divided by, and no parts means no workers.
  const Caso casos[] = {
      {8 * MiB, 3, 3},  {8 * MiB, 100, 4}, {16 * MiB, 9, 4}, {20 * MiB, 9, 3}, {32 * MiB, 9, 2},
      {64 * MiB, 9, 1}, {100 * MiB, 9, 1}, {0, 9, 4},        {1, 2, 2},        {5 * MiB, 0, 0},
  };
  for (const auto& c : casos)
    EXPECT_EQ(trabajadores_de_partes(c.tamano_parte, c.partes), c.trabajadores) << c.tamano_parte << " " << c.partes;
}

// A file of `tamano` bytes whose content tells every byte's position.
std::string contenido(std::size_t tamano) {
  std::string s(tamano, '\0');
  // Steps of 7 visit all 26 letters before repeating, and each run of 26 bytes starts one letter
  // later. Bytes 0, 8 and 16 are 'a', 'e' and 'i', so parts sent with the wrong offset do not
  // compare equal. The pattern repeats only after 676 bytes, far more than these tests use.
  for (std::size_t i = 0; i < tamano; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

// The member order matters: `raiz` and `subidas` are built from `t`, and `lado` from both, so each
// must be declared after what it uses.
struct Banco {
  prueba::CarpetaTemporal t;
  fs::path raiz = t / "Tovix";
  fs::path subidas = t / "datos" / "subidas";
  MotorFalso api;
  RelojFalso reloj;
  LadoArchivos lado{raiz, {}, subidas};
  std::string datos;
  Subida s;
  // Counts the uploads created, so the first gets id "v1" and a second "v2"; tests tell a resumed
  // upload from a new one by that id.
  int creadas = 0;

  // A plan of `total` parts of `parte` bytes for a file of `tamano` bytes.
  Banco(std::size_t tamano, std::uint64_t parte, std::uint32_t total, bool directo = true)
      : datos(contenido(tamano)), s{"Docs/grande.bin", "carpeta-d", tamano} {
    // `subidas` is not created here, so a test that plants a record has to create that folder
    // first.
    fs::create_directories(raiz / "Docs");
    prueba::escribir(raiz / s.ruta, datos);
    // The plan is captured by value because the constructor's parameters are gone when the handler
    // runs. `this` is captured for the counter, so a `Banco` must stay where it was built.
    api.al_crear = [=, this](auto&&...) -> Resultado<PedidoSubida> {
      return PedidoSubida{"v" + std::to_string(++creadas), std::nullopt, Partes{parte, total, directo}};
    };
  }
  // The name depends on folder, path and size but not on content, so a file edited to the same
  // size still leads to its old record.
  fs::path registro() const { return subidas / nombre_pendiente(s); }
  // Each call stands for one pass: the quota is new, while the disk, the clock and the service's
  // list of calls carry over. Counts taken after a second call therefore include the first.
  Hecho subir() {
    Cupo cupo;
    return subir_archivo(s, api, lado, cupo, reloj.reloj());
  }
  std::vector<std::uint32_t> partes_enviadas() const {
    std::vector<std::uint32_t> out;
    for (auto& l : api.llamadas("parte")) out.push_back(static_cast<std::uint32_t>(l.n));
    // Workers send in no fixed order, so the numbers are sorted. Duplicates stay, which makes a
    // part sent twice show up in the comparison.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(SubirPorPartes, ParteLosBytesSegunElPlanYConfirmaEnOrden) {
  Banco b(20, 8, 3);
  Reunion reunion(3);
  b.api.al_subir_parte = [&](const std::string&, std::uint32_t n, std::string_view) -> Resultado<std::string> {
    // The three parts must meet here, which they can do only if three workers are sending at the
    // same time.
    EXPECT_TRUE(reunion.llegar()) << "three part workers expected";
    return "\"etag-" + std::to_string(n) + "\"";
  };
  ASSERT_TRUE(b.subir());
  auto partes = b.api.llamadas("parte");
  ASSERT_EQ(partes.size(), 3u);
  std::sort(partes.begin(), partes.end(), [](auto& x, auto& y) { return x.n < y.n; });
  EXPECT_EQ(partes[0].datos, b.datos.substr(0, 8));
  EXPECT_EQ(partes[1].datos, b.datos.substr(8, 8));
  // The plan's third part starts at byte 16 and has just the 4 bytes left of 20.
  EXPECT_EQ(partes[2].datos, b.datos.substr(16, 4));
  for (const auto& p : partes) {
    EXPECT_EQ(p.a, "v1");
    EXPECT_TRUE(p.directo);
    EXPECT_NE(p.hilo, std::this_thread::get_id());
  }
  EXPECT_EQ(b.api.max_en_vuelo(), 3u);
  auto conf = b.api.llamadas("confirmar");
  ASSERT_EQ(conf.size(), 1u);
  EXPECT_EQ(conf[0].a, "v1");
  // Parts may finish in any order, but the confirmation lists them by number, each with its etag
  // exactly as the service returned it, quotes included.
  EXPECT_EQ(conf[0].partes, (std::vector<ParteHecha>{{1, "\"etag-1\""}, {2, "\"etag-2\""}, {3, "\"etag-3\""}}));
  EXPECT_FALSE(fs::exists(b.registro()));
  EXPECT_TRUE(b.api.llamadas("entero").empty());
}

TEST(SubirPorPartes, SinPartesNoArrancaTrabajadoresYConfirmaVacio) {
  // An empty file has a plan of zero parts. It still needs its confirmation, with an empty list.
  Banco b(0, 8, 0, false);
  ASSERT_TRUE(b.subir());
  EXPECT_TRUE(b.api.llamadas("parte").empty());
  auto conf = b.api.llamadas("confirmar");
  ASSERT_EQ(conf.size(), 1u);
  EXPECT_TRUE(conf[0].partes.empty());
}

// The program stopped after parts 1 and 2 of 5: a later pass sends only
// what is missing and confirms all five etags in order.
TEST(SubirPorPartes, ReanudaSoloConLasPartesQueFaltan) {
  // `SinDatos` is a record without the file's size and time; `Editado` and `OtraHora` change the
  // file after the record's data was taken.
  enum class Archivo { Igual, SinDatos, Editado, OtraHora };
  struct Caso {
    const char* que;
    std::int64_t edad;  // seconds since the record was made; negative clock below
    bool reanuda;
    Archivo archivo = Archivo::Igual;  // the file now, against the record
  };
  // The age limit is six days, 6 * 86400 = 518400 seconds, and is exclusive: 518399 still resumes.
  // A clock before 1970 does not expire a record. Without the file's size and time nothing proves
  // the bytes are the same, so such a record is not resumed, whatever the clock says.
  const Caso casos[] = {
      {"un día después", 86400, true},
      {"casi seis días", 518399, true},
      {"seis días", 518400, false},
      {"siete días", 7 * 86400, false},
      {"reloj anterior a 1970", -1, true},
      {"registro sin el tamaño ni la hora del archivo", 86400, false, Archivo::SinDatos},
      {"reloj anterior a 1970, registro sin ellos", -1, false, Archivo::SinDatos},
      {"archivo editado en su sitio, mismo tamaño", 86400, false, Archivo::Editado},
      {"archivo con otra hora de escritura", 86400, false, Archivo::OtraHora},
  };
  for (const auto& c : casos) {
    // 33 bytes in parts of 7 make four full parts and a fifth of 5 bytes.
    Banco b(33, 7, 5, false);
    Pendiente p{"viejo", 7, 5, false, {{1, "e-uno"}, {2, "e-dos"}}, 1'700'000'000};
    // The size and time are taken before any edit below, so the record describes the file as it
    // was when parts 1 and 2 went up.
    if (c.archivo != Archivo::SinDatos) p.archivo = *b.lado.huella(b.s.ruta);
    const fs::path local = b.raiz / b.s.ruta;
    if (c.archivo == Archivo::Editado) {
      // The size is kept on purpose: the record's name stays the same and it is found, so only the
      // write time can give the edit away.
      b.datos = std::string(b.datos.size(), 'z');
      prueba::escribir(local, b.datos);
    }
    // The time is moved 5 seconds ahead because a rewrite right after the first write could leave
    // the same time on a file system with coarse clocks.
    if (c.archivo != Archivo::Igual && c.archivo != Archivo::SinDatos)
      fs::last_write_time(local, fs::last_write_time(local) + std::chrono::seconds(5));
    fs::create_directories(b.subidas);
    prueba::escribir(b.registro(), texto_pendiente(p));
    b.reloj.poner(c.edad < 0 ? -5 : 1'700'000'000 + c.edad);

    ASSERT_TRUE(b.subir()) << c.que;
    auto conf = b.api.llamadas("confirmar");
    ASSERT_EQ(conf.size(), 1u) << c.que;
    if (c.reanuda) {
      EXPECT_TRUE(b.api.llamadas("crear").empty()) << c.que;
      // The recorded etags stand in for parts 1 and 2, which are not sent again; the confirmation
      // below joins them with the new ones under the old id.
      EXPECT_EQ(b.partes_enviadas(), (std::vector<std::uint32_t>{3, 4, 5})) << c.que;
      EXPECT_EQ(conf[0].a, "viejo") << c.que;
      EXPECT_EQ(conf[0].partes, (std::vector<ParteHecha>{{1, "e-uno"}, {2, "e-dos"}, {3, "e3"}, {4, "e4"}, {5, "e5"}}))
          << c.que;
    } else {
      EXPECT_EQ(b.api.llamadas("crear").size(), 1u) << c.que;
      // A record that is refused contributes nothing: parts 1 and 2 are sent again too, under a
      // new id.
      EXPECT_EQ(b.partes_enviadas(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5})) << c.que;
      EXPECT_EQ(conf[0].a, "v1") << c.que;
    }
    // Every part sent holds the file's bytes as they are now.
    for (const auto& l : b.api.llamadas("parte")) EXPECT_EQ(l.datos, b.datos.substr((l.n - 1) * 7, 7)) << c.que;
    EXPECT_FALSE(fs::exists(b.registro())) << c.que;
  }
}

// The file edited while a part fails (a refused part, or a read that came
// short because the edit cut the file): the failure is the one reported,
// and the record goes too, as a record of the old bytes is no use to the
// next pass.
TEST(SubirPorPartes, UnArchivoEditadoMientrasFallaUnaParteTambienBorraElRegistro) {
  Banco b(20, 8, 3);
  // The three workers have read their parts before the file is rewritten:
  // a read during the rewrite would fail first and be the upload's failure.
  Reunion reunion(3);
  b.api.al_subir_parte = [&](const std::string&, std::uint32_t n, std::string_view) -> Resultado<std::string> {
    EXPECT_TRUE(reunion.llegar()) << "three part workers expected";
    // Only the worker with part 2 rewrites the file, so no two threads write it at once; the other
    // two parts are accepted.
    if (n != 2) return "e" + std::to_string(n);
    const fs::path local = b.raiz / b.s.ruta;
    prueba::escribir(local, std::string(20, 'z'));
    fs::last_write_time(local, fs::last_write_time(local) + std::chrono::seconds(5));
    return fallar(Falla::api("rechazada", 400));
  };
  auto r = b.subir();
  ASSERT_FALSE(r);
  // The error must be the refusal of the part, not the disk failure that an edited file gives when
  // all its parts are accepted.
  EXPECT_TRUE(r.error().es_api(400));
  EXPECT_TRUE(b.api.llamadas("confirmar").empty());
  EXPECT_FALSE(fs::exists(b.registro()));
}

// The file edited while its parts go up: nothing is confirmed, and the
// record goes so that the next pass starts over.
TEST(SubirPorPartes, UnArchivoEditadoDuranteLaSubidaNoSeConfirma) {
  Banco b(20, 8, 3);
  b.api.al_subir_parte = [&](const std::string&, std::uint32_t n, std::string_view) -> Resultado<std::string> {
    // There is no meeting point here, so another worker may read the old bytes, the new ones, or
    // fail during the rewrite. Each of these outcomes has to end as a disk failure without a
    // confirmation.
    if (n == 2) {
      const fs::path local = b.raiz / b.s.ruta;
      prueba::escribir(local, std::string(20, 'z'));
      fs::last_write_time(local, fs::last_write_time(local) + std::chrono::seconds(5));
    }
    return "e" + std::to_string(n);
  };
  auto r = b.subir();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, TipoFalla::Disco);
  EXPECT_TRUE(b.api.llamadas("confirmar").empty());
  EXPECT_FALSE(fs::exists(b.registro()));

  b.api.al_subir_parte = nullptr;
  ASSERT_TRUE(b.subir());
  // One creation per pass: with the record gone, the second pass could not resume "v1".
  EXPECT_EQ(b.api.llamadas("crear").size(), 2u);
  for (const auto& l : b.api.llamadas("parte")) {
    // Parts sent under "v1" may hold old bytes, so only those of the second upload are compared
    // with the new content.
    if (l.a == "v2") {
      EXPECT_EQ(l.datos, std::string(l.n == 3 ? 4 : 8, 'z'));
    }
  }
}

TEST(SubirPorPartes, UnRegistroIlegibleEsComoSiNoHubiera) {
  Banco b(10, 4, 3);
  fs::create_directories(b.subidas);
  // A damaged record must not make the upload fail, or the file would be stuck on every pass; a
  // new upload starts instead.
  prueba::escribir(b.registro(), "{no es json");
  ASSERT_TRUE(b.subir());
  EXPECT_EQ(b.api.llamadas("crear").size(), 1u);
  EXPECT_EQ(b.partes_enviadas(), (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(SubirPorPartes, UnaParteQueFallaSeisVecesDejaElRegistroParaLaProximaVuelta) {
  Banco b(40, 4, 10);
  b.api.al_subir_parte = [&](const std::string&, std::uint32_t n, std::string_view) -> Resultado<std::string> {
    // The failure is repeated for each attempt at part 6, while the other parts are accepted.
    if (n == 6) return fallar(Falla::api("noLlego", 503));
    return "e" + std::to_string(n);
  };
  auto r = b.subir();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Falla::api("noLlego", 503));
  EXPECT_TRUE(b.api.llamadas("confirmar").empty());
  std::size_t intentos6 = 0;
  for (auto& l : b.api.llamadas("parte")) intentos6 += l.n == 6;
  EXPECT_EQ(intentos6, 6u);
  // Six attempts leave five pauses, doubling from 1 to 16 seconds; there is none after the last
  // failure. The fake clock records them.
  EXPECT_EQ(b.reloj.dormidos(), (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000}));

  auto guardado = leer_pendiente(prueba::leer(b.registro()));
  ASSERT_TRUE(guardado);
  EXPECT_EQ(guardado->version_id, "v1");
  EXPECT_FALSE(guardado->hechas.contains(6));
  EXPECT_TRUE(guardado->hechas.contains(1));  // the first parts went out before the sixth was taken
  // Which parts were finished besides the first depends on how the workers ran, so the missing
  // ones are worked out from the saved record instead of being written as a fixed list.
  std::vector<std::uint32_t> faltan;
  for (std::uint32_t n = 1; n <= 10; ++n)
    if (!guardado->hechas.contains(n)) faltan.push_back(n);

  // The next pass: the service now accepts the sixth part.
  MotorFalso otra;
  b.api.al_subir_parte = nullptr;
  Cupo cupo;
  ASSERT_TRUE(subir_archivo(b.s, otra, b.lado, cupo, b.reloj.reloj()));
  EXPECT_TRUE(otra.llamadas("crear").empty());
  std::vector<std::uint32_t> enviadas;
  for (auto& l : otra.llamadas("parte")) enviadas.push_back(static_cast<std::uint32_t>(l.n));
  std::sort(enviadas.begin(), enviadas.end());
  EXPECT_EQ(enviadas, faltan);
  auto conf = otra.llamadas("confirmar");
  ASSERT_EQ(conf.size(), 1u);
  ASSERT_EQ(conf[0].partes.size(), 10u);
  // Both runs answer "e" plus the part number, so the expected list is the same whichever run sent
  // a part.
  for (std::uint32_t n = 1; n <= 10; ++n) EXPECT_EQ(conf[0].partes[n - 1], (ParteHecha{n, "e" + std::to_string(n)}));
  EXPECT_FALSE(fs::exists(b.registro()));
}

TEST(SubirPorPartes, QueFallasBorranElRegistro) {
  enum class Donde { Parte, Confirmacion, Lectura };
  struct Caso {
    const char* que;
    Donde donde;
    Falla falla;
    bool borra;
  };
  // A 404 or 409 deletes the record, whether it comes from a part or from the confirmation,
  // because resuming that upload would meet the same answer. The other failures in the table keep
  // it, so parts already accepted need not be sent again.
  const Caso casos[] = {
      {"parte 404", Donde::Parte, Falla::api("noExiste", 404), true},
      {"parte 409", Donde::Parte, Falla::api("conflicto", 409), true},
      {"parte 403", Donde::Parte, Falla::api("noLlego", 403), false},
      {"confirmación 409", Donde::Confirmacion, Falla::api("conflicto", 409), true},
      {"confirmación 404", Donde::Confirmacion, Falla::api("noExiste", 404), true},
      {"confirmación 500", Donde::Confirmacion, Falla::api("servidor", 500), false},
      {"confirmación sin internet", Donde::Confirmacion, Falla::sin_internet("x"), false},
      {"archivo más corto que el plan", Donde::Lectura, Falla::disco(""), false},
  };
  for (const auto& c : casos) {
    Banco b(12, 4, 3);
    if (c.donde == Donde::Parte) {
      b.api.al_subir_parte = [&](const std::string&, std::uint32_t, std::string_view) -> Resultado<std::string> {
        return fallar(c.falla);
      };
    } else if (c.donde == Donde::Confirmacion) {
      b.api.al_confirmar = [&](const std::string&, const std::vector<ParteHecha>&) -> Hecho { return fallar(c.falla); };
    } else {
      // The plan still says 12 bytes, so part 3 finds 2 of its 4. The file is cut before the
      // upload begins and does not change during it, which is why the record stays, unlike in the
      // tests that edit the file midway.
      fs::resize_file(b.raiz / b.s.ruta, 10);
    }
    auto r = b.subir();
    ASSERT_FALSE(r) << c.que;
    if (c.donde == Donde::Lectura) {
      // Only the kind is compared, since the text of a read failure is not fixed by the table.
      EXPECT_EQ(r.error().tipo, TipoFalla::Disco) << c.que;
      EXPECT_TRUE(b.reloj.dormidos().empty()) << c.que;  // not retried
    } else {
      EXPECT_EQ(r.error(), c.falla) << c.que;
    }
    EXPECT_EQ(fs::exists(b.registro()), !c.borra) << c.que;
    if (c.donde == Donde::Confirmacion) {
      EXPECT_EQ(b.api.llamadas("confirmar").size(), 1u) << c.que;  // never repeated
    }
    if (c.borra) {
      // The next pass starts over with a new upload.
      b.api.al_subir_parte = nullptr;
      b.api.al_confirmar = nullptr;
      ASSERT_TRUE(b.subir()) << c.que;
      // The count covers both passes: one creation for the upload that failed and one for its
      // replacement.
      EXPECT_EQ(b.api.llamadas("crear").size(), 2u) << c.que;
    }
  }
}

// Parts of every file of a pass share the pass's limit of six transfers.
TEST(SubirPorPartes, LasPartesDeVariosArchivosCompartenElCupo) {
  prueba::CarpetaTemporal t;
  fs::create_directory(t / "Tovix");
  MotorFalso api;
  RelojFalso reloj;
  // The three uploads share this local side and one records folder, so their records must not
  // collide; the names differ because the paths do.
  LadoArchivos lado(t / "Tovix", {}, t / "subidas");
  std::vector<Subida> lista;
  for (int i = 0; i < 3; ++i) {
    std::string nombre = "f" + std::to_string(i) + ".bin";
    prueba::escribir(t / "Tovix" / nombre, contenido(64));
    lista.push_back({nombre, "R", 64});
  }
  // The id carries the file name so that the part handler below can tell the files apart.
  api.al_crear = [](const std::string&, const std::string& nombre, auto&&...) -> Resultado<PedidoSubida> {
    return PedidoSubida{"v-" + nombre, std::nullopt, Partes{8, 8, false}};
  };
  Reunion reunion(6);
  api.al_subir_parte = [&](const std::string& id, std::uint32_t, std::string_view) -> Resultado<std::string> {
    // Parts of the first file do not wait, so they can finish and give up their places. Six of the
    // others must then be in flight together; a single file has at most 4 workers, so the six have
    // to come from both remaining files.
    if (id != "v-f0.bin") {
      EXPECT_TRUE(reunion.llegar());
    }
    return "e";
  };
  auto r = subir_lista(lista, api, lado, reloj.reloj());
  EXPECT_EQ(r.hechos, 3u);
  EXPECT_EQ(api.llamadas("parte").size(), 24u);
  // The meeting shows that six transfers are reached; this shows that they are not exceeded,
  // although three files with several workers each could ask for more.
  EXPECT_EQ(api.max_en_vuelo(), 6u);
  // All three records are gone after their confirmations, but the folder itself remains.
  EXPECT_TRUE(fs::is_empty(t / "subidas"));
}

}  // namespace
}  // namespace tovix
