// An item the running pass has just made, not yet in the saved state, can
// be renamed, moved or deleted from Explorer. (That a change accepted
// during a pass survives the pass's save is the loop's to decide and test;
// that the change is saved at once and queued, the change handling's.)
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

// Runs a hook right after the pass made the item `tras_crear`.
class LadoConGancho final : public LadoLocal {
 public:
  LadoConGancho(std::unique_ptr<LadoLocal> dentro, std::function<void()> gancho, std::string tras_crear)
      : dentro_(std::move(dentro)), gancho_(std::move(gancho)), tras_crear_(std::move(tras_crear)) {}
  Hecho crear_carpeta_local(const std::string& r, const Nodo& n) override {
    return tras(r, dentro_->crear_carpeta_local(r, n));
  }
  Hecho crear_archivo_local(const std::string& r, const Nodo& n) override {
    return tras(r, dentro_->crear_archivo_local(r, n));
  }
  Hecho reponer_archivo_local(const std::string& r, const Nodo& n) override {
    return dentro_->reponer_archivo_local(r, n);
  }
  Hecho borrar_local(const std::string& r) override { return dentro_->borrar_local(r); }
  Resultado<std::vector<ArchivoNuevo>> listar_nuevos() const override { return dentro_->listar_nuevos(); }
  Resultado<std::string> leer_entero(const std::string& r) const override { return dentro_->leer_entero(r); }
  Resultado<std::string> leer_trozo(const std::string& r, std::uint64_t d, std::uint64_t l) const override {
    return dentro_->leer_trozo(r, d, l);
  }
  fs::path carpeta_pendientes() const override { return dentro_->carpeta_pendientes(); }

 private:
  Hecho tras(const std::string& r, Hecho h) {
    if (h && gancho_ && r == tras_crear_) gancho_();
    return h;
  }
  std::unique_ptr<LadoLocal> dentro_;
  std::function<void()> gancho_;
  std::string tras_crear_;
};

// The pass has just made an item, not yet in the saved state, when Explorer
// renames, moves or deletes it: the change still reaches the service, and
// the pass's save keeps it. Explorer carries each accepted change out on
// the disk before the next one comes.
TEST(CambioDuranteLaVuelta, UnElementoRecienHechoTambienLlegaAlServicio) {
  struct Cambio {
    std::string desde;
    std::optional<std::string> hacia;  // absent: deleted
  };
  struct Caso {
    const char* nombre;
    std::string tras_crear;
    std::vector<Cambio> cambios;
    std::string ruta_final;  // of a.txt on the service; empty: in the bin
  };
  const Caso casos[] = {
      {"renombra el archivo dos veces",
       "Docs/a.txt",
       {{"Docs/a.txt", "Docs/b.txt"}, {"Docs/b.txt", "Docs/c.txt"}},
       "Docs/c.txt"},
      {"renombra la carpeta", "Docs/a.txt", {{"Docs", "Informes"}}, "Informes/a.txt"},
      {"mueve el archivo a otra carpeta nueva", "Docs/a.txt", {{"Docs/a.txt", "Otra/a.txt"}}, "Otra/a.txt"},
      {"borra el archivo", "Docs/a.txt", {{"Docs/a.txt", std::nullopt}}, ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Servicio servicio;
    const std::string a = servicio.poner_archivo("Docs/a.txt", dev::Contenido::de_bytes("hola"));
    servicio.crear_carpetas("Otra");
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
    std::vector<std::optional<std::uint32_t>> respuestas;
    auto marcas = std::make_shared<Marcas>();
    // One pass: the first wait stops the loop.
    prueba::BucleFalso bucle(c, datos);
    bucle.al_esperar = [&](int) { c.detener = true; };
    EntornoBucle& e = bucle.entorno;
    e.hacer_lado = [&](const fs::path& carpeta, std::set<std::string> conocidos) -> std::unique_ptr<LadoLocal> {
      ++vueltas;
      auto lado = std::make_unique<LadoArchivos>(carpeta, std::move(conocidos), datos / "subidas", marcas);
      if (vueltas != 1) return lado;
      return std::make_unique<LadoConGancho>(
          std::move(lado),
          [&] {
            for (const auto& cambio : caso.cambios) {
              std::optional<std::uint32_t> respuesta;
              // The placeholder's identity, as Windows hands it over.
              const std::string identidad = servicio.buscar(cambio.desde)->id;
              std::thread explorador([&] {
                respuesta = aplicar_cambio_del_explorador(cambios, utf8_de_ruta(sync / cambio.desde),
                                                          cambio.hacia ? TipoCambio::Renombrado : TipoCambio::Borrado,
                                                          cambio.hacia, identidad);
              });
              explorador.join();
              respuestas.push_back(respuesta);
              if (respuesta != ESTADO_EXITO) return;
              if (cambio.hacia) {
                fs::create_directories((sync / *cambio.hacia).parent_path());
                fs::rename(sync / cambio.desde, sync / *cambio.hacia);
              } else {
                fs::remove_all(sync / cambio.desde);
              }
            }
          },
          caso.tras_crear);
    };

    bucle_sincronizacion(sync, Servicio::RAIZ, cartero, e);

    EXPECT_EQ(respuestas, std::vector<std::optional<std::uint32_t>>(caso.cambios.size(), ESTADO_EXITO));
    if (caso.ruta_final.empty()) {
      EXPECT_TRUE(servicio.en_papelera(a));
    } else {
      EXPECT_EQ(servicio.ruta_de(a), caso.ruta_final);
    }
    auto final = cargar_estado(datos / "estado.json");
    EXPECT_FALSE(final.contains("Docs/a.txt"));
    if (!caso.ruta_final.empty()) {
      EXPECT_TRUE(final.contains(caso.ruta_final));
      if (final.contains(caso.ruta_final)) {
        EXPECT_EQ(final.at(caso.ruta_final).id, a);
      }
    }
    EXPECT_TRUE(c.entrados_en_vuelta.tomar()->empty());
  }
}

}  // namespace
}  // namespace tovix
