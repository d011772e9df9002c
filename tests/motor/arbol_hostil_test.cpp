// The service's tree read against a service that never ends it, and items
// whose paths Windows could not hold.
#include <gtest/gtest.h>

#include <algorithm>

#include "cliente/cliente.h"
#include "motor/vuelta.h"
#include "servicio/servicio.h"

namespace tovix {
namespace {

using dev::Accion;
using dev::Contenido;

TEST(ArbolHostil, UnArbolSinFinTerminaLaVueltaConUnaFallaClara) {
  const struct {
    const char* que;
    std::uint64_t hijas;
    LimitesArbol limites;
    const char* motivo;
  } casos[] = {
      {"a new folder at every level", 1, {}, "pasa de 256 niveles"},
      {"twenty new folders in every folder", 20, {256, 5000}, "pasa de 5000 elementos"},
      {"twenty new folders in every folder, bytes bounded first", 20, {256, 5000, 1 << 20}, "pasa de 1 MiB"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    dev::Servicio servicio;
    servicio.averiar("GET", "/v1/carpetas/", {Accion::carpeta_sin_fin(caso.hijas).siempre()});
    Cliente cliente = Cliente::nuevo(servicio.base(), servicio.token());
    auto arbol = leer_arbol(cliente, dev::Servicio::RAIZ, caso.limites);
    ASSERT_FALSE(arbol);
    EXPECT_EQ(arbol.error().tipo, TipoFalla::RespuestaIlegible) << arbol.error().texto();
    EXPECT_NE(arbol.error().detalle.find(caso.motivo), std::string::npos) << arbol.error().texto();
  }
}

// Few items, each with a path of thousands of characters: the bytes they
// hold end the read (one large listing of such files took gigabytes).
TEST(ArbolHostil, RutasLargasEnMasaTerminanLaVueltaAntesDeGastarLaMemoria) {
  dev::Servicio servicio;
  std::string padre = dev::Servicio::RAIZ;
  for (int i = 0; i < 100; ++i) padre = servicio.agregar_carpeta(padre, std::to_string(i % 10) + std::string(199, 'd'));
  for (int i = 0; i < 300; ++i)
    servicio.agregar_archivo(padre, std::to_string(i) + std::string(200, 'a'), Contenido::de_bytes("x"));
  Cliente cliente = Cliente::nuevo(servicio.base(), servicio.token());
  LimitesArbol limites;
  limites.bytes = 4 << 20;  // 300 paths of 20,000 bytes: about 6 MiB
  auto arbol = leer_arbol(cliente, dev::Servicio::RAIZ, limites);
  ASSERT_FALSE(arbol);
  EXPECT_EQ(arbol.error().texto(),
            "respuesta que no se entiende: el árbol del servicio pasa de 4 MiB (nombres y rutas incluidos)");
  limites.bytes = 8 << 20;
  EXPECT_TRUE(leer_arbol(cliente, dev::Servicio::RAIZ, limites));
}

// Windows holds names of up to 255 UTF-16 units and, below the sync folder,
// paths of about 32,000: anything longer is refused alone, with what lies
// below it, and the rest of the tree is read.
TEST(ArbolHostil, RutasDemasiadoLargasParaWindowsSeRechazanUnaPorUna) {
  std::string emoji_128;
  for (int i = 0; i < 128; ++i) emoji_128 += "\xF0\x9F\x93\x81";  // two UTF-16 units each
  std::string enie_255;
  for (int i = 0; i < 255; ++i) enie_255 += "\xC3\xB1";  // one unit, two bytes
  const struct {
    const char* que;
    std::string nombre;
    bool cabe;
  } casos[] = {
      {"255 ASCII characters", std::string(255, 'a'), true},
      {"256 ASCII characters", std::string(256, 'a'), false},
      {"255 two-byte characters", enie_255, true},
      {"128 characters outside the BMP", emoji_128, false},
  };
  dev::Servicio servicio;
  servicio.poner_archivo("normal.txt", Contenido::de_bytes("x"));
  for (const auto& caso : casos) servicio.agregar_archivo(dev::Servicio::RAIZ, caso.nombre, Contenido::de_bytes("x"));
  // 160 folders of 200 characters: 32,159 units down to the last one.
  std::string padre = dev::Servicio::RAIZ;
  std::string ruta_honda;
  for (int i = 0; i < 160; ++i) {
    const std::string nombre = std::to_string(i % 10) + std::string(199, 'd');
    padre = servicio.agregar_carpeta(padre, nombre);
    ruta_honda += (i ? "/" : "") + nombre;
  }
  servicio.agregar_archivo(padre, "debajo.txt", Contenido::de_bytes("x"));

  Cliente cliente = Cliente::nuevo(servicio.base(), servicio.token());
  std::vector<FallaPaso> rechazados;
  auto arbol = leer_arbol(cliente, dev::Servicio::RAIZ, {}, &rechazados);
  ASSERT_TRUE(arbol) << arbol.error().texto();
  auto esta = [&](const std::string& ruta) {
    return std::any_of(arbol->begin(), arbol->end(), [&](const Nodo& n) { return n.ruta == ruta; });
  };
  auto rechazado = [&](const std::string& ruta) {
    return std::any_of(rechazados.begin(), rechazados.end(), [&](const FallaPaso& f) {
      return f.ruta == ruta && f.texto == "la ruta es demasiado larga para Windows";
    });
  };
  EXPECT_TRUE(esta("normal.txt"));
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    EXPECT_EQ(esta(caso.nombre), caso.cabe);
    EXPECT_EQ(rechazado(caso.nombre), !caso.cabe);
  }
  // The deepest folder that fits is kept; the next one is refused, and
  // nothing below it is read.
  const std::string ultima = ruta_honda.substr(ruta_honda.rfind('/') + 1);
  const std::string penultima_ruta = ruta_honda.substr(0, ruta_honda.rfind('/'));
  EXPECT_TRUE(esta(penultima_ruta));
  EXPECT_TRUE(rechazado(ruta_honda));
  EXPECT_FALSE(esta(ruta_honda + "/debajo.txt"));
  EXPECT_EQ(rechazados.size(), 3u);
}

}  // namespace
}  // namespace tovix
