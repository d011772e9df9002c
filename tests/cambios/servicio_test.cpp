// Explorer changes carried to the development service by the real client,
// through the program's form that reads the client slot. (Refusals and
// their balloons are decided and tested with the change handling.)
#include <gtest/gtest.h>

#include "apoyo/temporal.h"
#include "apoyo/registro_memoria.h"
#include "cambios/cambios.h"
#include "cambios/grabador.h"
#include "apoyo/banco.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using dev::Contenido;
using dev::Servicio;

// Every test starts from the same four items, present both on the service and in the saved state
// under the same ids. That lets a test name an item by path and then look for its id in the
// requests.
class CambiosEnServicio : public ::testing::Test {
 protected:
  CambiosEnServicio() {
    docs = banco.servicio.crear_carpetas("Docs");
    a = banco.servicio.poner_archivo("Docs/a.txt", Contenido::de_bytes("hola"));
    fotos = banco.servicio.crear_carpetas("Fotos");
    b = banco.servicio.poner_archivo("b.txt", Contenido::de_bytes("chau"));
    EstadoLocal e;
    for (Nodo n : {Nodo{"Docs", docs, true}, Nodo{"Docs/a.txt", a, false, 4, "v"}, Nodo{"Fotos", fotos, true},
                   Nodo{"b.txt", b, false, 4, "v"}})
      e[n.ruta] = n;
    // The state goes to the folder that entorno receives, and estado() reads it back from there,
    // so the tests see what the change handling saved.
    EXPECT_TRUE(guardar_estado(datos / "estado.json", e));
    compartido.cliente.reemplazar(std::make_shared<Cliente>(banco.con_sesion()));
    compartido.carpeta_raiz.reemplazar(Servicio::RAIZ);
    // Setup itself may have sent requests; dropping them here makes the first pedidos() hold just
    // the test's own.
    banco.servicio.borrar_pedidos();
  }

  // The old path is written without a drive letter, while the root in entorno has one; the new
  // path is relative to the root. An absent hacia stands for a move out of the folder.
  std::uint32_t renombrar(const std::string& desde, std::optional<std::string> hacia) {
    return aplicar_cambio_del_explorador(entorno, "\\Users\\Ana\\Tovix\\" + desde, TipoCambio::Renombrado, hacia);
  }
  std::uint32_t borrar(const std::string& ruta) {
    return aplicar_cambio_del_explorador(entorno, "\\Users\\Ana\\Tovix\\" + ruta, TipoCambio::Borrado, std::nullopt);
  }
  // "METHOD path body" of every request since the last look.
  std::vector<std::string> pedidos() {
    std::vector<std::string> v;
    for (const auto& p : banco.servicio.pedidos()) v.push_back(p.metodo + " " + p.ruta + " " + p.cuerpo);
    banco.servicio.borrar_pedidos();
    return v;
  }
  EstadoLocal estado() { return cargar_estado(datos / "estado.json"); }

  prueba::Banco banco;
  std::string docs, a, fotos, b;
  prueba::CarpetaTemporal datos;
  Compartido compartido;
  prueba::CarteroGrabador cartero;
  prueba::RegistroEnMemoria registro;
  // Members are built in declaration order, so this one has to stay below the four it is built
  // from.
  EntornoCambios entorno{compartido, cartero, "C:\\Users\\Ana\\Tovix", datos.ruta(), registro.sumidero()};
};

TEST_F(CambiosEnServicio, RenombrarEnSuSitio) {
  EXPECT_EQ(renombrar("Docs/a.txt", "Docs/informe.txt"), ESTADO_EXITO);
  // A change of letter case alone is a rename too.
  EXPECT_EQ(renombrar("b.txt", "B.txt"), ESTADO_EXITO);
  EXPECT_EQ(pedidos(), (std::vector<std::string>{"PATCH /v1/archivos/" + a + R"( {"nombre":"informe.txt"})",
                                                 "PATCH /v1/archivos/" + b + R"( {"nombre":"B.txt"})"}));
  EXPECT_EQ(banco.servicio.ruta_de(a), "Docs/informe.txt");
  EXPECT_EQ(banco.servicio.ruta_de(b), "B.txt");
  auto e = estado();
  EXPECT_EQ(e.at("Docs/informe.txt").id, a);
  EXPECT_EQ(e.at("B.txt").id, b);
  // State keys tell letter case apart, so the old spelling must go when "B.txt" comes in.
  EXPECT_FALSE(e.contains("b.txt"));

  EXPECT_EQ(renombrar("Docs", "Papeles"), ESTADO_EXITO);
  // One request for the folder is enough, yet the saved paths below it change too:
  // "Docs/informe.txt" becomes "Papeles/informe.txt" with the same id.
  EXPECT_EQ(pedidos(), std::vector<std::string>{"PATCH /v1/carpetas/" + docs + R"( {"nombre":"Papeles"})"});
  EXPECT_EQ(estado().at("Papeles/informe.txt").id, a);
}

TEST_F(CambiosEnServicio, MoverArribaYMoverRenombrando) {
  // The name stays the same and the folder changes, so a move is sent without a rename.
  EXPECT_EQ(renombrar("Docs/a.txt", "a.txt"), ESTADO_EXITO);
  EXPECT_EQ(pedidos(), std::vector<std::string>{"POST /v1/archivos/" + a + R"(/mover {"destinoId":"raiz"})"});
  EXPECT_EQ(banco.servicio.ruta_de(a), "a.txt");

  EXPECT_EQ(renombrar("a.txt", "Fotos/c.txt"), ESTADO_EXITO);
  // A new folder and a new name take two requests, the move first and the rename second.
  EXPECT_EQ(pedidos(), (std::vector<std::string>{"POST /v1/archivos/" + a + R"(/mover {"destinoId":")" + fotos + "\"}",
                                                 "PATCH /v1/archivos/" + a + R"( {"nombre":"c.txt"})"}));
  EXPECT_EQ(banco.servicio.ruta_de(a), "Fotos/c.txt");
  EXPECT_EQ(estado().at("Fotos/c.txt").id, a);
  EXPECT_TRUE(cartero.mensajes().empty());
}

TEST_F(CambiosEnServicio, SacarYBorrarVanALaPapelera) {
  EXPECT_EQ(renombrar("Docs", std::nullopt), ESTADO_EXITO);  // dragged to the desktop
  EXPECT_EQ(pedidos(), std::vector<std::string>{"POST /v1/carpetas/" + docs + "/papelera {}"});
  EXPECT_TRUE(banco.servicio.en_papelera(docs));
  EXPECT_TRUE(banco.servicio.en_papelera(a));

  // Already removed on the service: the 404 counts as done.
  ASSERT_TRUE(banco.servicio.borrar(b));
  EXPECT_EQ(borrar("b.txt"), ESTADO_EXITO);
  EXPECT_EQ(pedidos(), std::vector<std::string>{"POST /v1/archivos/" + b + "/papelera {}"});

  auto e = estado();
  // Of the four entries, "Docs" takes "Docs/a.txt" with it and "b.txt" goes despite the 404, which
  // leaves one.
  EXPECT_EQ(e.size(), 1u);
  EXPECT_TRUE(e.contains("Fotos"));
  // There is one record per change, in order; the file inside "Docs" gets none of its own.
  EXPECT_EQ(*compartido.cambios_aplicados.tomar(), (std::vector<RegistroCambio>{Borrado{"Docs"}, Borrado{"b.txt"}}));
}

}  // namespace
}  // namespace tovix
