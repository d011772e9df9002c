#include "comun/registro.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "apoyo/registro_memoria.h"
#include "apoyo/temporal.h"

namespace tovix {
namespace {

using prueba::CarpetaTemporal;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(Registro, LineaConSegundosYMensajeCreandoLaCarpeta) {
  CarpetaTemporal t;
  auto carpeta = t / "no/existe/Tovix";
  registrar(carpeta, "hola ñandú", system_clock::time_point(seconds(1700000000)));
  registrar(carpeta, "dos\nlíneas", system_clock::time_point(seconds(1700000001)));
  EXPECT_EQ(prueba::leer(carpeta / "tovix.log"), "1700000000 hola ñandú\n1700000001 dos\\nlíneas\n");
}

// Text from outside (names, codes, details) cannot break a line or forge one.
TEST(Registro, LosCaracteresDeControlQuedanALaVista) {
  const std::pair<std::string, std::string> casos[] = {
      {"nombre: a\n1700000000 la app se cerró: falsa", "nombre: a\\n1700000000 la app se cerró: falsa"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0y\x1B[31mrojo\x7F", 15), "nul\\x00y\\x1B[31mrojo\\x7F"},
      {"nel\xC2\x85 y separador\xE2\x80\xA8", "nel\\u0085 y separador\xE2\x80\xA8"},
      {"ñandú C:\\Users\\ana \xF0\x9F\x93\x81", "ñandú C:\\Users\\ana \xF0\x9F\x93\x81"},
  };
  for (const auto& [mensaje, linea] : casos) {
    CarpetaTemporal t;
    registrar(t.ruta(), mensaje, system_clock::time_point(seconds(5)));
    EXPECT_EQ(prueba::leer(t / "tovix.log"), "5 " + linea + "\n") << mensaje;
  }
}

TEST(Registro, RelojAnteriorA1970DaCero) {
  CarpetaTemporal t;
  registrar(t.ruta(), "antes", system_clock::time_point(seconds(-5)));
  EXPECT_EQ(prueba::leer(t / "tovix.log"), "0 antes\n");
}

TEST(Registro, RotaSoloPasadoElLimite) {
  CarpetaTemporal t;
  auto log = t / "tovix.log";
  auto ahora = system_clock::time_point(seconds(7));
  prueba::escribir(t / "tovix.log.1", "viejo\n");
  prueba::escribir(log, std::string(LIMITE_LOG, 'x'));

  // Exactly at the limit: not moved; the line makes it larger.
  registrar(t.ruta(), "a", ahora);
  EXPECT_EQ(std::filesystem::file_size(log), LIMITE_LOG + 4);
  EXPECT_EQ(prueba::leer(t / "tovix.log.1"), "viejo\n");

  // Past the limit: moved over the previous log before the line is written.
  registrar(t.ruta(), "b", ahora);
  EXPECT_EQ(prueba::leer(log), "7 b\n");
  EXPECT_EQ(std::filesystem::file_size(t / "tovix.log.1"), LIMITE_LOG + 4);
}

// A move that fails (the previous log is not a file it can replace) never
// lets the log grow without bound: up to twice the limit, then no more.
TEST(Registro, SinRotacionPosibleElLogNoCreceSinFin) {
  CarpetaTemporal t;
  auto log = t / "tovix.log";
  std::filesystem::create_directories(t / "tovix.log.1" / "dentro");
  prueba::escribir(log, std::string(2 * LIMITE_LOG - 2, 'x'));
  const auto ahora = system_clock::time_point(seconds(7));
  for (int i = 0; i < 3; ++i) registrar(t.ruta(), "a", ahora);
  EXPECT_EQ(std::filesystem::file_size(log), 2 * LIMITE_LOG + 2);
  std::filesystem::remove_all(t / "tovix.log.1");
  registrar(t.ruta(), "b", ahora);
  EXPECT_EQ(prueba::leer(log), "7 b\n");
}

TEST(Registro, LogQueNoSePuedeAbrirSeIgnora) {
  CarpetaTemporal t;
  std::filesystem::create_directories(t / "tovix.log");  // cannot be opened for writing
  registrar(t.ruta(), "nada", system_clock::time_point(seconds(1)));
  EXPECT_TRUE(std::filesystem::is_directory(t / "tovix.log"));
  // And a data folder that cannot be created (a file in its place).
  prueba::escribir(t / "archivo", "x");
  registrar(t / "archivo" / "Tovix", "nada");
}

TEST(Registro, UnaExcepcionDelHiloQuedaEnElRegistro) {
  prueba::RegistroEnMemoria registro;
  auto anterior = poner_registro_del_programa(registro.sumidero());
  bool despues = false;
  sin_escapes([] { throw std::runtime_error("índice fuera de rango"); });
  sin_escapes([] { throw 7; });
  sin_escapes([&] { despues = true; });
  poner_registro_del_programa(std::move(anterior));
  EXPECT_TRUE(despues);
  auto log = registro.texto();
  EXPECT_NE(log.find(" la app se cerró por un error: índice fuera de rango\n"), std::string::npos);
  EXPECT_NE(log.find(" la app se cerró por un error: excepción desconocida\n"), std::string::npos);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

}  // namespace
}  // namespace tovix
