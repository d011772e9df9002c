// A part plan from the service that does not fit the file is refused before
// anything is sized from it: no list of parts, no part buffer, no record.
#include <gtest/gtest.h>

#include "apoyo/motor_falso.h"
#include "apoyo/temporal.h"
#include "cliente/cliente.h"
#include "motor/lado_archivos.h"
#include "motor/vuelta.h"
#include "motor/pendiente.h"
#include "servicio/servicio.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

TEST(PlanDelServicio, UnPlanQueNoEncajaConElArchivoSeRechaza) {
  const struct {
    const char* que;
    std::uint64_t tamano_parte;
    std::uint64_t total;
    const char* motivo;  // words of the failure's detail; null: the plan is used
  } casos[] = {
      {"the largest total", 8 << 20, 4294967295u, "demasiadas partes"},
      {"more parts than any real file", 1, 20000, "demasiadas partes"},
      {"no part for a non-empty file", 8 << 20, 0, "ninguna parte"},
      {"parts of 0 bytes", 0, 3, "partes de 0 bytes"},
      {"parts that fall short", 4, 2, "no cubren"},
      {"a whole part too many", 4, 4, "de más"},
      {"one part for everything", 100, 1, nullptr},
      {"three parts, the last one shorter", 4, 3, nullptr},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    dev::Servicio servicio;
    prueba::CarpetaTemporal t;
    fs::create_directory(t / "Tovix");
    prueba::escribir(t / "Tovix" / "diez.bin", "0123456789");
    servicio.averiar(
        "POST", "/v1/subidas",
        {dev::Accion::responder(
            200, json{{"versionId", "v-1"},
                      {"partes", {{"tamanoParte", caso.tamano_parte}, {"total", caso.total}, {"directo", false}}}})});
    prueba::RelojFalso reloj;
    Cliente cliente = Cliente::nuevo(servicio.base(), servicio.token());
    LadoArchivos lado(t / "Tovix", {}, t / "subidas");
    auto r = vuelta(cliente, lado, {}, dev::Servicio::RAIZ, true, reloj.reloj());
    ASSERT_TRUE(r) << r.error().texto();
    ASSERT_EQ(r->fallas.size(), 1u);
    const auto partes = servicio.pedidos("PUT", "/v1/subidas/v-1/partes/");
    if (caso.motivo) {
      EXPECT_NE(r->fallas[0].texto.find("respuesta que no se entiende: "), std::string::npos) << r->fallas[0].texto;
      EXPECT_NE(r->fallas[0].texto.find(caso.motivo), std::string::npos) << r->fallas[0].texto;
      EXPECT_TRUE(partes.empty());
      EXPECT_FALSE(fs::exists(t / "subidas" / nombre_pendiente({"diez.bin", dev::Servicio::RAIZ, 10})));
    } else {
      // The service never made "v-1": the first part is what fails.
      EXPECT_EQ(r->fallas[0].texto, "la API respondió 404: noExiste");
      EXPECT_FALSE(partes.empty());
    }
  }
}

}  // namespace
}  // namespace tovix
