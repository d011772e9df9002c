// The whole handling of one Explorer change, with the service faked:
// what is called, what the state and the change list become, what is
// logged and which balloon is posted.
#include <gtest/gtest.h>

#include <stdexcept>

#include "apoyo/temporal.h"
#include "apoyo/registro_memoria.h"
#include "cambios/cambios.h"
#include "cambios/grabador.h"
#include "cliente/cliente.h"
#include "motor/solo_aqui.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using prueba::CambiosGrabador;
using prueba::CarteroGrabador;

Nodo carpeta(std::string ruta, std::string id) { return {std::move(ruta), std::move(id), true, 0, ""}; }
Nodo archivo(std::string ruta, std::string id) { return {std::move(ruta), std::move(id), false, 10, "v1"}; }

template <class T>
void romper(T& candado) {
  try {
    auto e = candado.escribir();
    throw std::runtime_error("falla");
  } catch (const std::runtime_error&) {
  }
}

class AplicarCambio : public ::testing::Test {
 protected:
  AplicarCambio() {
    EstadoLocal e;
    for (auto n : {carpeta("Docs", "cD"), archivo("Docs/a.txt", "fA"), carpeta("Docs/Sub", "cS"),
                   archivo("Docs/Sub/x.txt", "fX"), carpeta("Fotos", "cF"), archivo("b.txt", "fB")})
      e[n.ruta] = n;
    EXPECT_TRUE(guardar_estado(ruta_estado(), e));
    compartido.carpeta_raiz.reemplazar("RAIZ");
  }

  fs::path ruta_estado() const { return datos / "estado.json"; }
  std::vector<std::string> claves() const {
    std::vector<std::string> k;
    for (const auto& [clave, nodo] : cargar_estado(ruta_estado())) {
      EXPECT_EQ(clave, nodo.ruta);
      k.push_back(clave);
    }
    return k;
  }
  std::vector<RegistroCambio> aplicados() { return *compartido.cambios_aplicados.tomar(); }
  std::string log() const { return registro.texto(); }

  // A rename or move of `desde` to `hacia` (relative; absent: out of the folder).
  std::uint32_t renombrar(const std::string& desde, std::optional<std::string> hacia) {
    return aplicar_cambio_con(entorno, llamar, "\\Users\\Ana\\Tovix\\" + desde, TipoCambio::Renombrado, hacia);
  }
  std::uint32_t borrar(const std::string& ruta) {
    return aplicar_cambio_con(entorno, llamar, "\\Users\\Ana\\Tovix\\" + ruta, TipoCambio::Borrado, std::nullopt);
  }

  prueba::CarpetaTemporal datos;
  Compartido compartido;
  CarteroGrabador cartero;
  CambiosGrabador api;
  prueba::RegistroEnMemoria registro;
  EntornoCambios entorno{compartido, cartero, "C:\\Users\\Ana\\Tovix", datos.ruta(), registro.sumidero()};
  LlamadaServicio llamar = [this](const AccionCambio& a) { return ejecutar(api, a); };
};

// Without the state nothing says what the item is on the service: the
// change is refused, nothing is asked of the service and the file stays.
TEST_F(AplicarCambio, EstadoIlegibleRechazaElCambio) {
  fs::rename(ruta_estado(), datos / "bueno.json");
  fs::create_symlink("/proc/self/mem", ruta_estado());  // reading it fails with EIO
  EXPECT_EQ(renombrar("b.txt", "c.txt"), ESTADO_ACCESO_DENEGADO);
  EXPECT_TRUE(api.llamadas.empty());
  EXPECT_TRUE(fs::is_symlink(ruta_estado()));
  EXPECT_TRUE(aplicados().empty());
  EXPECT_NE(log().find("el Explorador no pudo cambiar b.txt: disco: no se pudo leer el estado: "), std::string::npos)
      << log();
  EXPECT_EQ(cartero.mensajes().back(),
            (prueba::Mensaje{MSG_AVISO_CAMBIO, static_cast<std::uintptr_t>(AvisoCambio::NoGuardado)}));
  fs::remove(ruta_estado());
  fs::rename(datos / "bueno.json", ruta_estado());
  EXPECT_EQ(renombrar("b.txt", "c.txt"), ESTADO_EXITO);
  EXPECT_TRUE(cargar_estado(ruta_estado()).contains("c.txt"));
}

TEST_F(AplicarCambio, RenombrarUnaCarpetaMueveTodoLoDeAbajo) {
  EXPECT_EQ(renombrar("Docs", "Informes"), ESTADO_EXITO);
  EXPECT_EQ(api.llamadas, std::vector<std::string>{"renombrar carpeta cD Informes"});
  EXPECT_EQ(claves(), (std::vector<std::string>{"Fotos", "Informes", "Informes/Sub", "Informes/Sub/x.txt",
                                                "Informes/a.txt", "b.txt"}));
  EXPECT_EQ(aplicados(), (std::vector<RegistroCambio>{Movido{"Docs", "Informes"}}));
  EXPECT_NE(log().find(R"( en Tovix: Renombrar { id: "cD", es_carpeta: true, nombre: "Informes" })"),
            std::string::npos);
  EXPECT_TRUE(cartero.mensajes().empty());
}

TEST_F(AplicarCambio, MoverYRenombrarDeUnaVez) {
  EXPECT_EQ(renombrar("Docs/a.txt", "Fotos/c.txt"), ESTADO_EXITO);
  EXPECT_EQ(api.llamadas, (std::vector<std::string>{"mover archivo fA cF", "renombrar archivo fA c.txt"}));
  EXPECT_EQ(cargar_estado(ruta_estado()).at("Fotos/c.txt").id, "fA");
  EXPECT_EQ(aplicados(), (std::vector<RegistroCambio>{Movido{"Docs/a.txt", "Fotos/c.txt"}}));

  // To the top of the folder: the root's id comes from its slot.
  api.llamadas.clear();
  EXPECT_EQ(renombrar("Docs/Sub/x.txt", "x.txt"), ESTADO_EXITO);
  EXPECT_EQ(api.llamadas, std::vector<std::string>{"mover archivo fX RAIZ"});
  EXPECT_EQ(cargar_estado(ruta_estado()).at("x.txt").id, "fX");
}

TEST_F(AplicarCambio, SacarDeLaCarpetaOBorrarVaALaPapelera) {
  EXPECT_EQ(renombrar("Docs/Sub", std::nullopt), ESTADO_EXITO);
  EXPECT_EQ(borrar("b.txt"), ESTADO_EXITO);
  EXPECT_EQ(api.llamadas, (std::vector<std::string>{"papelera carpeta cS", "papelera archivo fB"}));
  EXPECT_EQ(claves(), (std::vector<std::string>{"Docs", "Docs/a.txt", "Fotos"}));
  EXPECT_EQ(aplicados(), (std::vector<RegistroCambio>{Borrado{"Docs/Sub"}, Borrado{"b.txt"}}));

  // Already gone from the service: still accepted locally.
  api.falla_papelera = Falla::api("noExiste", 404);
  EXPECT_EQ(borrar("Docs/a.txt"), ESTADO_EXITO);
  EXPECT_EQ(claves(), (std::vector<std::string>{"Docs", "Fotos"}));
}

TEST_F(AplicarCambio, LoQueNoTocaAlServicioPasaSinMas) {
  const std::string antes = prueba::leer(ruta_estado());
  struct Caso {
    std::string ruta;
    TipoCambio tipo;
    std::optional<std::string> destino;
  };
  const Caso casos[] = {
      {"\\Users\\Ana\\Desktop\\a.txt", TipoCambio::Renombrado, "a.txt"},  // outside the sync folder
      {"\\Users\\Ana\\Desktop\\a.txt", TipoCambio::Borrado, std::nullopt},
      {"\\Users\\Ana\\Tovix\\nuevo.txt", TipoCambio::Renombrado, "otro.txt"},  // never synced
      {"\\Users\\Ana\\Tovix\\nuevo.txt", TipoCambio::Borrado, std::nullopt},
      {"\\Users\\Ana\\Tovix\\Docs\\a.txt", TipoCambio::Renombrado, "docs/a.txt"},  // same name
  };
  for (const auto& c : casos) EXPECT_EQ(aplicar_cambio_con(entorno, llamar, c.ruta, c.tipo, c.destino), ESTADO_EXITO);
  EXPECT_TRUE(api.llamadas.empty());
  EXPECT_EQ(prueba::leer(ruta_estado()), antes);
  EXPECT_TRUE(aplicados().empty());
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(cartero.mensajes().empty());
}

TEST_F(AplicarCambio, RechazadoSeNiegaConSuAviso) {
  struct Caso {
    std::string desde;
    std::string hacia;
    std::optional<Falla> falla_renombrar;
    std::string en_log;
    AvisoCambio aviso;
  };
  const Caso casos[] = {
      {"Docs/a.txt", "Nueva/a.txt", std::nullopt,
       "el Explorador no pudo cambiar Docs/a.txt: la API respondió 400: mover", AvisoCambio::CarpetaNoLista},
      {"b.txt", "c.txt", Falla::api("permiso", 403),
       "el Explorador no pudo cambiar b.txt: la API respondió 403: permiso", AvisoCambio::SinPermiso},
      {"b.txt", "c.txt", Falla::no_responde("x"), "el Explorador no pudo cambiar b.txt: Tovix no respondió: x",
       AvisoCambio::NoGuardado},
      {"b.txt", "c.txt", Falla::api("servidor", 500),
       "el Explorador no pudo cambiar b.txt: la API respondió 500: servidor", AvisoCambio::NoGuardado},
  };
  const std::string antes = prueba::leer(ruta_estado());
  std::vector<prueba::Mensaje> esperados;
  for (const auto& c : casos) {
    api.falla_renombrar = c.falla_renombrar;
    const std::size_t llamadas = api.llamadas.size();
    EXPECT_EQ(renombrar(c.desde, c.hacia), ESTADO_ACCESO_DENEGADO);
    // Into a folder the service does not know yet, nothing is asked.
    EXPECT_EQ(api.llamadas.size() - llamadas, c.aviso == AvisoCambio::CarpetaNoLista ? 0u : 1u) << c.en_log;
    EXPECT_NE(log().find(" " + c.en_log + "\n"), std::string::npos) << c.en_log;
    esperados.push_back({MSG_AVISO_CAMBIO, static_cast<std::uintptr_t>(c.aviso)});
  }
  EXPECT_EQ(cartero.mensajes(), esperados);
  EXPECT_EQ(prueba::leer(ruta_estado()), antes);
  EXPECT_TRUE(aplicados().empty());
  EXPECT_EQ(log().find("en Tovix"), std::string::npos);
}

TEST_F(AplicarCambio, CadaCambioQuedaEnLaActividad) {
  entorno.segundos_unix = [] { return std::int64_t{0}; };
  EXPECT_EQ(renombrar("b.txt", "c.txt"), ESTADO_EXITO);
  EXPECT_EQ(renombrar("Docs/a.txt", "Fotos/a.txt"), ESTADO_EXITO);
  EXPECT_EQ(borrar("Fotos/a.txt"), ESTADO_EXITO);
  api.falla_renombrar = Falla::api("permiso", 403);
  EXPECT_EQ(renombrar("c.txt", "d.txt"), ESTADO_ACCESO_DENEGADO);
  const std::string h = R"({"hora":"1970-01-01T00:00:00Z",)";
  EXPECT_EQ(
      prueba::leer(datos / ARCHIVO_ACTIVIDAD),
      h +
          R"("accion":"renombrado","ruta":"b.txt","motivo":"cambiado en el Explorador","a":"c.txt"})"
          "\n" +
          h +
          R"("accion":"movido","ruta":"Docs/a.txt","motivo":"cambiado en el Explorador","a":"Fotos/a.txt"})"
          "\n" +
          h +
          R"("accion":"borrado_explorador","ruta":"Fotos/a.txt","motivo":"borrado en el Explorador; a la papelera de Tovix"})"
          "\n" +
          h +
          R"("accion":"rechazado_explorador","ruta":"c.txt","motivo":"la API respondió 403: permiso","a":"d.txt"})"
          "\n");
}

TEST_F(AplicarCambio, CandadosRotos) {
  // A broken root slot reads as an empty root id.
  romper(compartido.carpeta_raiz);
  EXPECT_EQ(renombrar("Docs/a.txt", "a.txt"), ESTADO_EXITO);
  EXPECT_EQ(api.llamadas, std::vector<std::string>{"mover archivo fA "});

  // A broken change list drops the record, the state is still saved.
  try {
    auto g = compartido.cambios_aplicados.tomar();
    throw std::runtime_error("falla");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(renombrar("b.txt", "c.txt"), ESTADO_EXITO);
  EXPECT_TRUE(cargar_estado(ruta_estado()).contains("c.txt"));
  EXPECT_EQ(aplicados(), (std::vector<RegistroCambio>{Movido{"Docs/a.txt", "a.txt"}}));
}

TEST_F(AplicarCambio, SiNoSePuedeGuardarIgualSeAcepta) {
  fs::create_directories(datos / "estado.tmp" / "ocupado");  // the save's temporary file cannot be written
  EXPECT_EQ(renombrar("b.txt", "c.txt"), ESTADO_EXITO);
  EXPECT_TRUE(cargar_estado(ruta_estado()).contains("b.txt"));
  EXPECT_EQ(aplicados(), (std::vector<RegistroCambio>{Movido{"b.txt", "c.txt"}}));
  const std::string l = log();
  auto guardar = l.find(" no se pudo guardar el estado: disco: ");
  auto hecho = l.find(" en Tovix: Renombrar");
  EXPECT_NE(guardar, std::string::npos) << l;
  EXPECT_NE(hecho, std::string::npos);
  EXPECT_LT(guardar, hecho);
}

TEST_F(AplicarCambio, SinClienteNoSeGuarda) {
  // The program's form reads the client slot: empty, then broken.
  for (bool roto : {false, true}) {
    if (roto) romper(compartido.cliente);
    EXPECT_EQ(aplicar_cambio_del_explorador(entorno, "C:/Users/Ana/Tovix/b.txt", TipoCambio::Renombrado, "c.txt"),
              ESTADO_ACCESO_DENEGADO);
  }
  EXPECT_EQ(cartero.mensajes(),
            (std::vector<prueba::Mensaje>{{MSG_AVISO_CAMBIO, static_cast<std::uintptr_t>(AvisoCambio::NoGuardado)},
                                          {MSG_AVISO_CAMBIO, static_cast<std::uintptr_t>(AvisoCambio::NoGuardado)}}));
  EXPECT_NE(log().find(" el Explorador no pudo cambiar b.txt: sin internet: sin sesión\n"), std::string::npos);
  EXPECT_TRUE(cargar_estado(ruta_estado()).contains("b.txt"));
}

}  // namespace
}  // namespace tovix
