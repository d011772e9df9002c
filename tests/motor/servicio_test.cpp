// Whole passes against the development service over loopback, through the
// real client: placeholders, uploads whole and in parts, adoption of the
// uploaded files, a confirmation whose answer was lost. Retries, the
// plan-full refusal and an ended session are decided and tested in the
// upload list, the pass and the loop.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "apoyo/motor_falso.h"
#include "apoyo/temporal.h"
#include "cliente/cliente.h"
#include "motor/lado_archivos.h"
#include "motor/vuelta.h"
#include "servicio/servicio.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using dev::Accion;
using dev::Contenido;

struct Banco {
  explicit Banco(dev::Opciones o = {}) : servicio(std::move(o)) {
    fs::create_directory(raiz);
    servicio.crear_carpetas("Informes/2026");
    servicio.poner_archivo("Informes/año.pdf", Contenido::de_bytes("%PDF-1.7 algo"), "application/pdf");
    servicio.poner_archivo("Léeme.txt", Contenido::de_bytes("hola"), "text/plain");
  }
  Resultado<ResumenVuelta> pasar(bool subir = true) {
    Cliente cliente = Cliente::nuevo(servicio.base(), token);
    LadoArchivos lado(raiz, conocidos_de(estado), t / "subidas", marcas);
    auto r = vuelta(cliente, lado, estado, dev::Servicio::RAIZ, subir, reloj.reloj());
    if (r) estado = r->nuevo_estado;
    return r;
  }
  dev::Servicio servicio;
  std::string token = servicio.token();
  prueba::CarpetaTemporal t;
  fs::path raiz = t / "Tovix";
  std::shared_ptr<Marcas> marcas = std::make_shared<Marcas>();
  prueba::RelojFalso reloj;
  EstadoLocal estado;
};

std::string bytes_de(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

TEST(ServicioDesarrollo, TraeElArbolSubeLoNuevoYLuegoLoAdopta) {
  dev::Opciones o;
  o.umbral_partes = 4096;
  o.tamano_parte = 4096;
  Banco b(o);
  auto r1 = b.pasar();
  ASSERT_TRUE(r1) << r1.error().texto();
  EXPECT_TRUE(r1->fallas.empty());
  std::vector<std::string> claves;
  for (auto& [k, n] : b.estado) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"Informes", "Informes/2026", "Informes/año.pdf", "Léeme.txt"}));
  EXPECT_EQ(fs::file_size(b.raiz / "Informes" / "año.pdf"), 13u);
  EXPECT_EQ(b.marcas->ver("Léeme.txt")->id, b.servicio.buscar("Léeme.txt")->id);

  const std::string chico = "a;b\n1;2\n", grande = bytes_de(10000);
  prueba::escribir(b.raiz / "Informes" / "2026" / "nuevo.csv", chico);
  prueba::escribir(b.raiz / "grande.bin", grande);
  auto r2 = b.pasar();
  ASSERT_TRUE(r2);
  EXPECT_TRUE(r2->fallas.empty()) << r2->fallas[0].texto;
  EXPECT_EQ(r2->hechos, 2u);
  auto csv = b.servicio.buscar("Informes/2026/nuevo.csv");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->tipo, "text/csv");
  EXPECT_EQ(b.servicio.contenido(csv->id)->bytes(), chico);
  auto gr = b.servicio.buscar("grande.bin");
  ASSERT_TRUE(gr);
  EXPECT_EQ(b.servicio.contenido(gr->id)->huella(), dev::sha256_hex(grande));
  EXPECT_EQ(b.servicio.pedidos("PUT", "/almacen/subidas/").size(), 4u);  // one whole file, three parts
  EXPECT_TRUE(fs::is_empty(b.t / "subidas"));
  EXPECT_EQ(b.estado.size(), 4u);  // uploads do not enter the state

  // The service now lists both: the local files become their placeholders.
  b.servicio.borrar_pedidos();
  auto r3 = b.pasar();
  ASSERT_TRUE(r3);
  EXPECT_TRUE(r3->fallas.empty()) << r3->fallas[0].texto;
  EXPECT_FALSE(r3->subidas_intentadas);
  EXPECT_EQ(b.estado.at("grande.bin").id, gr->id);
  EXPECT_EQ(b.estado.at("Informes/2026/nuevo.csv").id, csv->id);
  EXPECT_EQ(prueba::leer(b.raiz / "grande.bin"), grande);
  EXPECT_TRUE(b.servicio.pedidos("POST", "/v1/subidas").empty());

  auto r4 = b.pasar();
  ASSERT_TRUE(r4);
  EXPECT_EQ(r4->hechos, 0u);
  EXPECT_TRUE(r4->fallas.empty());
}

// The service confirmed an upload but its answer was lost: the file is on
// the service, and no proof of it was kept when the confirmation was sent.
// The next pass takes the local file as the service's item only when the
// service's bytes are the file's; otherwise the file is the user's and is
// kept as a conflict copy, as before.
TEST(ServicioDesarrollo, UnaConfirmacionSinRespuestaNoDuplicaElArchivo) {
  enum class Luego { Nada, OtroContenidoEnElServicio, EditadoAqui };
  struct Caso {
    const char* que;
    std::size_t tamano;
    Luego luego;
    const char* nombre = "nota.bin";
  };
  const Caso casos[] = {
      {"whole", 100, Luego::Nada},
      {"whole, a name with capitals", 100, Luego::Nada, "Nota.bin"},
      {"in parts", 10000, Luego::Nada},
      {"the service's file replaced by other bytes of the same size", 100, Luego::OtroContenidoEnElServicio},
      {"in parts, the service's file replaced", 10000, Luego::OtroContenidoEnElServicio},
      {"the local file edited since", 100, Luego::EditadoAqui},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    const std::string nombre = c.nombre;
    dev::Opciones o;
    o.umbral_partes = 4096;
    o.tamano_parte = 4096;
    Banco b(o);
    ASSERT_TRUE(b.pasar());
    const std::string mio = bytes_de(c.tamano);
    prueba::escribir(b.raiz / nombre, mio);
    b.servicio.averiar(dev::Averia{"POST", "/v1/subidas/[^/]+/confirmar", true, {Accion::cortar_despues()}});
    auto r1 = b.pasar();
    ASSERT_TRUE(r1) << r1.error().texto();
    ASSERT_EQ(r1->fallas.size(), 1u);  // the answer was lost
    ASSERT_TRUE(b.servicio.buscar(nombre));
    ASSERT_EQ(b.servicio.contenido(b.servicio.buscar(nombre)->id)->bytes(), mio);

    std::string local = mio, en_servicio = mio;
    if (c.luego == Luego::OtroContenidoEnElServicio) {
      en_servicio = std::string(c.tamano, 'x');
      ASSERT_TRUE(b.servicio.cambiar_contenido(b.servicio.buscar(nombre)->id, Contenido::de_bytes(en_servicio)));
    } else if (c.luego == Luego::EditadoAqui) {
      local = std::string(c.tamano, 'y');
      const auto antes = fs::last_write_time(b.raiz / nombre);
      prueba::escribir(b.raiz / nombre, local);
      fs::last_write_time(b.raiz / nombre, antes + std::chrono::seconds(5));
    }
    b.servicio.borrar_pedidos();
    for (int i = 0; i < 2; ++i) {
      auto r = b.pasar();
      ASSERT_TRUE(r) << r.error().texto();
      EXPECT_TRUE(r->fallas.empty()) << r->fallas[0].texto;
    }
    std::size_t creaciones = 0;
    for (const auto& p : b.servicio.pedidos("POST", "/v1/subidas")) creaciones += p.ruta == "/v1/subidas";
    std::map<std::string, std::string> disco, servicio;
    for (auto& e : fs::directory_iterator(b.raiz))
      if (e.is_regular_file()) disco[e.path().filename().string()] = prueba::leer(e.path());
    for (const auto& h : b.servicio.hijos(dev::Servicio::RAIZ))
      if (!h.es_carpeta) servicio[h.nombre] = b.servicio.contenido(h.id)->bytes();
    servicio.erase("Léeme.txt");
    disco.erase("Léeme.txt");
    if (c.luego == Luego::Nada) {
      // Taken as the service's own: no second upload, no copy.
      EXPECT_EQ(creaciones, 0u);
      EXPECT_EQ(disco, (std::map<std::string, std::string>{{nombre, mio}}));
      EXPECT_EQ(servicio, disco);
      EXPECT_EQ(b.estado.at(nombre).id, b.servicio.buscar(nombre)->id);
    } else {
      // The local bytes kept as a conflict copy and uploaded; the service's
      // file stays the service's.
      EXPECT_EQ(creaciones, 1u);
      ASSERT_EQ(disco.size(), 2u);
      std::string copia;
      for (const auto& [n, bytes] : disco)
        if (n != nombre) copia = n;
      EXPECT_TRUE(copia.starts_with(fs::path(nombre).stem().string() + " (conflicto ")) << copia;
      EXPECT_EQ(disco[copia], local);
      EXPECT_EQ(fs::file_size(b.raiz / nombre), c.tamano);
      EXPECT_EQ(servicio, (std::map<std::string, std::string>{{nombre, en_servicio}, {copia, local}}));
    }
  }
}

// A lost confirmation whose comparison download then fails holds back that
// one file, with what failed as its reason; the rest of the pass goes on
// (the service's new files come down, new local files go up), and a later
// pass settles it.
TEST(ServicioDesarrollo, UnaComparacionQueFallaSoloDetieneEseArchivo) {
  Banco b;
  ASSERT_TRUE(b.pasar());
  const std::string mio = bytes_de(100);
  prueba::escribir(b.raiz / "nota.bin", mio);
  b.servicio.averiar(dev::Averia{"POST", "/v1/subidas/[^/]+/confirmar", true, {Accion::cortar_despues()}});
  ASSERT_TRUE(b.pasar());

  const auto averia = b.servicio.averiar("GET", "/almacen/archivos/", {Accion::error(503, "x").siempre()});
  b.servicio.poner_archivo("otro.txt", Contenido::de_bytes("del servicio"), "text/plain");
  prueba::escribir(b.raiz / "nuevo.txt", "de aquí");
  for (int i = 0; i < 2; ++i) {
    auto r = b.pasar();
    ASSERT_TRUE(r) << r.error().texto();
    ASSERT_EQ(r->fallas.size(), 1u);
    EXPECT_EQ(r->fallas[0].ruta, "nota.bin");
    EXPECT_NE(r->fallas[0].texto.find("503"), std::string::npos) << r->fallas[0].texto;
    EXPECT_EQ(r->fallas[0].texto.find("la API"), std::string::npos) << r->fallas[0].texto;
  }
  EXPECT_TRUE(b.estado.contains("otro.txt"));
  EXPECT_TRUE(b.servicio.buscar("nuevo.txt"));
  EXPECT_FALSE(b.estado.contains("nota.bin"));
  EXPECT_EQ(prueba::leer(b.raiz / "nota.bin"), mio);

  b.servicio.quitar_averia(averia);
  b.servicio.borrar_pedidos();
  auto r = b.pasar();
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_TRUE(r->fallas.empty()) << r->fallas[0].texto;
  std::size_t entradas = 0;
  for (auto& e : fs::directory_iterator(b.raiz)) entradas += e.path().filename().string().starts_with("nota");
  EXPECT_EQ(entradas, 1u);  // no conflict copy, no second upload
  EXPECT_EQ(b.estado.at("nota.bin").id, b.servicio.buscar("nota.bin")->id);
  for (const auto& p : b.servicio.pedidos("POST", "/v1/subidas")) EXPECT_NE(p.ruta, "/v1/subidas");
}

// Proof of an upload holds only for the service's item it became: a file a
// colleague put in its place (same size, other bytes) before the next pass
// is the service's, and the local bytes are kept as a conflict copy. When
// the item was not seen after the confirmation (the listing failed), the
// bytes are compared instead.
TEST(ServicioDesarrollo, LaPruebaDeLaSubidaEsDelElementoConfirmado) {
  struct Caso {
    const char* que;
    bool listado_falla;
    bool reemplazado;
  };
  const Caso casos[] = {
      {"the item confirmed, unchanged", false, false},
      {"a colleague replaced it with the same size", false, true},
      {"not seen after the confirmation, the same bytes", true, false},
      {"not seen after the confirmation, replaced", true, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    Banco b;
    ASSERT_TRUE(b.pasar());
    const std::string mio = bytes_de(100), suyo(100, 'x');
    prueba::escribir(b.raiz / "nota.bin", mio);
    if (c.listado_falla)  // the tree's reading, then the listing after the confirmation
      b.servicio.averiar("GET", "/v1/carpetas/raiz", {Accion::normal(), Accion::error(503, "x")});
    auto r1 = b.pasar();
    ASSERT_TRUE(r1) << r1.error().texto();
    ASSERT_TRUE(r1->fallas.empty()) << r1->fallas[0].texto;
    const std::string id = b.servicio.buscar("nota.bin")->id;
    if (c.reemplazado) {
      ASSERT_TRUE(b.servicio.cambiar_contenido(id, Contenido::de_bytes(suyo)));
    }

    b.servicio.borrar_pedidos();
    auto r2 = b.pasar();
    ASSERT_TRUE(r2) << r2.error().texto();
    EXPECT_TRUE(r2->fallas.empty()) << r2->fallas[0].texto;
    EXPECT_EQ(b.estado.at("nota.bin").id, id);
    EXPECT_EQ(b.estado.at("nota.bin").version, b.servicio.buscar("nota.bin")->actualizado_en);
    // The bytes are fetched only when the item is not known to be the one confirmed.
    EXPECT_EQ(b.servicio.pedidos("POST", "/v1/descargas").size(), c.listado_falla || c.reemplazado ? 1u : 0u);
    ASSERT_TRUE(b.pasar());
    std::map<std::string, std::string> disco, servicio;
    for (auto& e : fs::directory_iterator(b.raiz))
      if (e.is_regular_file() && e.path().filename() != "Léeme.txt")
        disco[e.path().filename().string()] = prueba::leer(e.path());
    for (const auto& h : b.servicio.hijos(dev::Servicio::RAIZ))
      if (!h.es_carpeta && h.nombre != "Léeme.txt") servicio[h.nombre] = b.servicio.contenido(h.id)->bytes();
    if (!c.reemplazado) {
      EXPECT_EQ(disco, (std::map<std::string, std::string>{{"nota.bin", mio}}));
      EXPECT_EQ(servicio, disco);
    } else {
      ASSERT_EQ(disco.size(), 2u);
      std::string copia;
      for (const auto& [n, bytes] : disco)
        if (n != "nota.bin") copia = n;
      EXPECT_TRUE(copia.starts_with("nota (conflicto ")) << copia;
      EXPECT_EQ(disco[copia], mio);
      EXPECT_EQ(servicio, (std::map<std::string, std::string>{{"nota.bin", suyo}, {copia, mio}}));
    }
  }
}

}  // namespace
}  // namespace tovix
