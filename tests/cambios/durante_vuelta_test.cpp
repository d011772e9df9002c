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
// comes right after it), before the pass saves; or, given `tras_crear`,
// right after the pass made that item.
class LadoConGancho final : public LadoLocal {
 public:
  LadoConGancho(std::unique_ptr<LadoLocal> dentro, std::function<void()> gancho, std::string tras_crear = {})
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
  Resultado<std::vector<ArchivoNuevo>> listar_nuevos() const override {
    auto r = dentro_->listar_nuevos();
    if (gancho_ && tras_crear_.empty()) gancho_();
    return r;
  }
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
  EntornoCambios cambios{c, cartero, utf8_de_ruta(sync), datos, registro_en(datos)};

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
    c.cliente.reemplazar(std::make_shared<Cliente>(servicio.base(), servicio.token(), transporte_de_plataforma(),
                                                   std::make_shared<ConectividadFija>(EstadoRed::Internet)));
    c.carpeta_raiz.reemplazar(Servicio::RAIZ);
    prueba::CarteroGrabador cartero;
    EntornoCambios cambios{c, cartero, utf8_de_ruta(sync), datos};

    int vueltas = 0;
    std::vector<std::optional<std::uint32_t>> respuestas;
    auto marcas = std::make_shared<Marcas>();
    EntornoBucle e;
    e.compartido = &c;
    e.carpeta_datos = datos;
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
    std::int64_t segundos = 0;
    e.segundos_monotonos = [&] { return segundos; };
    e.esperar_un_segundo = [&] {
      ++segundos;
      c.detener = true;
    };
    e.reloj.dormir = [](std::chrono::milliseconds) {};
    e.reloj.segundos_unix = [] { return std::int64_t{1'800'000'000}; };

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
