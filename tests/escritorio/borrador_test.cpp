#include "escritorio/borrador.h"

#include <gtest/gtest.h>

#include "apoyo/temporal.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;

TEST(Borrador, GuardaCompactoYSinRecortar) {
  CarpetaTemporal t;
  const fs::path datos = t / "a" / "b";  // missing parents are created
  const std::pair<std::string, std::string> casos[] = {
      {"ana@x.com", R"({"correo":"ana@x.com"})"},
      {" ana", R"({"correo":" ana"})"},
      {"a\"b\\c\td", R"({"correo":"a\"b\\c\td"})"},
      {"jos\u00e9@ni\u00f1o.mx", "{\"correo\":\"jos\u00e9@ni\u00f1o.mx\"}"},
  };
  for (const auto& [correo, archivo] : casos) {
    guardar_borrador(datos, correo);
    EXPECT_EQ(prueba::leer(datos / ARCHIVO_BORRADOR), archivo);
    EXPECT_EQ(leer_borrador(datos), correo);
  }
}

TEST(Borrador, TextoEnBlancoBorraElArchivo) {
  CarpetaTemporal t;
  // One letter typed, then deleted again.
  guardar_borrador(t.ruta(), "a");
  ASSERT_TRUE(fs::exists(t / ARCHIVO_BORRADOR));
  guardar_borrador(t.ruta(), "");
  EXPECT_FALSE(fs::exists(t / ARCHIVO_BORRADOR));

  guardar_borrador(t.ruta(), "a");
  guardar_borrador(t.ruta(), " \t\u3000\u00a0");
  EXPECT_FALSE(fs::exists(t / ARCHIVO_BORRADOR));
  // Blank text with no data folder at all does not create it.
  guardar_borrador(t / "nueva", "  ");
  EXPECT_FALSE(fs::exists(t / "nueva"));
}

TEST(Borrador, LeeSoloUnBorradorValido) {
  CarpetaTemporal t;
  const std::pair<std::string, std::optional<std::string>> casos[] = {
      {R"({"correo":"ana@x.com"})", "ana@x.com"},
      {" \n {\"otro\": 1, \"correo\": \" ana\"}\r\n", " ana"},
      {R"({"correo":"  "})", std::nullopt},
      {"{\"correo\":\"\\u2003\"}", std::nullopt},
      {R"({"correo":5})", std::nullopt},
      {R"({"correo":null})", std::nullopt},
      {R"({"otro":"ana"})", std::nullopt},
      {R"(["ana"])", std::nullopt},
      {R"("ana")", std::nullopt},
      {R"({"correo":"ana"} x)", std::nullopt},
      {R"({"correo":"ana")", std::nullopt},
      {"{\"correo\":\"a\xff\"}", std::nullopt},
      {"", std::nullopt},
      // Not a draft this program wrote: nested, or far too long.
      {R"({"correo":"ana","otro":[[1]]})", std::nullopt},
      {R"({"correo":"ana")" + std::string(100 << 10, ' ') + "}", std::nullopt},
  };
  for (const auto& [archivo, esperado] : casos) {
    prueba::escribir(t / ARCHIVO_BORRADOR, archivo);
    EXPECT_EQ(leer_borrador(t.ruta()), esperado) << archivo;
  }
  fs::remove(t / ARCHIVO_BORRADOR);
  EXPECT_EQ(leer_borrador(t.ruta()), std::nullopt);
}

TEST(Borrador, LosErroresSeIgnoran) {
  CarpetaTemporal t;
  // A data folder that cannot be created (a file is in the way).
  prueba::escribir(t / "archivo", "x");
  guardar_borrador(t / "archivo", "ana");
  EXPECT_EQ(leer_borrador(t / "archivo"), std::nullopt);
  borrar_borrador(t.ruta());
  borrar_borrador(t / "no-existe");
  guardar_borrador(t.ruta(), "ana");
  borrar_borrador(t.ruta());
  EXPECT_FALSE(fs::exists(t / ARCHIVO_BORRADOR));
  EXPECT_EQ(leer_borrador(t.ruta()), std::nullopt);
}

}  // namespace
}  // namespace tovix
