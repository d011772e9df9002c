// Whole passes against the development service over loopback, through the
// real client: placeholders, uploads whole and in parts, adoption of the
// uploaded files, retries, the plan-full refusal and an ended session.
#include <gtest/gtest.h>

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

TEST(ServicioDesarrollo, ElEnvioAlAlmacenSeReintentaConSusEsperas) {
  Banco b;
  ASSERT_TRUE(b.pasar());
  b.servicio.averiar("PUT", "/almacen/subidas/", {Accion::error(503, "ocupado").repetir(5)});
  prueba::escribir(b.raiz / "nota.txt", "nota");
  auto r = b.pasar();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->fallas.empty()) << r->fallas[0].texto;
  EXPECT_EQ(r->hechos, 1u);
  EXPECT_EQ(b.reloj.dormidos(), (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000}));
  EXPECT_EQ(b.servicio.pedidos("PUT", "/almacen/subidas/").size(), 6u);
  EXPECT_EQ(b.servicio.contenido(b.servicio.buscar("nota.txt")->id)->bytes(), "nota");
}

TEST(ServicioDesarrollo, PlanLlenoDetieneLasSubidasDeLaVuelta) {
  Banco b;
  ASSERT_TRUE(b.pasar());
  b.servicio.plan_lleno(true);
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) prueba::escribir(b.raiz / n, n);
  b.servicio.borrar_pedidos();
  auto r = b.pasar();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->motivo, MotivoRechazo::PlanLleno);
  EXPECT_EQ(r->en_espera, 3u);
  EXPECT_TRUE(r->fallas.empty());
  std::size_t creaciones = 0;
  for (const auto& p : b.servicio.pedidos("POST", "/v1/subidas")) creaciones += p.ruta == "/v1/subidas";
  EXPECT_EQ(creaciones, 1u);  // candidate 0 only

  b.servicio.plan_lleno(false);
  auto luego = b.pasar();
  ASSERT_TRUE(luego);
  EXPECT_EQ(luego->hechos, 3u);
  EXPECT_FALSE(luego->motivo);
}

TEST(ServicioDesarrollo, SesionTerminadaAlLeerElArbolNoTocaNada) {
  Banco b;
  b.servicio.revocar_tokens();
  auto r = b.pasar();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().sesion_terminada());
  EXPECT_TRUE(fs::is_empty(b.raiz));
}

}  // namespace
}  // namespace tovix
