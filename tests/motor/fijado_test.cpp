#include "motor/fijado.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tovix {
namespace {

using F = Fijado;

TEST(Fijado, ElEstadoPropioGanaYSinEstadoSeHereda) {
  struct Caso {
    F propio, carpeta, esperado;
  };
  const Caso casos[] = {
      {F::Fijado, F::Liberado, F::Fijado},    {F::Liberado, F::Fijado, F::Liberado},
      {F::Excluido, F::Fijado, F::Excluido},  {F::SinEspecificar, F::Fijado, F::Fijado},
      {F::Heredar, F::Liberado, F::Liberado}, {F::SinEspecificar, F::SinEspecificar, F::SinEspecificar},
  };
  for (const auto& c : casos)
    EXPECT_EQ(fijado_efectivo(c.propio, c.carpeta), c.esperado) << int(c.propio) << " under " << int(c.carpeta);
  EXPECT_EQ(fijado_de(1), F::Fijado);
  EXPECT_EQ(fijado_de(4), F::Heredar);
  EXPECT_EQ(fijado_de(5), F::SinEspecificar);  // unknown numbers ask for nothing
}

TEST(Fijado, CadaEstadoPideLoQueCorresponde) {
  struct Caso {
    F efectivo;
    bool carpeta, con_contenido, en_sync;
    AccionFijado esperada;
  };
  const Caso casos[] = {
      {F::Fijado, false, false, true, AccionFijado::Hidratar},
      {F::Fijado, false, false, false, AccionFijado::Hidratar},
      {F::Fijado, false, true, true, AccionFijado::Nada},  // already here
      {F::Liberado, false, true, true, AccionFijado::Deshidratar},
      // Changes not yet uploaded keep their bytes: freeing them would lose them.
      {F::Liberado, false, true, false, AccionFijado::Nada},
      {F::Liberado, false, false, true, AccionFijado::Nada},  // already online only
      {F::SinEspecificar, false, false, true, AccionFijado::Nada},
      {F::SinEspecificar, false, true, true, AccionFijado::Nada},
      {F::Excluido, false, false, true, AccionFijado::Nada},
      {F::Fijado, true, false, true, AccionFijado::Nada},  // folders: their files are walked
      {F::Liberado, true, true, true, AccionFijado::Nada},
  };
  for (const auto& c : casos) {
    EstadoMarcador m;
    m.carpeta = c.carpeta;
    m.con_contenido = c.con_contenido;
    m.en_sync = c.en_sync;
    EXPECT_EQ(accion_fijado(c.efectivo, m), c.esperada)
        << int(c.efectivo) << " carpeta " << c.carpeta << " contenido " << c.con_contenido << " sync " << c.en_sync;
  }
}

// A sync folder in memory: folders, placeholders and plain files.
class Mundo final : public MundoFijados {
 public:
  struct Item {
    bool carpeta = false;
    bool marcador = true;
    F propio = F::SinEspecificar;
    bool con_contenido = false;
    bool en_sync = true;
  };
  std::map<std::string, Item> items;  // "" need not be there
  std::set<std::string> ilegibles;    // folders whose listing fails
  std::set<std::string> fallan;       // files whose hydration or dehydration fails
  std::vector<std::string> hechos;

  Resultado<std::vector<Hijo>> hijos(const std::string& carpeta) override {
    if (ilegibles.contains(carpeta)) return fallar(Falla::disco("acceso denegado"));
    std::vector<Hijo> out;
    for (const auto& [ruta, item] : items) {
      const auto barra = ruta.rfind('/');
      const std::string padre = barra == std::string::npos ? "" : ruta.substr(0, barra);
      if (padre == carpeta && !ruta.empty())
        out.push_back({barra == std::string::npos ? ruta : ruta.substr(barra + 1), item.carpeta});
    }
    return out;
  }
  std::optional<EstadoMarcador> marcador(const std::string& ruta) override {
    auto it = items.find(ruta);
    if (it == items.end() || !it->second.marcador) return std::nullopt;
    return EstadoMarcador{it->second.carpeta, it->second.propio, it->second.con_contenido, it->second.en_sync};
  }
  Hecho hidratar(const std::string& ruta) override {
    hechos.push_back("hidratar " + ruta);
    if (fallan.contains(ruta)) return fallar(Falla::sin_internet("sin red"));
    items[ruta].con_contenido = true;
    return {};
  }
  Hecho deshidratar(const std::string& ruta) override {
    hechos.push_back("deshidratar " + ruta);
    if (fallan.contains(ruta)) return fallar(Falla::disco("en uso"));
    items[ruta].con_contenido = false;
    return {};
  }
};

TEST(Fijado, ElBarridoSigueLaHerenciaYSeDetieneSoloEnLoQueFalla) {
  using I = Mundo::Item;
  Mundo m;
  m.items = {
      // A pinned folder: its files, old and new (never pinned themselves), come down.
      {"Fotos", I{true, true, F::Fijado}},
      {"Fotos/a.jpg", I{false, true, F::Fijado, false}},
      {"Fotos/nueva.jpg", I{false, true, F::SinEspecificar, false}},
      {"Fotos/ya.jpg", I{false, true, F::SinEspecificar, true}},
      {"Fotos/mia.jpg", I{false, false, F::SinEspecificar, true}},  // the user's own, not uploaded
      // ...unless one says otherwise.
      {"Fotos/Viejas", I{true, true, F::Liberado}},
      {"Fotos/Viejas/b.jpg", I{false, true, F::Heredar, true, true}},
      {"Fotos/Viejas/editada.jpg", I{false, true, F::Heredar, true, false}},  // changed, not uploaded
      {"Fotos/Viejas/falla.jpg", I{false, true, F::Heredar, true, true}},
      // A plain folder of the user's inside the pinned one inherits too.
      {"Fotos/Nueva carpeta", I{true, false}},
      {"Fotos/Nueva carpeta/c.jpg", I{false, true, F::SinEspecificar, false}},
      // Outside: nothing asked, nothing done.
      {"Otros", I{true, true}},
      {"Otros/d.txt", I{false, true, F::SinEspecificar, false}},
      {"Otros/e.txt", I{false, true, F::Fijado, false}},
      {"Bloqueada", I{true, true, F::Fijado}},
      {"Bloqueada/f.txt", I{false, true, F::SinEspecificar, false}},
  };
  m.ilegibles = {"Bloqueada"};
  m.fallan = {"Fotos/Viejas/falla.jpg"};
  ResumenFijados r = aplicar_fijados(m);
  EXPECT_EQ(std::set<std::string>(m.hechos.begin(), m.hechos.end()),
            (std::set<std::string>{"hidratar Fotos/a.jpg", "hidratar Fotos/nueva.jpg",
                                   "hidratar Fotos/Nueva carpeta/c.jpg", "deshidratar Fotos/Viejas/b.jpg",
                                   "deshidratar Fotos/Viejas/falla.jpg", "hidratar Otros/e.txt"}));
  EXPECT_EQ(r.hidratados, 4u);
  EXPECT_EQ(r.deshidratados, 1u);
  std::set<std::string> anotadas;
  for (const auto& a : r.actividad) anotadas.insert(std::string(codigo_de(a.accion)) + " " + a.ruta);
  EXPECT_EQ(anotadas,
            (std::set<std::string>{"fijado Fotos/a.jpg", "fijado Fotos/nueva.jpg", "fijado Fotos/Nueva carpeta/c.jpg",
                                   "liberado Fotos/Viejas/b.jpg", "fijado Otros/e.txt"}));
  ASSERT_EQ(r.fallas.size(), 2u);
  EXPECT_EQ(r.fallas[0].first, "Bloqueada");
  EXPECT_EQ(r.fallas[1].first, "Fotos/Viejas/falla.jpg");

  // The next sweep finds nothing left to do but the failed file.
  m.hechos.clear();
  m.fallan.clear();
  m.ilegibles.clear();
  aplicar_fijados(m);
  EXPECT_EQ(m.hechos, (std::vector<std::string>{"hidratar Bloqueada/f.txt", "deshidratar Fotos/Viejas/falla.jpg"}));
}

TEST(Fijado, UnaRaizFijadaLoTraeTodo) {
  Mundo m;
  m.items = {{"", Mundo::Item{true, true, F::Fijado}}, {"a.txt", Mundo::Item{}}, {"b.txt", Mundo::Item{}}};
  EXPECT_EQ(aplicar_fijados(m).hidratados, 2u);
}

}  // namespace
}  // namespace tovix
