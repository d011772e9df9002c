// A rename accepted while a sync pass runs survives that pass's save: the
// pass works on the state it loaded before the rename, and only the change
// list carries the rename into what it saves.
#include <gtest/gtest.h>

#include <thread>

#include "apoyo/bucle_falso.h"
#include "apoyo/temporal.h"
#include "cambios/cambios.h"
#include "cambios/grabador.h"
#include "cliente/cliente.h"
#include "comun/archivos.h"
#include "motor/bucle.h"
#include "motor/lado_archivos.h"
#include "servicio/servicio.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using dev::Servicio;

// Runs a hook once the pass has read the service's tree (the local listing
// comes right after it), before the pass saves.
class LadoConGancho final : public LadoLocal {
 public:
  LadoConGancho(std::unique_ptr<LadoLocal> dentro, std::function<void()> gancho)
      : dentro_(std::move(dentro)), gancho_(std::move(gancho)) {}
  Hecho crear_carpeta_local(const std::string& r, const Nodo& n) override { return dentro_->crear_carpeta_local(r, n); }
  Hecho crear_archivo_local(const std::string& r, const Nodo& n) override { return dentro_->crear_archivo_local(r, n); }
  Hecho reponer_archivo_local(const std::string& r, const Nodo& n) override {
    return dentro_->reponer_archivo_local(r, n);
  }
  Hecho borrar_local(const std::string& r) override { return dentro_->borrar_local(r); }
  Resultado<std::vector<ArchivoNuevo>> listar_nuevos() const override {
    auto r = dentro_->listar_nuevos();
    if (gancho_) gancho_();
    return r;
  }
  Resultado<std::string> leer_entero(const std::string& r) const override { return dentro_->leer_entero(r); }
  Resultado<std::string> leer_trozo(const std::string& r, std::uint64_t d, std::uint64_t l) const override {
    return dentro_->leer_trozo(r, d, l);
  }
  fs::path carpeta_pendientes() const override { return dentro_->carpeta_pendientes(); }

 private:
  std::unique_ptr<LadoLocal> dentro_;
  std::function<void()> gancho_;
};

TEST(CambioDuranteLaVuelta, ElRenombreSobreviveAlGuardado) {
  Servicio servicio;
  const std::string a = servicio.poner_archivo("Docs/a.txt", dev::Contenido::de_bytes("hola"));
  prueba::CarpetaTemporal tmp;
  const fs::path sync = tmp / "Tovix", datos = tmp / "datos";
  fs::create_directories(sync);
  fs::create_directories(datos);

  Compartido c;
  c.cliente.reemplazar(prueba::cliente_de_prueba(servicio.base(), servicio.token()));
  c.carpeta_raiz.reemplazar(Servicio::RAIZ);
  prueba::CarteroGrabador cartero;
  EntornoCambios cambios{c, cartero, utf8_de_ruta(sync), datos};

  int vueltas = 0;
  std::optional<std::uint32_t> respuesta;
  EstadoLocal visto_al_renombrar;
  auto marcas = std::make_shared<Marcas>();
  prueba::BucleFalso bucle(c, datos);
  bucle.al_esperar = [&](int) {
    if (vueltas >= 2) c.detener = true;
  };
  bucle.entorno.hacer_lado = [&](const fs::path& carpeta,
                                 std::set<std::string> conocidos) -> std::unique_ptr<LadoLocal> {
    ++vueltas;
    auto lado = std::make_unique<LadoArchivos>(carpeta, std::move(conocidos), datos / "subidas", marcas);
    if (vueltas != 2) return lado;
    return std::make_unique<LadoConGancho>(std::move(lado), [&] {
      // Explorer's callback thread, while the pass holds its old copy.
      std::thread explorador([&] {
        respuesta = aplicar_cambio_del_explorador(cambios, utf8_de_ruta(sync / "Docs"), TipoCambio::Renombrado,
                                                  std::string("Informes"));
        visto_al_renombrar = cargar_estado(datos / "estado.json");
      });
      explorador.join();
    });
  };
  bucle_sincronizacion(sync, Servicio::RAIZ, cartero, bucle.entorno);

  ASSERT_EQ(respuesta, ESTADO_EXITO);
  EXPECT_EQ(servicio.ruta_de(a), "Informes/a.txt");
  // The change was saved at once and queued for the running pass...
  EXPECT_TRUE(visto_al_renombrar.contains("Informes/a.txt"));
  // ...and the pass's own save, made from its older copy, kept it.
  auto final = cargar_estado(datos / "estado.json");
  EXPECT_FALSE(final.contains("Docs"));
  EXPECT_FALSE(final.contains("Docs/a.txt"));
  ASSERT_TRUE(final.contains("Informes/a.txt"));
  EXPECT_EQ(final.at("Informes/a.txt").id, a);
  EXPECT_EQ(final.at("Informes").ruta, "Informes");
  EXPECT_TRUE(c.cambios_aplicados.tomar()->empty());
}

}  // namespace
}  // namespace tovix
