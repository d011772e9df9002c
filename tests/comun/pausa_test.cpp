#include "comun/pausa.h"

#include <gtest/gtest.h>

#include "apoyo/temporal.h"
#include "comun/archivos.h"

namespace tovix {
namespace {

// 2027-01-15 10:42:00 UTC.
constexpr std::int64_t AHORA = 1'800'009'720;
constexpr std::int64_t MEDIANOCHE_UTC = 1'800'057'600;  // 2027-01-16 00:00 UTC

TEST(Pausa, CuandoTerminaCadaDuracion) {
  struct Caso {
    const char* nombre;
    DuracionPausa duracion;
    std::int64_t ahora, desfase, fin;
  };
  const Caso casos[] = {
      {"one hour", DuracionPausa::UnaHora, AHORA, 0, AHORA + 3600},
      {"until resumed", DuracionPausa::HastaReanudar, AHORA, 0, PAUSA_SIN_FIN},
      {"tomorrow in UTC", DuracionPausa::HastaManana, AHORA, 0, MEDIANOCHE_UTC},
      // 10:42 UTC is 07:42 in UTC-3: local midnight is 03:00 UTC the next day.
      {"tomorrow west of UTC", DuracionPausa::HastaManana, AHORA, -3 * 3600, MEDIANOCHE_UTC + 3 * 3600},
      // 10:42 UTC is 00:42 on the 16th in UTC+14: midnight of the 17th there.
      {"tomorrow far east, already the next day", DuracionPausa::HastaManana, AHORA, 14 * 3600,
       MEDIANOCHE_UTC + 86400 - 14 * 3600},
      {"tomorrow at exactly midnight is a whole day", DuracionPausa::HastaManana, MEDIANOCHE_UTC, 0,
       MEDIANOCHE_UTC + 86400},
      {"tomorrow before 1970", DuracionPausa::HastaManana, -10, 0, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(fin_de_pausa(c.duracion, c.ahora, c.desfase), c.fin);
  }
}

TEST(Pausa, RigeHastaSuFin) {
  EXPECT_FALSE(en_pausa(SIN_PAUSA, AHORA));
  EXPECT_TRUE(en_pausa(AHORA + 1, AHORA));
  EXPECT_FALSE(en_pausa(AHORA, AHORA));
  EXPECT_TRUE(en_pausa(PAUSA_SIN_FIN, AHORA));
}

TEST(Pausa, TextoGuardado) {
  struct Caso {
    std::string texto;
    std::int64_t fin;
  };
  const Caso casos[] = {
      {"1800013320\n", 1'800'013'320},
      {"hasta reanudar\n", PAUSA_SIN_FIN},
      {"1800013320\r\n", 1'800'013'320},
      {"", SIN_PAUSA},
      {"-5\n", SIN_PAUSA},
      {"12abc\n", SIN_PAUSA},
      {"0\n", SIN_PAUSA},
      {"99999999999999999999\n", SIN_PAUSA},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(pausa_de_texto(c.texto), c.fin);
  }
  for (std::int64_t fin : {std::int64_t{1'800'013'320}, PAUSA_SIN_FIN})
    EXPECT_EQ(pausa_de_texto(texto_de_pausa(fin)), fin);
}

TEST(Pausa, SobreviveEnLaCarpetaDeDatos) {
  prueba::CarpetaTemporal tmp;
  const auto datos = tmp / "datos";  // created on the first save
  EXPECT_EQ(leer_pausa(datos), SIN_PAUSA);
  ASSERT_TRUE(guardar_pausa(datos, AHORA + 3600));
  EXPECT_EQ(leer_pausa(datos), AHORA + 3600);
  ASSERT_TRUE(guardar_pausa(datos, PAUSA_SIN_FIN));
  EXPECT_EQ(leer_pausa(datos), PAUSA_SIN_FIN);
  EXPECT_FALSE(std::filesystem::exists(datos / "pausa.tmp"));
  ASSERT_TRUE(guardar_pausa(datos, SIN_PAUSA));
  EXPECT_FALSE(std::filesystem::exists(datos / ARCHIVO_PAUSA));
  EXPECT_EQ(leer_pausa(datos), SIN_PAUSA);
}

}  // namespace
}  // namespace tovix
