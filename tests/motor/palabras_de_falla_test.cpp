// A failed local step reports the system's real cause, not the words of a
// later clean-up nor a stand-in code.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "apoyo/motor_falso.h"
#include "apoyo/temporal.h"
#include "cliente/cliente.h"
#include "motor/lado_archivos.h"
#include "motor/vuelta.h"
#include "servicio/servicio.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using dev::Contenido;

TEST(PalabrasDeFalla, CadaPasoDiceLaCausaReal) {
  std::string nombre_largo;  // 200 characters Windows can hold, 400 bytes Linux cannot
  for (int i = 0; i < 200; ++i) nombre_largo += "\xC3\xB1";
  const struct {
    const char* que;
    std::string nombre;
    std::uint64_t tamano;
    std::string texto;
  } casos[] = {
      {"a name too long for this disk", nombre_largo, 3, "disco: " + std::string(std::strerror(ENAMETOOLONG))},
      // The sparse size cannot be set; removing the half-made file succeeds.
      {"a size no file can have", "enorme.bin", 1ull << 63, "disco: " + std::string(std::strerror(EINVAL))},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    dev::Servicio servicio;
    servicio.agregar_archivo(dev::Servicio::RAIZ, caso.nombre, Contenido::de_patron(caso.tamano));
    prueba::CarpetaTemporal t;
    fs::create_directory(t / "Tovix");
    prueba::RelojFalso reloj;
    Cliente cliente = Cliente::nuevo(servicio.base(), servicio.token());
    LadoArchivos lado(t / "Tovix", {}, t / "subidas");
    auto r = vuelta(cliente, lado, {}, dev::Servicio::RAIZ, true, reloj.reloj());
    ASSERT_TRUE(r) << r.error().texto();
    ASSERT_EQ(r->fallas.size(), 1u);
    EXPECT_EQ(r->fallas[0].ruta, caso.nombre);
    EXPECT_EQ(r->fallas[0].texto, caso.texto);
    EXPECT_FALSE(fs::exists(t / "Tovix" / "enorme.bin"));
  }
}

}  // namespace
}  // namespace tovix
