// The plan: which local steps and uploads follow from the service's tree,
// the state and the local listing.
#include <gtest/gtest.h>

#include "motor/vuelta.h"

namespace tovix {
namespace {

Nodo carpeta(std::string ruta, std::string id) { return {ruta, std::move(id), true, 0, ""}; }
Nodo archivo(std::string ruta, std::string id, std::string version = "v1", std::uint64_t tam = 10) {
  return {ruta, std::move(id), false, tam, std::move(version)};
}
EstadoLocal estado_de(std::initializer_list<Nodo> nodos) {
  EstadoLocal e;
  for (const auto& n : nodos) e[n.ruta] = n;
  return e;
}

// "C carpeta", "A archivo", "R ruta", "B ruta", "S ruta>carpeta"
std::vector<std::string> resumen(const std::vector<Accion>& plan) {
  std::vector<std::string> out;
  for (const auto& a : plan) {
    switch (a.tipo) {
      case TipoAccion::CrearCarpeta:
        out.push_back("C " + a.ruta);
        break;
      case TipoAccion::CrearArchivo:
        out.push_back("A " + a.ruta);
        break;
      case TipoAccion::Reponer:
        out.push_back("R " + a.ruta);
        break;
      case TipoAccion::Borrar:
        out.push_back("B " + a.ruta);
        break;
      case TipoAccion::Subir:
        out.push_back("S " + a.ruta + ">" + a.carpeta + ":" + std::to_string(a.tamano));
        break;
    }
  }
  return out;
}
using V = std::vector<std::string>;

TEST(Planear, SinEstadoCreaLoSuperficialPrimeroYCarpetasAntesQueArchivos) {
  const std::vector<Nodo> remotos{
      carpeta("b", "1"),        archivo("b/z.txt", "2"), carpeta("b/Sub", "3"), archivo("b/Sub/x", "4"),
      archivo("Raíz.txt", "5"), carpeta("A", "6"),       archivo("A/y", "7"),   archivo("a.txt", "8"),
  };
  auto plan = planear(remotos, {}, {}, "raiz");
  EXPECT_EQ(resumen(plan), (V{"C A", "C b", "A a.txt", "A Raíz.txt", "C b/Sub", "A A/y", "A b/z.txt", "A b/Sub/x"}));
  EXPECT_EQ(plan[0].nodo, carpeta("A", "6"));
  EXPECT_EQ(plan[4].nodo, carpeta("b/Sub", "3"));
}

TEST(Planear, ComparaSinMayusculasYReponeSoloPorVersionOId) {
  const EstadoLocal previo = estado_de(
      {carpeta("Docs", "d"), archivo("Docs/Mismo.txt", "1", "v1", 10), archivo("Docs/tamano.txt", "2", "v1", 10),
       archivo("Docs/version.txt", "3", "v1"), archivo("Docs/id.txt", "4", "v1"), archivo("ÁRBOL.txt", "5", "v1")});
  const std::vector<Nodo> remotos{
      carpeta("DOCS", "d"),                       // the same folder in another case: no step
      archivo("docs/mismo.TXT", "1", "v1", 10),   // same file in another case: no step
      archivo("DOCS/tamano.txt", "2", "v1", 99),  // only the size changed: no step
      archivo("Docs/version.txt", "3", "v2"),     // new version: replace
      archivo("Docs/id.txt", "44", "v1"),         // another file under that name: replace
      archivo("árbol.txt", "5", "v1"),            // non-ASCII letters match in lower case too
  };
  auto plan = planear(remotos, previo, {}, "raiz");
  EXPECT_EQ(resumen(plan), (V{"R Docs/id.txt", "R Docs/version.txt"}));
  EXPECT_EQ(plan[0].nodo, archivo("Docs/id.txt", "44", "v1"));
}

TEST(Planear, BorraLoQueFaltaEnElServicioDeLoMasHondoALoMenos) {
  const EstadoLocal previo =
      estado_de({carpeta("X", "x"), archivo("X/a", "1"), carpeta("X/Y", "y"), archivo("X/Y/b", "2"),
                 archivo("X/c", "3"), archivo("queda", "4"), archivo("Z", "5")});
  auto plan = planear({archivo("QUEDA", "4")}, previo, {}, "raiz");
  EXPECT_EQ(resumen(plan), (V{"B X/Y/b", "B X/Y", "B X/a", "B X/c", "B X", "B Z"}));
}

TEST(Planear, SubeSoloAcarpetasQueElServicioTiene) {
  const std::vector<Nodo> remotos{carpeta("Docs", "d"), carpeta("Docs/Sub", "s"), archivo("Docs/ya.txt", "1"),
                                  archivo("solo-archivo", "2")};
  const std::vector<ArchivoNuevo> nuevos{
      {"arriba.txt", 1},                                  // top level: the root folder
      {"docs/SUB/n.txt", 2},                              // a service folder, named in another case
      {"Docs/YA.TXT", 3},                                 // the service already has this path
      {"Local/n.txt", 4},                                 // a folder only this computer has
      {"Local/Más/n.txt", 5}, {"solo-archivo/n.txt", 6},  // its parent is a file on the service
      {"Docs/n.txt", 7},
  };
  auto plan = planear(remotos,
                      estado_de({carpeta("Docs", "d"), carpeta("Docs/Sub", "s"), archivo("Docs/ya.txt", "1"),
                                 archivo("solo-archivo", "2")}),
                      nuevos, "R0");
  EXPECT_EQ(resumen(plan), (V{"S arriba.txt>R0:1", "S docs/SUB/n.txt>s:2", "S Docs/n.txt>d:7"}));
}

TEST(Planear, LosGruposVanEnOrdenCrearBorrarSubir) {
  auto plan = planear({carpeta("n", "1"), archivo("v", "2", "v2")},
                      estado_de({archivo("viejo", "3"), archivo("v", "2", "v1")}), {{"s.txt", 1}}, "r");
  EXPECT_EQ(resumen(plan), (V{"C n", "R v", "B viejo", "S s.txt>r:1"}));
}

// Two service items whose paths differ only in case can only be one item on
// disk: the later one, the one every lookup of the plan uses, is brought;
// the contents of colliding folders meet in it.
TEST(Planear, ColisionDeMayusculasEnElServicio) {
  const std::vector<Nodo> remotos{carpeta("Fotos", "f1"),          carpeta("fotos", "f2"),
                                  archivo("Fotos/a.jpg", "1"),     archivo("fotos/b.jpg", "2"),
                                  archivo("nota.txt", "n1", "v1"), archivo("NOTA.TXT", "n2", "v9")};
  auto plan = planear(remotos, {}, {{"FOTOS/c.jpg", 1}}, "r");
  EXPECT_EQ(resumen(plan), (V{"C fotos", "A NOTA.TXT", "A Fotos/a.jpg", "A fotos/b.jpg", "S FOTOS/c.jpg>f2:1"}));
  // With those in the state nothing more happens: no file replaced on every pass.
  EstadoLocal hecho;
  for (const auto& a : plan)
    if (a.tipo != TipoAccion::Subir) hecho[a.ruta] = a.nodo;
  EXPECT_EQ(resumen(planear(remotos, hecho, {}, "r")), V{});
  // A state that still holds the other folder takes the one brought, in one
  // step that keeps the local folder as it is: both name the same item.
  EXPECT_EQ(resumen(planear(remotos,
                            estado_de({carpeta("Fotos", "f1"), archivo("nota.txt", "n2", "v9"),
                                       archivo("Fotos/a.jpg", "1"), archivo("fotos/b.jpg", "2")}),
                            {}, "r")),
            V{"C fotos"});
}

// An item that became the other kind on the service cannot stay matched with
// its entry: the old one (and what is below it) is deleted, then the new one
// is created, so the pass converges instead of failing every time.
TEST(Planear, CambioDeClaseBorraAntesDeCrear) {
  {
    auto plan = planear({carpeta("x", "nuevo"), archivo("x/y", "2"), archivo("otro", "3")},
                        estado_de({archivo("X", "viejo"), archivo("otro", "3"), archivo("suelto", "4")}), {}, "r");
    EXPECT_EQ(resumen(plan), (V{"B X", "C x", "A x/y", "B suelto"}));
  }
  {
    auto plan = planear({archivo("d", "nuevo")},
                        estado_de({carpeta("d", "1"), archivo("d/a", "2"), carpeta("d/e", "3"), archivo("d/e/f", "4")}),
                        {{"d/e/local.txt", 1}}, "r");
    EXPECT_EQ(resumen(plan), (V{"B d/e/f", "B d/a", "B d/e", "B d", "A d"}));
  }
  {
    // The service holds both kinds under one lower-case path: no change of
    // kind, the planner's matching applies.
    auto plan = planear({carpeta("k", "1"), archivo("K", "2")}, estado_de({carpeta("k", "1")}), {}, "r");
    EXPECT_EQ(resumen(plan), (V{"R K"}));
  }
}

// The state keys a step replaces under another spelling, which the pass
// drops once the step has entered its own key (left behind, one would win
// the next lookup). A state written on a case-sensitive disk may hold
// several spellings of one path.
TEST(Planear, DiceQueClavesDelEstadoReemplazaCadaPaso) {
  struct Caso {
    const char* nombre;
    std::vector<Nodo> remotos;
    EstadoLocal previo;
    V pasos;
    std::vector<OtraGrafia> otras;
  };
  const Caso casos[] = {
      {"otro archivo, otra grafía",
       {archivo("NOTA.txt", "nuevo", "v2")},
       estado_de({archivo("nota.txt", "viejo")}),
       {"R NOTA.txt"},
       {{"NOTA.txt", "nota.txt"}}},
      {"fuera de ASCII",
       {archivo("ñandú", "nuevo", "v2")},
       estado_de({archivo("Ñandú", "viejo")}),
       {"R ñandú"},
       {{"ñandú", "Ñandú"}}},
      {"varias grafías en el estado",
       {archivo("Nota.txt", "nuevo", "v2")},
       estado_de({archivo("NOTA.txt", "a"), archivo("nota.txt", "b"), archivo("otra.txt", "c")}),
       {"R Nota.txt", "B otra.txt"},
       {{"Nota.txt", "nota.txt"}, {"Nota.txt", "NOTA.txt"}}},
      {"la misma grafía", {archivo("nota.txt", "1", "v2")}, estado_de({archivo("nota.txt", "1")}), {"R nota.txt"}, {}},
      {"nada que hacer", {archivo("NOTA.txt", "1")}, estado_de({archivo("nota.txt", "1")}), {}, {}},
      {"cambio de clase", {carpeta("x", "2")}, estado_de({archivo("X", "1")}), {"B X", "C x"}, {{"x", "X"}}},
      // The service replaced the folder at that path: the step makes it when
      // it is gone from the disk, and enters the new id.
      {"otra carpeta en la ruta",
       {carpeta("DOCS", "d2")},
       estado_de({carpeta("Docs", "d")}),
       {"C DOCS"},
       {{"DOCS", "Docs"}}},
      {"la misma carpeta en otra grafía", {carpeta("DOCS", "d")}, estado_de({carpeta("Docs", "d")}), {}, {}},
      {"nueva", {archivo("a", "1")}, estado_de({archivo("b", "2")}), {"A a", "B b"}, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::vector<OtraGrafia> otras;
    const auto plan = planear(c.remotos, c.previo, {}, "r", &otras);
    EXPECT_EQ(resumen(plan), c.pasos);
    EXPECT_EQ(otras, c.otras);
  }
}

}  // namespace
}  // namespace tovix
