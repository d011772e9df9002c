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

// Explorer's change of `desde` (to `hacia`; absent: deleted), asked of the
// change handling on a thread of its own as Windows does and, once
// accepted, carried out on the disk.
std::optional<std::uint32_t> en_el_explorador(const EntornoCambios& cambios, const fs::path& sync,
                                              const std::string& desde, const std::optional<std::string>& hacia,
                                              const std::string& identidad) {
  std::optional<std::uint32_t> respuesta;
  std::thread explorador([&] {
    respuesta = aplicar_cambio_del_explorador(cambios, utf8_de_ruta(sync / desde),
                                              hacia ? TipoCambio::Renombrado : TipoCambio::Borrado, hacia, identidad);
  });
  explorador.join();
  if (respuesta != ESTADO_EXITO) return respuesta;
  if (hacia) {
    fs::create_directories((sync / *hacia).parent_path());
    fs::rename(sync / desde, sync / *hacia);
  } else {
    fs::remove_all(sync / desde);
  }
  return respuesta;
}

// A sync folder and its data folder, the loop's surroundings over a
// development service (its local side counting the passes), and Explorer's
// way to the change handling.
struct Escena {
  Servicio servicio;
  prueba::CarpetaTemporal tmp;
  const fs::path sync = tmp / "Tovix", datos = tmp / "datos";
  Compartido c;
  prueba::CarteroGrabador cartero;
  EntornoCambios cambios{c, cartero, utf8_de_ruta(sync), datos};
  std::shared_ptr<Marcas> marcas = std::make_shared<Marcas>();
  prueba::BucleFalso bucle{c, datos};
  int vueltas = 0;

  Escena() {
    fs::create_directories(sync);
    fs::create_directories(datos);
    c.cliente.reemplazar(prueba::cliente_de_prueba(servicio.base(), servicio.token()));
    c.carpeta_raiz.reemplazar(Servicio::RAIZ);
    bucle.entorno.hacer_lado = [this](const fs::path& carpeta,
                                      std::set<std::string> conocidos) -> std::unique_ptr<LadoLocal> {
      ++vueltas;
      return std::make_unique<LadoArchivos>(carpeta, std::move(conocidos), datos / "subidas", marcas);
    };
  }

  // `n` passes: the wait after the last stops the loop.
  void correr(int n) {
    bucle.al_esperar = [this, n](int esperas) { c.detener = esperas > 60 * (n - 1); };
    bucle_sincronizacion(sync, Servicio::RAIZ, cartero, bucle.entorno);
  }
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
    Escena x;
    const std::string a = x.servicio.poner_archivo("Docs/a.txt", dev::Contenido::de_bytes("hola"));
    x.servicio.crear_carpetas("Otra");
    std::vector<std::optional<std::uint32_t>> respuestas;
    x.bucle.entorno.entre_pasos = [&](const Accion& paso, bool hecho) {
      if (x.vueltas != 1 || !hecho || paso.ruta != caso.tras_crear) return;
      for (const auto& cambio : caso.cambios) {
        // The placeholder's identity, as Windows hands it over.
        respuestas.push_back(
            en_el_explorador(x.cambios, x.sync, cambio.desde, cambio.hacia, x.servicio.buscar(cambio.desde)->id));
        if (respuestas.back() != ESTADO_EXITO) return;
      }
    };

    x.correr(1);

    EXPECT_EQ(respuestas, std::vector<std::optional<std::uint32_t>>(caso.cambios.size(), ESTADO_EXITO));
    if (caso.ruta_final.empty()) {
      EXPECT_TRUE(x.servicio.en_papelera(a));
    } else {
      EXPECT_EQ(x.servicio.ruta_de(a), caso.ruta_final);
    }
    auto final = cargar_estado(x.datos / "estado.json");
    EXPECT_FALSE(final.contains("Docs/a.txt"));
    if (!caso.ruta_final.empty()) {
      EXPECT_TRUE(final.contains(caso.ruta_final));
      if (final.contains(caso.ruta_final)) {
        EXPECT_EQ(final.at(caso.ruta_final).id, a);
      }
    }
    EXPECT_TRUE(x.c.entrados_en_vuelta.tomar()->empty());
  }
}

// Explorer renames or deletes a folder the pass is about to make, there
// already (a pass the power cut before its save left it, with the service's
// identity): the change is accepted, so the steps at and under the old path
// are left to the next pass, and the old path is never made again.
TEST(CambioDuranteLaVuelta, LosPasosBajoUnaRutaYaCambiadaQuedanParaLaSiguienteVuelta) {
  struct Caso {
    const char* nombre;
    std::optional<std::string> hacia;  // absent: deleted
  };
  const Caso casos[] = {{"renombra la carpeta", "Informes"}, {"borra la carpeta", std::nullopt}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Escena x;
    const std::string a = x.servicio.poner_archivo("Docs/a.txt", dev::Contenido::de_bytes("hola"));
    const std::string docs = x.servicio.buscar("Docs")->id;
    fs::create_directories(x.sync / "Docs");
    std::optional<std::uint32_t> respuesta;
    x.bucle.entorno.entre_pasos = [&](const Accion& paso, bool hecho) {
      if (x.vueltas == 1 && !hecho && paso.ruta == "Docs" && !respuesta)
        respuesta = en_el_explorador(x.cambios, x.sync, "Docs", caso.hacia, docs);
    };

    x.correr(2);

    ASSERT_EQ(x.vueltas, 2);
    EXPECT_EQ(respuesta, ESTADO_EXITO);
    EXPECT_FALSE(fs::exists(x.sync / "Docs"));
    auto final = cargar_estado(x.datos / "estado.json");
    EXPECT_FALSE(final.contains("Docs"));
    EXPECT_FALSE(final.contains("Docs/a.txt"));
    if (caso.hacia) {
      EXPECT_EQ(x.servicio.ruta_de(a), "Informes/a.txt");
      EXPECT_TRUE(fs::is_regular_file(x.sync / "Informes/a.txt"));
      EXPECT_TRUE(final.contains("Informes/a.txt"));
    } else {
      EXPECT_TRUE(x.servicio.en_papelera(docs));
      EXPECT_TRUE(final.empty());
    }
  }
}

}  // namespace
}  // namespace tovix
