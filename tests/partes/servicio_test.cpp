// A multipart upload against the development service that stops half way
// and resumes in a later pass with only the missing parts. (Which records
// are resumed, a file edited in place among them, is decided and tested
// with the part workers.)
#include <gtest/gtest.h>

#include <set>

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

// Reads from the request log which part numbers reached storage by direct upload; answers with
// status 300 or higher are left out, and a repeated part counts once. The text "/partes/" is 8
// characters long, so i + 8 is the first digit, and stoul stops at the "?" of a signed address:
// ".../partes/4?x" gives 4.
std::set<std::uint32_t> partes_puestas(const dev::Servicio& s) {
  std::set<std::uint32_t> out;
  for (const auto& p : s.pedidos("PUT", "/almacen/subidas/")) {
    auto i = p.ruta.find("/partes/");
    if (i != std::string::npos && p.estado < 300)
      out.insert(static_cast<std::uint32_t>(std::stoul(p.ruta.substr(i + 8))));
  }
  return out;
}

TEST(ServicioDesarrollo, UnaSubidaPorPartesCortadaSeReanudaConLoQueFalta) {
  for (bool directo : {true, false}) {
    SCOPED_TRACE(directo ? "partes directas" : "partes por la API");
    dev::Opciones o;
    o.umbral_partes = 1000;
    // 4500 bytes in parts of 1000 make five parts, the last one of 500 bytes.
    o.tamano_parte = 1000;
    o.partes_directas = directo;
    dev::Servicio servicio(o);
    prueba::CarpetaTemporal t;
    fs::create_directory(t / "Tovix");
    std::string datos(4500, '\0');
    // The values repeat every 256 bytes, which does not divide 1000, so the five parts all differ
    // and a part stored in the wrong place would change the final hash.
    for (std::size_t i = 0; i < datos.size(); ++i) datos[i] = static_cast<char>(i * 7);
    prueba::escribir(t / "Tovix" / "video.mp4", datos);
    prueba::RelojFalso reloj;
    // Each pass builds a new client and file side, so a later pass can learn about the unfinished
    // upload only from what lies on disk under "subidas" and from the service.
    auto pasar = [&] {
      Cliente cliente = Cliente::nuevo(servicio.base(), servicio.token());
      LadoArchivos lado(t / "Tovix", {}, t / "subidas");
      return vuelta(cliente, lado, {}, dev::Servicio::RAIZ, true, reloj.reloj());
    };

    // The fourth part is refused for good (403 is not retried): the upload stops.
    dev::Averia averia{"PUT",
                       directo ? "^/almacen/subidas/[^/]+/partes/4([?].*)?$" : "^/v1/subidas/[^/]+/partes/4$",
                       true,
                       {dev::Accion::error(403, "prohibido").siempre()}};
    servicio.averiar(averia);
    auto r1 = pasar();
    ASSERT_TRUE(r1);
    ASSERT_EQ(r1->fallas.size(), 1u);
    EXPECT_EQ(r1->fallas[0].texto, directo ? "la API respondió 403: noLlego" : "la API respondió 403: prohibido");
    const fs::path registro = t / "subidas" / nombre_pendiente({"video.mp4", dev::Servicio::RAIZ, 4500});
    auto pendiente = leer_pendiente(prueba::leer(registro));
    ASSERT_TRUE(pendiente);
    EXPECT_EQ(pendiente->total, 5u);
    EXPECT_EQ(pendiente->directo, directo);
    // Only parts 1 and 4 have a fixed outcome. Whatever else finished before the stop is taken
    // from the record, so the second pass is compared with that and not with a guessed set.
    EXPECT_FALSE(pendiente->hechas.contains(4));
    EXPECT_TRUE(pendiente->hechas.contains(1));
    std::set<std::uint32_t> faltan;
    for (std::uint32_t n = 1; n <= 5; ++n)
      if (!pendiente->hechas.contains(n)) faltan.insert(n);
    EXPECT_FALSE(servicio.buscar("video.mp4"));

    // The next pass: no new upload, only the missing parts, then confirmed.
    servicio.quitar_averias();
    servicio.borrar_pedidos();
    auto r2 = pasar();
    ASSERT_TRUE(r2);
    EXPECT_TRUE(r2->fallas.empty()) << r2->fallas[0].texto;
    // The filter works by prefix and also returns the confirmation; only the exact path
    // "/v1/subidas" would mean that a new upload was created.
    for (const auto& p : servicio.pedidos("POST", "/v1/subidas")) EXPECT_NE(p.ruta, "/v1/subidas");
    if (directo) {
      EXPECT_EQ(partes_puestas(servicio), faltan);
    } else {
      std::set<std::uint32_t> puestas;
      // Taking the last character works because part numbers here have one digit and this route
      // carries no query.
      for (const auto& p : servicio.pedidos("PUT", "/v1/subidas/"))
        puestas.insert(static_cast<std::uint32_t>(p.ruta.back() - '0'));
      EXPECT_EQ(puestas, faltan);
    }
    // The id comes from the record of the first pass, so this shows that the same upload was
    // finished.
    auto conf = servicio.pedidos("POST", "/v1/subidas/" + pendiente->version_id + "/confirmar");
    ASSERT_EQ(conf.size(), 1u);
    auto lista = conf[0].json()["partes"];
    ASSERT_EQ(lista.size(), 5u);
    for (std::uint32_t n = 1; n <= 5; ++n) EXPECT_EQ(lista[n - 1]["n"], n);
    auto subido = servicio.buscar("video.mp4");
    ASSERT_TRUE(subido);
    EXPECT_EQ(servicio.contenido(subido->id)->huella(), dev::sha256_hex(datos));
    EXPECT_FALSE(fs::exists(registro));
  }
}

}  // namespace
}  // namespace tovix
