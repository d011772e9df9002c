/*
 * Checks how the program reads its arguments and picks the service address, and how it keeps the
 * files of its data folder. The argument and address tests are tables of inputs and expected
 * results that touch no disk. The icon, stored id and uninstall tests run in a CarpetaTemporal of
 * their own and look at the files afterwards, because what those functions leave on disk is the
 * result that counts.
 */
#include "portatil/proceso.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "apoyo/temporal.h"
#include "comun/carpeta_datos.h"
#include "portatil/desinstalar.h"
#include "portatil/raiz.h"

namespace tovix {
namespace {

using prueba::CarpetaTemporal;
namespace fs = std::filesystem;

// The match is on one whole argument, with case and spaces as given, at any position. An empty
// list is a plain no.
TEST(Proceso, SoloElArgumentoExactoPideDesinstalar) {
  struct Caso {
    std::vector<std::u16string> args;
    bool desinstala;
  };
  const Caso casos[] = {
      {{u"C:\\Tovix.exe"}, false},
      {{u"C:\\Tovix.exe", u"--desinstalar"}, true},
      {{u"C:\\Tovix.exe", u"/x", u"--desinstalar", u"y"}, true},
      {{u"--desinstalar"}, true},  // the program path counts too
      {{u"C:\\Tovix.exe", u"--DESINSTALAR"}, false},
      {{u"C:\\Tovix.exe", u"--desinstalarx"}, false},
      {{u"C:\\Tovix.exe", u" --desinstalar"}, false},
      {{u"C:\\Tovix.exe", u"-desinstalar"}, false},
      {{}, false},
  };
  for (const auto& c : casos) EXPECT_EQ(pide_desinstalar(c.args), c.desinstala);
}

// Unknown arguments are skipped and the first known one decides: in x, --reabrir, --cerrar the
// answer is Reabrir.
TEST(Proceso, LosPedidosDelInstaladorSonExactos) {
  struct Caso {
    std::vector<std::u16string> args;
    PedidoInstalador pedido;
  };
  const std::vector<Caso> casos = {
      {{u"C:\\Tovix.exe"}, PedidoInstalador::Ninguno},
      {{u"C:\\Tovix.exe", u"--cerrar"}, PedidoInstalador::Cerrar},
      {{u"C:\\Tovix.exe", u"--reabrir"}, PedidoInstalador::Reabrir},
      {{u"C:\\Tovix.exe", u"--CERRAR"}, PedidoInstalador::Ninguno},
      {{u"C:\\Tovix.exe", u"--reabrir=1"}, PedidoInstalador::Ninguno},
      {{u"C:\\Tovix.exe", u"x", u"--reabrir", u"--cerrar"}, PedidoInstalador::Reabrir},  // the first one counts
  };
  for (const Caso& c : casos) EXPECT_EQ(pedido_del_instalador(c.args), c.pedido);
}

// Only an unset value passes the choice on, from tovix_api to politica to the default. An empty
// string counts as set, so it wins even over a policy address. The address comes back as written,
// final slash included.
TEST(Proceso, DireccionDelServicio) {
  struct Caso {
    std::optional<std::string> tovix_api, politica;
    std::string base;
  };
  const std::vector<Caso> casos = {
      {std::nullopt, std::nullopt, "https://api.tovix.app"},
      {"http://127.0.0.1:8080/", std::nullopt, "http://127.0.0.1:8080/"},
      {"", std::nullopt, ""},  // set and empty stays empty
      {std::nullopt, "https://tovix.ejemplo.test", "https://tovix.ejemplo.test"},
      // TOVIX_API is for development and wins over the administrator's value.
      {"http://127.0.0.1:8080", "https://tovix.ejemplo.test", "http://127.0.0.1:8080"},
      {"", "https://tovix.ejemplo.test", ""},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(base_del_servicio(c.tovix_api, c.politica, "https://api.tovix.app"), c.base)
        << c.tovix_api.value_or("(unset)") << " " << c.politica.value_or("(unset)");
}

class Icono : public ::testing::Test {
 protected:
  // The data starts with a zero byte, so code that took it for a C string would store nothing and
  // fail the comparison.
  std::vector<unsigned char> icono{0, 0, 1, 0, 7, 0, 'P', 'N', 'G', 0xff};
  std::string bytes() const { return std::string(icono.begin(), icono.end()); }
  CarpetaTemporal t;
};

TEST_F(Icono, SeCreaConLaCarpetaYUnoIgualNoSeToca) {
  // Nothing has made Local/Tovix yet, so the call has to create both levels before it can write.
  auto datos = t / "Local/Tovix";
  asegurar_icono(datos, icono);
  EXPECT_EQ(prueba::leer(datos / "tovix.ico"), bytes());

  auto antes = fs::last_write_time(datos / "tovix.ico");
  // Moving the time back an hour makes a rewrite visible: it would bring the time back to now,
  // while two writes in quick succession could carry the same time.
  fs::last_write_time(datos / "tovix.ico", antes - std::chrono::hours(1));
  asegurar_icono(datos, icono);
  EXPECT_EQ(fs::last_write_time(datos / "tovix.ico"), antes - std::chrono::hours(1));
  EXPECT_FALSE(fs::exists(datos / "tovix.log"));
}

TEST_F(Icono, UnByteDistintoOOtroLargoSeReescribe) {
  // Three stale files: same length with other content, one byte too long, and empty.
  for (std::string viejo : {bytes(), bytes() + "x", std::string()}) {
    // Only the first case has the icon's length, so only there byte 3 goes from 0 to 1. A check
    // that compared sizes alone would leave that file as it is.
    if (!viejo.empty() && viejo.size() == icono.size()) viejo[3] ^= 1;
    prueba::escribir(t / "tovix.ico", viejo);
    asegurar_icono(t.ruta(), icono);
    EXPECT_EQ(prueba::leer(t / "tovix.ico"), bytes());
  }
}

TEST_F(Icono, UnArchivoQueNoSePuedeEscribirDejaUnaLineaPorArranque) {
  fs::create_directories(t / "tovix.ico");  // in the way, whoever runs the test
  asegurar_icono(t.ruta(), icono);
  asegurar_icono(t.ruta(), icono);
  auto log = prueba::leer(t / "tovix.log");
  // One line for each failed call, and the failure does not stop the caller.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  EXPECT_NE(log.find(" no se pudo guardar el ícono: "), std::string::npos);
}

TEST(Raiz, IdPorUsuarioDeWindowsYDelServicio) {
  // The two ids are joined with "!" after a fixed prefix. Either one changing must change the
  // result, so that two Windows users, or two accounts of one user, do not share a root.
  EXPECT_EQ(id_raiz_de("S-1-5-21-1-1001", "u-9"), "Tovix!S-1-5-21-1-1001!u-9");
  EXPECT_NE(id_raiz_de("S-1-5-21-1-1001", "u-9"), id_raiz_de("S-1-5-21-1-1002", "u-9"));
  EXPECT_NE(id_raiz_de("S-1-5-21-1-1001", "u-9"), id_raiz_de("S-1-5-21-1-1001", "u-8"));
}

TEST(Raiz, RaizIdSeGuardaTalCualYSeLeeRecortado) {
  CarpetaTemporal t;
  // A missing file reads as no id, not as an empty one.
  EXPECT_EQ(leer_raiz_id(t.ruta()), std::nullopt);
  guardar_raiz_id(t.ruta(), "Tovix!S-1!u");
  EXPECT_EQ(prueba::leer(t / "raiz-id.txt"), "Tovix!S-1!u");
  // Trimming stops at the BOM, so the space behind it stays and only the line end is cut.
  prueba::escribir(t / "raiz-id.txt", "\xEF\xBB\xBF Tovix!S-1!u\r\n");  // a BOM is not white space
  EXPECT_EQ(leer_raiz_id(t.ruta()), "\xEF\xBB\xBF Tovix!S-1!u");
  // Trimming goes beyond ASCII: U+2003, an em space, is cut along with the tab and the line end.
  prueba::escribir(t / "raiz-id.txt", " \tTovix!S-1!u\r\n\u2003");
  EXPECT_EQ(leer_raiz_id(t.ruta()), "Tovix!S-1!u");
}

TEST(Desinstalar, BorraLosArchivosDeLaSesionYDejaLoDemas) {
  CarpetaTemporal t;
  for (const char* n : {"token.bin", "raiz-id.txt", "estado.json", "estado.danado.json", "borrador-entrar.json",
                        "subidos.json", "subidos.diario", "correo-cuenta.txt", "no-sincronizados.txt", "solo-aqui.json",
                        "actividad.jsonl", "actividad.jsonl.1", "retenidos.json", "pausa.txt", "tovix.ico", "tovix.log",
                        "tovix.log.1", "subidas/p.json"}) {
    // subidas/p.json needs its folder first; for the other names the parent is there already and
    // the call changes nothing.
    fs::create_directories((t / n).parent_path());
    prueba::escribir(t / n, "x");
  }
  borrar_archivos_de_sesion(t.ruta());
  for (const char* n : {"token.bin", "raiz-id.txt", "estado.json", "estado.danado.json", "borrador-entrar.json",
                        "subidos.json", "subidos.diario", "correo-cuenta.txt", "no-sincronizados.txt", "solo-aqui.json",
                        "actividad.jsonl", "actividad.jsonl.1", "retenidos.json", "pausa.txt"})
    EXPECT_FALSE(fs::exists(t / n)) << n;
  for (const char* n : {"tovix.ico", "tovix.log", "tovix.log.1", "subidas/p.json"}) EXPECT_TRUE(fs::exists(t / n)) << n;
  borrar_archivos_de_sesion(t / "nunca-existio");  // nothing to delete is no problem
}

// Every file of the data folder's table goes or stays as its row says.
TEST(Desinstalar, CadaArchivoDeLaTablaComoDiceSuFila) {
  // The names come from the table itself, so a new row is covered at once. The test above spells
  // them out, which catches a row whose flag is changed by mistake.
  CarpetaTemporal t;
  std::set<std::string> nombres;
  for (const auto& a : guardados::TODOS) {
    EXPECT_TRUE(nombres.insert(a.nombre).second) << "twice: " << a.nombre;
    prueba::escribir(t / a.nombre, "x");
  }
  borrar_archivos_de_sesion(t.ruta());
  for (const auto& a : guardados::TODOS) EXPECT_EQ(fs::exists(t / a.nombre), !a.al_desinstalar) << a.nombre;
}

}  // namespace
}  // namespace tovix
