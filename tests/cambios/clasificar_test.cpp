// The pure decisions of Explorer change handling: paths, lookup,
// classification and the service calls of each action.
#include <gtest/gtest.h>

#include <vector>

#include "cambios/cambios.h"
#include "cambios/grabador.h"

namespace tovix {
namespace {

Nodo carpeta(std::string ruta, std::string id) { return {std::move(ruta), std::move(id), true, 0, ""}; }
Nodo archivo(std::string ruta, std::string id) { return {std::move(ruta), std::move(id), false, 10, "v1"}; }

EstadoLocal estado_de(std::vector<Nodo> nodos) {
  EstadoLocal e;
  for (auto& n : nodos) e[n.ruta] = n;
  return e;
}

TEST(RutaRelativa, NormalizaYComparaSinCasoAscii) {
  const std::string carpeta = "C:\\Users\\Ana\\Tovix";
  const std::pair<std::string, std::optional<std::string>> casos[] = {
      {"\\Users\\Ana\\Tovix\\Docs\\a.txt", "Docs/a.txt"},
      {"C:\\Users\\Ana\\Tovix\\Docs\\a.txt", "Docs/a.txt"},
      {"\\USERS\\ana\\tovix\\Docs\\A.txt", "Docs/A.txt"},  // the path keeps its own case
      {"\\Users\\Ana\\Tovix", ""},
      {"\\Users\\Ana\\Tovix\\", ""},
      {"D:/Users/Ana/Tovix/x//", "x"},
      {"\\Users\\Ana\\TovixOtra\\a.txt", std::nullopt},
      {"\\Users\\Ana\\Tovi", std::nullopt},
      {"\\Users\\Ana\\Desktop\\a.txt", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [ruta, esperada] : casos) EXPECT_EQ(ruta_relativa(carpeta, ruta), esperada) << ruta;

  // Only A-Z are compared without case.
  EXPECT_EQ(ruta_relativa("/home/\u00c1rbol", "/home/\u00e1rbol/x"), std::nullopt);
  EXPECT_EQ(ruta_relativa("/home/\u00c1rbol/", "/home/\u00c1rbol/x"), "x");
}

TEST(BuscarNodo, PrimeroEnOrdenDeClaveConMinusculasCompletas) {
  auto e = estado_de({archivo("Docs/INFORME.pdf", "f1"), archivo("docs/informe.pdf", "f2"), carpeta("\u00c1rbol", "c1"),
                      archivo("\u0130zmir.txt", "f3")});
  const std::pair<std::string, const char*> casos[] = {
      {"DOCS/informe.PDF", "f1"},    // "D" sorts before "d"
      {"\u00e1RBOL", "c1"},          // full Unicode lower-casing, not ASCII only
      {"\u0130ZMIR.TXT", "f3"},      // İ is kept as it is (NTFS matches names so)
      {"i\u0307zmir.txt", nullptr},  // i + combining dot: another name there
      {"Docs", nullptr},
      {"Docs/informe.pd", nullptr},
  };
  for (const auto& [ruta, id] : casos) {
    const Nodo* n = buscar_nodo(e, ruta);
    if (id)
      EXPECT_TRUE(n && n->id == id) << ruta;
    else
      EXPECT_EQ(n, nullptr) << ruta;
  }
}

TEST(Clasificar, CadaReglaDeLaTabla) {
  const auto e = estado_de({
      carpeta("Docs", "cD"), archivo("Docs/a.txt", "fA"), carpeta("Docs/Sub", "cS"), carpeta("Fotos", "cF"),
      archivo("b.txt", "fB"), archivo("Nota", "fN"),  // a file, not a folder
  });
  const std::string raiz = "RAIZ";
  struct Caso {
    std::string origen;
    std::optional<std::string> destino;
    AccionCambio esperada;
  };
  const Caso casos[] = {
      // 1: unknown item.
      {"Docs/nuevo.txt", "Docs/otro.txt", accion::Nada{}},
      {"Docs/nuevo.txt", std::nullopt, accion::Nada{}},
      // 2: leaves the sync folder.
      {"Docs/a.txt", std::nullopt, accion::Papelera{"fA", false}},
      {"docs", std::nullopt, accion::Papelera{"cD", true}},
      // 3: same parent (ASCII case aside), same name.
      {"Docs/a.txt", "Docs/a.txt", accion::Nada{}},
      {"Docs/a.txt", "DOCS/a.txt", accion::Nada{}},
      // 4: same parent, new name; a change of case alone counts.
      {"Docs/a.txt", "Docs/b.txt", accion::Renombrar{"fA", false, "b.txt"}},
      {"Docs/a.txt", "docs/A.txt", accion::Renombrar{"fA", false, "A.txt"}},
      {"Docs", "Documentos", accion::Renombrar{"cD", true, "Documentos"}},
      {"b.txt", "c.txt", accion::Renombrar{"fB", false, "c.txt"}},
      // Parents differing beyond ASCII case are different parents.
      {"Docs/a.txt", "D\u00f3cs/a.txt", accion::NoSePuedeMover{}},
      // 5: to the top of the sync folder.
      {"Docs/a.txt", "a.txt", accion::Mover{"fA", false, "RAIZ", std::nullopt}},
      {"Docs/a.txt", "z.txt", accion::Mover{"fA", false, "RAIZ", "z.txt"}},
      {"Docs/Sub", "Sub", accion::Mover{"cS", true, "RAIZ", std::nullopt}},
      // 6: into a known folder (found in lower case).
      {"Docs/a.txt", "Fotos/a.txt", accion::Mover{"fA", false, "cF", std::nullopt}},
      {"Docs/a.txt", "fotos/A.txt", accion::Mover{"fA", false, "cF", "A.txt"}},
      {"b.txt", "Docs/Sub/b.txt", accion::Mover{"fB", false, "cS", std::nullopt}},
      // 7: the destination folder is unknown, or a file.
      {"Docs/a.txt", "Nueva/a.txt", accion::NoSePuedeMover{}},
      {"b.txt", "Nota/b.txt", accion::NoSePuedeMover{}},
  };
  for (const auto& c : casos) {
    auto obtenida = clasificar(e, c.origen, c.destino, raiz);
    EXPECT_EQ(obtenida, c.esperada) << c.origen << " -> " << c.destino.value_or("(fuera)") << ": "
                                    << texto_accion(obtenida);
  }
}

TEST(Ejecutar, LlamadasYResultadoDeCadaAccion) {
  const Falla no_hay = Falla::api("noExiste", 404);
  const Falla prohibido = Falla::api("permiso", 403);
  const Falla red = Falla::sin_internet("x");
  struct Caso {
    AccionCambio accion;
    std::optional<Falla> f_renombrar, f_papelera, f_mover;
    std::vector<std::string> llamadas;
    std::optional<Falla> resultado;
  };
  const Caso casos[] = {
      {accion::Nada{}, {}, {}, {}, {}, {}},
      {accion::NoSePuedeMover{}, {}, {}, {}, {}, Falla::api("mover", 400)},
      {accion::Renombrar{"f1", false, "b.txt"}, {}, {}, {}, {"renombrar archivo f1 b.txt"}, {}},
      {accion::Renombrar{"c1", true, "B"}, prohibido, {}, {}, {"renombrar carpeta c1 B"}, prohibido},
      // Already gone from the service counts as done, only for the trash.
      {accion::Renombrar{"f1", false, "b"}, no_hay, {}, {}, {"renombrar archivo f1 b"}, no_hay},
      {accion::Papelera{"f1", false}, {}, {}, {}, {"papelera archivo f1"}, {}},
      {accion::Papelera{"c1", true}, {}, no_hay, {}, {"papelera carpeta c1"}, {}},
      {accion::Papelera{"f1", false},
       {},
       Falla::api("noExiste", 410),
       {},
       {"papelera archivo f1"},
       Falla::api("noExiste", 410)},
      {accion::Papelera{"f1", false}, {}, red, {}, {"papelera archivo f1"}, red},
      {accion::Mover{"f1", false, "c2", std::nullopt}, {}, {}, {}, {"mover archivo f1 c2"}, {}},
      {accion::Mover{"f1", false, "c2", "n.txt"},
       {},
       {},
       {},
       {"mover archivo f1 c2", "renombrar archivo f1 n.txt"},
       {}},
      {accion::Mover{"c1", true, "c2", "N"}, {}, {}, prohibido, {"mover carpeta c1 c2"}, prohibido},
      {accion::Mover{"f1", false, "c2", "n.txt"},
       red,
       {},
       {},
       {"mover archivo f1 c2", "renombrar archivo f1 n.txt"},
       red},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(texto_accion(c.accion));
    prueba::CambiosGrabador api;
    api.falla_renombrar = c.f_renombrar;
    api.falla_papelera = c.f_papelera;
    api.falla_mover = c.f_mover;
    auto r = ejecutar(api, c.accion);
    EXPECT_EQ(api.llamadas, c.llamadas);
    if (c.resultado) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.resultado);
    } else {
      EXPECT_TRUE(r);
    }
  }
}

TEST(Ejecutar, AvisoSegunLaFalla) {
  const std::pair<Falla, AvisoCambio> casos[] = {
      {Falla::api("mover", 400), AvisoCambio::CarpetaNoLista},
      {Falla::api("mover", 403), AvisoCambio::CarpetaNoLista},  // the code wins over the status
      {Falla::api("permiso", 403), AvisoCambio::SinPermiso},
      {Falla::api("Mover", 400), AvisoCambio::NoGuardado},
      {Falla::api("servidor", 500), AvisoCambio::NoGuardado},
      {Falla::sin_internet("sin sesión"), AvisoCambio::NoGuardado},
      {Falla::tiempo_agotado("x"), AvisoCambio::NoGuardado},
      {Falla::disco("x"), AvisoCambio::NoGuardado},
  };
  for (const auto& [f, aviso] : casos) EXPECT_EQ(aviso_de_falla(f), aviso) << f.texto();
}

TEST(Ejecutar, TextoDeLaAccionNombraCadaCampo) {
  EXPECT_EQ(texto_accion(accion::Renombrar{"f1", false, "Informe \"final\".pdf"}),
            R"(Renombrar { id: "f1", es_carpeta: false, nombre: "Informe \"final\".pdf" })");
  EXPECT_EQ(texto_accion(accion::Mover{"c1", true, "c2", std::nullopt}),
            R"(Mover { id: "c1", es_carpeta: true, destino_id: "c2", nombre: null })");
  EXPECT_EQ(texto_accion(accion::Mover{"f1", false, "c2", "a\u00f1o.txt"}),
            "Mover { id: \"f1\", es_carpeta: false, destino_id: \"c2\", nombre: \"a\u00f1o.txt\" }");
  EXPECT_EQ(texto_accion(accion::Papelera{"f1", false}), R"(Papelera { id: "f1", es_carpeta: false })");
  EXPECT_EQ(texto_accion(accion::Nada{}), "Nada");
  EXPECT_EQ(texto_accion(accion::NoSePuedeMover{}), "NoSePuedeMover");
}

}  // namespace
}  // namespace tovix
