// The state file: exact bytes, strict reading, and changes from Explorer.
#include "motor/estado.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "apoyo/temporal.h"

namespace tovix {
namespace {

Nodo carpeta(std::string ruta, std::string id) { return {ruta, std::move(id), true, 0, ""}; }
Nodo archivo(std::string ruta, std::string id, std::uint64_t tam = 1, std::string version = "v1") {
  return {ruta, std::move(id), false, tam, std::move(version)};
}
EstadoLocal estado_de(std::initializer_list<Nodo> nodos) {
  EstadoLocal e;
  for (const auto& n : nodos) e[n.ruta] = n;
  return e;
}

TEST(EstadoJson, EjemploExactoYVacio) {
  EstadoLocal e =
      estado_de({carpeta("Informes", "c1"), archivo("Informes/año.pdf", "a1", 1234, "2026-01-02T03:04:05Z")});
  const std::string esperado =
      "{\n"
      "  \"Informes\": {\n"
      "    \"ruta\": \"Informes\",\n"
      "    \"id\": \"c1\",\n"
      "    \"es_carpeta\": true,\n"
      "    \"tamano\": 0,\n"
      "    \"version\": \"\"\n"
      "  },\n"
      "  \"Informes/año.pdf\": {\n"
      "    \"ruta\": \"Informes/año.pdf\",\n"
      "    \"id\": \"a1\",\n"
      "    \"es_carpeta\": false,\n"
      "    \"tamano\": 1234,\n"
      "    \"version\": \"2026-01-02T03:04:05Z\"\n"
      "  }\n"
      "}";
  EXPECT_EQ(texto_estado(e), esperado);
  EXPECT_EQ(texto_estado({}), "{}");

  prueba::CarpetaTemporal t;
  ASSERT_TRUE(guardar_estado(t / "estado.json", e));
  EXPECT_EQ(prueba::leer(t / "estado.json"), esperado);
  EXPECT_EQ(cargar_estado(t / "estado.json"), e);
  ASSERT_TRUE(guardar_estado(t / "estado.json", {}));
  EXPECT_EQ(prueba::leer(t / "estado.json"), "{}");
  EXPECT_TRUE(cargar_estado(t / "estado.json").empty());
  // Only the state file remains: the temporary sibling was renamed over it.
  std::vector<std::string> nombres;
  for (auto& d : std::filesystem::directory_iterator(t.ruta())) nombres.push_back(d.path().filename().string());
  EXPECT_EQ(nombres, std::vector<std::string>{"estado.json"});
}

// The writer escapes exactly what a standard JSON writer with UTF-8 output
// escapes, in the same way, for every awkward character.
TEST(EstadoJson, EscapesComoUnEscritorJsonEstandar) {
  const std::string raras[] = {
      "comillas \"x\"", "barra \\ invertida", "a/b", "ñandú €", "\x01\x02\x1f", "\b\f\n\r\t", "\x7f", "𝄞 emoji 😀", "",
  };
  EstadoLocal e;
  for (const auto& s : raras) e["k" + s] = Nodo{"k" + s, "id" + s, false, 18446744073709551615ull, s};
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [k, n] : e)
    doc[k] = {
        {"ruta", n.ruta}, {"id", n.id}, {"es_carpeta", n.es_carpeta}, {"tamano", n.tamano}, {"version", n.version}};
  EXPECT_EQ(texto_estado(e), doc.dump(2));
  EXPECT_EQ(leer_texto_estado(texto_estado(e)), e);
}

TEST(EstadoJson, OrdenDeBytesDeLasClaves) {
  EstadoLocal e = estado_de({archivo("a", "1"), archivo("B", "2"), carpeta("Docs", "3"), archivo("Docs/x", "4"),
                             archivo("Docs-2", "5"), archivo("Ñ", "6"), archivo("z", "7")});
  std::vector<std::string> claves;
  const auto doc = nlohmann::ordered_json::parse(texto_estado(e));
  for (auto it = doc.begin(); it != doc.end(); ++it) claves.push_back(it.key());
  // "-" (0x2D) sorts before "/" (0x2F): other keys may come between a folder and its content.
  EXPECT_EQ(claves, (std::vector<std::string>{"B", "Docs", "Docs-2", "Docs/x", "a", "z", "Ñ"}));
}

TEST(EstadoJson, LecturaEstricta) {
  const std::string bueno = R"({"a": {"ruta": "a", "id": "1", "es_carpeta": false, "tamano": 5, "version": "v"}})";
  ASSERT_EQ(leer_texto_estado(bueno).size(), 1u);
  struct Caso {
    const char* que;
    std::string texto;
    bool vale;
  };
  const Caso casos[] = {
      {"espacios alrededor", " \n\t" + bueno + "\r\n ", true},
      {"miembro de más, aun anidado",
       R"({"a": {"x": {"y": [1, {"z": null}]}, "ruta": "a", "id": "1", "es_carpeta": false, "tamano": 5, "version": "v", "w": -1.5}})",
       true},
      {"vacío", "{}", true},
      {"sin version", R"({"a": {"ruta": "a", "id": "1", "es_carpeta": false, "tamano": 5}})", false},
      {"tamano como texto", R"({"a": {"ruta": "a", "id": "1", "es_carpeta": false, "tamano": "5", "version": "v"}})",
       false},
      {"tamano negativo", R"({"a": {"ruta": "a", "id": "1", "es_carpeta": false, "tamano": -5, "version": "v"}})",
       false},
      {"tamano con decimales", R"({"a": {"ruta": "a", "id": "1", "es_carpeta": false, "tamano": 5.0, "version": "v"}})",
       false},
      {"tamano demasiado grande",
       R"({"a": {"ruta": "a", "id": "1", "es_carpeta": false, "tamano": 18446744073709551616, "version": "v"}})",
       false},
      {"es_carpeta como número", R"({"a": {"ruta": "a", "id": "1", "es_carpeta": 0, "tamano": 5, "version": "v"}})",
       false},
      {"id nulo", R"({"a": {"ruta": "a", "id": null, "es_carpeta": false, "tamano": 5, "version": "v"}})", false},
      {"ruta como objeto", R"({"a": {"ruta": {}, "id": "1", "es_carpeta": false, "tamano": 5, "version": "v"}})",
       false},
      {"entrada que no es objeto", R"({"a": [1]})", false},
      {"documento que no es objeto", "[]", false},
      {"texto tras el documento", bueno + " x", false},
      {"dos documentos", bueno + bueno, false},
      {"cortado", bueno.substr(0, bueno.size() - 1), false},
      {"vacío del todo", "", false},
      {"UTF-8 inválido",
       "{\"\xff\": {\"ruta\": \"a\", \"id\": \"1\", \"es_carpeta\": false, \"tamano\": 5, \"version\": \"v\"}}", false},
  };
  for (const auto& c : casos) {
    auto e = leer_texto_estado(c.texto);
    if (c.vale && std::string(c.que) != "vacío") {
      EXPECT_EQ(e.size(), 1u) << c.que;
      if (!e.empty()) {
        EXPECT_EQ(e.begin()->second, (Nodo{"a", "1", false, 5, "v"})) << c.que;
        // Unknown members are gone after the next save.
        EXPECT_EQ(texto_estado(e).find("\"x\""), std::string::npos) << c.que;
      }
    } else {
      EXPECT_TRUE(e.empty()) << c.que;
    }
  }
}

// Documents in the exact layout the writer uses, with one thing changed:
// the reader must settle each as a general JSON reader would (a file edited
// by hand, or written by an older version, keeps its meaning).
TEST(EstadoJson, DisposicionDelEscritorConUnCambio) {
  auto entrada = [](std::string clave, std::string ruta, std::string id, std::string carpeta, std::string tamano,
                    std::string version) {
    return "  \"" + clave + "\": {\n    \"ruta\": \"" + ruta + "\",\n    \"id\": \"" + id +
           "\",\n    \"es_carpeta\": " + carpeta + ",\n    \"tamano\": " + tamano + ",\n    \"version\": \"" + version +
           "\"\n  }";
  };
  auto doc = [](std::initializer_list<std::string> entradas) {
    std::string out = "{\n";
    bool primero = true;
    for (const auto& e : entradas) {
      if (!primero) out += ",\n";
      primero = false;
      out += e;
    }
    return out + "\n}";
  };
  const std::string a = entrada("a", "a", "1", "false", "5", "v");
  const std::string b = entrada("b", "b", "2", "true", "0", "");
  struct Caso {
    const char* que;
    std::string texto;
    EstadoLocal esperado;
  };
  const Caso casos[] = {
      {"tal cual", doc({a, b}), estado_de({archivo("a", "1", 5, "v"), carpeta("b", "2")})},
      {"clave repetida: vale la última", doc({a, entrada("a", "a", "9", "false", "7", "w")}),
       estado_de({archivo("a", "9", 7, "w")})},
      {"claves desordenadas", doc({b, a}), estado_de({archivo("a", "1", 5, "v"), carpeta("b", "2")})},
      {"ruta distinta de la clave: manda la clave", doc({entrada("a", "otra", "1", "false", "5", "v")}),
       estado_de({archivo("a", "1", 5, "v")})},
      {"escapes", doc({entrada("c\\\"d\\\\e\\u00f1", "x", "\\t1", "false", "5", "v\\n")}),
       estado_de({Nodo{"c\"d\\eñ", "\t1", false, 5, "v\n"}})},
      {"tamano máximo", doc({entrada("a", "a", "1", "false", "18446744073709551615", "v")}),
       estado_de({archivo("a", "1", 18446744073709551615ull, "v")})},
      {"espacios al final", doc({a}) + "\n", estado_de({archivo("a", "1", 5, "v")})},
      {"tamano desbordado", doc({entrada("a", "a", "1", "false", "18446744073709551616", "v")}), {}},
      {"tamano con cero delante", doc({entrada("a", "a", "1", "false", "05", "v")}), {}},
      {"tamano vacío", doc({entrada("a", "a", "1", "false", "", "v")}), {}},
      {"tabulador crudo en una cadena", doc({a, entrada("b", "b", "2\t", "true", "0", "")}), {}},
      {"UTF-8 inválido en la versión", doc({a, entrada("b", "b", "2", "true", "0", "\xc3\x28")}), {}},
      {"sustituto codificado en UTF-8", doc({entrada("a", "a", "1", "false", "5", "\xed\xa0\x80")}), {}},
      {"es_carpeta mal escrito", doc({entrada("a", "a", "1", "falso", "5", "v")}), {}},
      {"cortado", doc({a, b}).substr(0, doc({a, b}).size() - 2), {}},
      {"coma de más", "{\n" + a + ",\n}", {}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(leer_texto_estado(c.texto), c.esperado) << c.que;
    // Whatever reads, a general JSON reader agrees it is JSON.
    if (!c.esperado.empty()) {
      EXPECT_TRUE(nlohmann::json::accept(c.texto)) << c.que;
    }
  }
}

// A state far larger than the piece a save or a load holds in memory goes
// out whole and in order (the same bytes as the document built in one
// string) and comes back the same: in the writer's layout, with an entry
// longer than a piece, and with an escape only at the very end (read in
// pieces up to there, then by the general reader).
TEST(EstadoJson, GrandePorPartesDaLosMismosBytesYElMismoEstado) {
  struct Caso {
    const char* que;
    std::string ultima;     // the last key
    std::size_t larga = 0;  // a version this long in one entry
  } casos[] = {
      {"sin escapes", "zz", 3u << 19},
      {"un escape al final", "zz \"fin\"\t"},
  };
  for (const auto& c : casos) {
    EstadoLocal e;
    const std::string relleno(150, 'x');
    for (int i = 0; i < 20000; ++i) {
      const std::string r = "Área " + std::to_string(i % 37) + "/" + relleno + std::to_string(i);
      e[r] = i % 10 == 0 ? carpeta(r, "c" + std::to_string(i))
                         : archivo(r, "f" + std::to_string(i), std::uint64_t{1} << (i % 40));
    }
    if (c.larga) e.begin()->second.version.assign(c.larga, 'v');
    e[c.ultima] = archivo(c.ultima, "u");
    const std::string esperado = texto_estado(e);
    ASSERT_GT(esperado.size(), 4u << 20);
    prueba::CarpetaTemporal t;
    ASSERT_TRUE(guardar_estado(t / "estado.json", e));
    EXPECT_TRUE(prueba::leer(t / "estado.json") == esperado) << c.que;
    EXPECT_TRUE(cargar_estado(t / "estado.json") == e) << c.que;
  }
}

// A load reads the file in pieces of 1 MiB; an entry's end ("\n  }") cut
// by the first piece's end, at each byte, or just before or after it.
TEST(EstadoJson, UnFinDeEntradaCortadoEntreDosPiezas) {
  constexpr std::size_t kPieza = 1 << 20;
  const std::string_view fin = "\n  }";
  EstadoLocal base;
  for (int i = 0; i < 12000; ++i) {
    const std::string r = "Área " + std::to_string(i % 37) + "/Ñandú " + std::to_string(i) + ".pdf";
    base[r] = archivo(r, "f" + std::to_string(i), 1000 + i, "2026-03-04T05:06:07.123Z");
  }
  // The last end of an entry that starts well before the piece's end.
  const std::string texto = texto_estado(base);
  ASSERT_GT(texto.size(), 2 * kPieza);
  const std::size_t antes = texto.rfind(fin, kPieza - fin.size() - 1);
  for (std::size_t desde = kPieza - fin.size(); desde <= kPieza; ++desde) {
    // Lengthening the first entry's version moves every end after it.
    EstadoLocal e = base;
    e.begin()->second.version += std::string(desde - antes, 'v');
    prueba::CarpetaTemporal t;
    ASSERT_TRUE(guardar_estado(t / "estado.json", e));
    ASSERT_EQ(prueba::leer(t / "estado.json").substr(desde, fin.size()), fin);
    EXPECT_TRUE(cargar_estado(t / "estado.json") == e) << "fin desde " << desde;
  }
}

TEST(EstadoJson, ArchivoAusenteOIlegibleDaEstadoVacioYGuardarSinCarpetaFalla) {
  prueba::CarpetaTemporal t;
  EXPECT_TRUE(cargar_estado(t / "no-existe.json").empty());
  std::filesystem::create_directory(t / "carpeta.json");
  EXPECT_TRUE(cargar_estado(t / "carpeta.json").empty());
  auto r = guardar_estado(t / "falta" / "estado.json", estado_de({archivo("a", "1")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, TipoFalla::Disco);
  EXPECT_FALSE(std::filesystem::exists(t / "falta"));
}

// The state a pass starts from: only a missing file is an empty state. One
// that is there but cannot be read fails (and stays as it is, for the next
// pass); one that reads but holds no state document is set aside beside it.
TEST(EstadoJson, LaVueltaSoloEmpiezaVaciaSinArchivoOConUnoDanado) {
  prueba::CarpetaTemporal t;
  const auto ruta = t / "estado.json";
  const auto apartado = t / "estado.danado.json";
  auto vacio = leer_estado(ruta);
  ASSERT_TRUE(vacio) << vacio.error().texto();
  EXPECT_TRUE(vacio->empty());

  struct Ilegible {
    const char* caso;
    std::function<void()> preparar;
  };
  const Ilegible ilegibles[] = {
      {"una carpeta", [&] { std::filesystem::create_directory(ruta); }},
      // Reading this one fails with EIO after a good open.
      {"error de E/S al leer", [&] { std::filesystem::create_symlink("/proc/self/mem", ruta); }},
  };
  for (const auto& c : ilegibles) {
    std::filesystem::remove_all(ruta);
    c.preparar();
    auto r = leer_estado(ruta);
    ASSERT_FALSE(r) << c.caso;
    EXPECT_EQ(r.error().tipo, TipoFalla::Disco) << c.caso;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(ruta))) << c.caso;
    EXPECT_FALSE(std::filesystem::exists(apartado)) << c.caso;
  }
  std::filesystem::remove_all(ruta);

  ASSERT_TRUE(guardar_estado(ruta, estado_de({archivo("a.txt", "1")})));
  auto bueno = leer_estado(ruta);
  ASSERT_TRUE(bueno);
  EXPECT_EQ(bueno->size(), 1u);

  prueba::escribir(ruta, "{\n  \"a.txt\": {\"ruta\": ");  // cut short
  auto danado = leer_estado(ruta);
  ASSERT_TRUE(danado) << danado.error().texto();
  EXPECT_TRUE(danado->empty());
  EXPECT_FALSE(std::filesystem::exists(ruta));
  EXPECT_EQ(prueba::leer(apartado), "{\n  \"a.txt\": {\"ruta\": ");
}

TEST(EstadoJson, ClavesQueSoloDifierenEnMayusculasConviven) {
  EstadoLocal e = estado_de({archivo("Nota.txt", "1"), archivo("nota.txt", "2")});
  EXPECT_EQ(leer_texto_estado(texto_estado(e)), e);
  EXPECT_EQ(conocidos_de(e), (std::set<std::string>{"nota.txt"}));
}

std::vector<std::string> claves(const EstadoLocal& e) {
  std::vector<std::string> out;
  for (const auto& [k, n] : e) {
    EXPECT_EQ(k, n.ruta);
    out.push_back(k);
  }
  return out;
}

TEST(AplicarRegistro, MueveYBorraElElementoYLoQueTieneDebajo) {
  const EstadoLocal base =
      estado_de({carpeta("Docs", "d"), archivo("Docs/a.txt", "a"), carpeta("Docs/Sub", "s"),
                 archivo("Docs/Sub/b.txt", "b"), archivo("Docs-2", "x"), archivo("Docsb", "y"), carpeta("Otra", "o")});
  struct Caso {
    const char* que;
    RegistroCambio r;
    std::vector<std::string> quedan;
  };
  const Caso casos[] = {
      {"mover carpeta dentro de otra",
       Movido{"Docs", "Otra/Docs"},
       {"Docs-2", "Docsb", "Otra", "Otra/Docs", "Otra/Docs/Sub", "Otra/Docs/Sub/b.txt", "Otra/Docs/a.txt"}},
      {"renombrar sin mirar mayúsculas del origen",
       Movido{"dOCS", "Papeles"},
       {"Docs-2", "Docsb", "Otra", "Papeles", "Papeles/Sub", "Papeles/Sub/b.txt", "Papeles/a.txt"}},
      {"cambiar solo mayúsculas",
       Movido{"Docs/Sub", "Docs/SUB"},
       {"Docs", "Docs-2", "Docs/SUB", "Docs/SUB/b.txt", "Docs/a.txt", "Docsb", "Otra"}},
      {"mover un archivo",
       Movido{"Docs/Sub/b.txt", "b.txt"},
       {"Docs", "Docs-2", "Docs/Sub", "Docs/a.txt", "Docsb", "Otra", "b.txt"}},
      {"borrar carpeta", Borrado{"DOCS"}, {"Docs-2", "Docsb", "Otra"}},
      {"borrar un archivo", Borrado{"Docs/a.txt"}, {"Docs", "Docs-2", "Docs/Sub", "Docs/Sub/b.txt", "Docsb", "Otra"}},
      {"ruta desconocida",
       Borrado{"Doc"},
       {"Docs", "Docs-2", "Docs/Sub", "Docs/Sub/b.txt", "Docs/a.txt", "Docsb", "Otra"}},
  };
  for (const auto& c : casos) {
    EstadoLocal e = base;
    aplicar_registro(e, c.r);
    EXPECT_EQ(claves(e), c.quedan) << c.que;
  }
  EstadoLocal e = base;
  aplicar_registro(e, Movido{"Docs", "Otra/Docs"});
  EXPECT_EQ(e.at("Otra/Docs/Sub/b.txt"), archivo("Otra/Docs/Sub/b.txt", "b"));
}

// Letters whose lower-case form has another byte length: the rest of the
// key must be cut at the right character, not at the old path's byte count.
TEST(AplicarRegistro, LetrasQueCambianDeLargoAlPasarAMinusculas) {
  struct Caso {
    const char* que;
    std::string clave, desde, hacia, esperada;
  };
  const Caso casos[] = {
      // Ⱥ (2 bytes) lower-cases to ⱥ (3 bytes).
      {"Ⱥ se alarga", "Ⱥzmir/Ağustos/a.txt", "ȺZMIR/AĞUSTOS", "Izmir", "Izmir/a.txt"},
      {"Ⱥ se alarga dos veces", "ȺȺ/x", "ⱥⱥ", "aa", "aa/x"},
      // Ɐ (3 bytes) lower-cases to ɐ (2 bytes).
      {"Ɐ se acorta", "STRAⱯE/c/d", "straɐe", "Calle", "Calle/c/d"},
      // İ stays as it is (names are matched as NTFS matches them).
      {"İ en la clave y en el origen", "İzmir/b", "İZMIR", "Esmirna", "Esmirna/b"},
  };
  for (const auto& c : casos) {
    EstadoLocal e = estado_de({archivo(c.clave, "1"), archivo("otro", "2")});
    aplicar_registro(e, Movido{c.desde, c.hacia});
    EXPECT_EQ(claves(e), (std::vector<std::string>{c.esperada, "otro"})) << c.que;
  }
  EstadoLocal e = estado_de({archivo("İzmir/a", "1"), archivo("İzmir", "2"), archivo("İzmira", "3")});
  aplicar_registro(e, Borrado{"i̇zmir"});  // i + combining dot: another name on NTFS
  EXPECT_EQ(claves(e), (std::vector<std::string>{"İzmir", "İzmir/a", "İzmira"}));
  aplicar_registro(e, Borrado{"İZMIR"});
  EXPECT_EQ(claves(e), std::vector<std::string>{"İzmira"});
}

TEST(AplicarRegistro, ElDestinoReemplazaLaEntradaQueYaEstaba) {
  EstadoLocal e = estado_de({archivo("a.txt", "nuevo"), archivo("b.txt", "viejo")});
  aplicar_registro(e, Movido{"a.txt", "b.txt"});
  EXPECT_EQ(claves(e), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(e.at("b.txt").id, "nuevo");
}

// Which paths a change leaves stale for a running pass: its own, those
// below it, on both sides of a move, in any case; never a sibling that only
// starts with the same letters.
TEST(AplicarRegistro, LoQueUnCambioToca) {
  struct Caso {
    RegistroCambio registro;
    const char* ruta;
    bool toca;
  };
  const Caso casos[] = {
      {Movido{"Docs", "Informes"}, "Docs", true},
      {Movido{"Docs", "Informes"}, "docs/a.txt", true},
      {Movido{"Docs", "Informes"}, "Informes/Sub/b.txt", true},
      {Movido{"Docs", "Informes"}, "Docs 2/a.txt", false},
      {Movido{"Docs", "Informes"}, "Doc", false},
      {Movido{"Docs/a.txt", "b.txt"}, "Docs", false},
      {Borrado{"Año/Ñu"}, "año/ñu/x", true},
      {Borrado{"Año/Ñu"}, "Año/Ñu.txt", false},
  };
  for (const auto& c : casos) EXPECT_EQ(toca(c.registro, c.ruta), c.toca) << c.ruta;
}

}  // namespace
}  // namespace tovix
