/*
 * Checks how date texts from the service become file times, counted in ticks from the start of
 * 1601 in UTC, and which time is used when a text cannot be read. Expected values are built from
 * Unix seconds, independently of the parser being tested.
 */
#include "comun/fechas.h"

#include <gtest/gtest.h>

#include <string>

namespace tovix {
namespace {

constexpr std::int64_t S = TICS_POR_SEGUNDO;
// 2026-01-02T03:04:05Z in Unix seconds.
constexpr std::int64_t BASE = 1767323045;
// The shift to 1601 is in seconds, so it is added before scaling to ticks.
constexpr std::int64_t T = (BASE + SEGUNDOS_1601_A_1970) * S;

TEST(Fechas, TextosDelServicio) {
  struct Caso {
    std::string texto;
    std::optional<std::int64_t> tiempo;
  };
  // An offset is subtracted to reach UTC: 05:04:05+02:00 is 03:04:05Z, hence T. The leap second
  // 23:59:60 gives the same time as 23:59:59. Zero, the first instant of 1601, is valid, and
  // anything earlier is refused.
  const Caso casos[] = {
      {"2026-01-02T03:04:05Z", T},
      {"2026-01-02t03:04:05z", T},
      {"2026-01-02 03:04:05Z", T},
      {"2026-01-02T03:04:05.5Z", T + S / 2},
      {"2026-01-02T03:04:05,25Z", T + S / 4},
      {"2026-01-02T03:04:05.123456789Z", T + 1234567},  // below a tick is dropped
      {"2026-01-02T05:04:05+02:00", T},
      {"2026-01-02T05:04:05+0200", T},
      {"2026-01-01T22:04:05-05:00", T},
      {"1970-01-01T00:00:00Z", SEGUNDOS_1601_A_1970 * S},
      {"1601-01-01T00:00:00Z", 0},
      {"2024-02-29T00:00:00Z", (1709164800 + SEGUNDOS_1601_A_1970) * S},
      {"2016-12-31T23:59:60Z", (1483228799 + SEGUNDOS_1601_A_1970) * S},  // a leap second
      // Not dates the program can read: the time of creation is used.
      {"", std::nullopt},
      {"f", std::nullopt},
      {"2026-01-02", std::nullopt},
      {"2026-01-02T03:04:05", std::nullopt},  // no zone: whose time?
      {"2026-01-02T03:04Z", std::nullopt},
      {"2026-13-02T03:04:05Z", std::nullopt},
      {"2026-02-29T03:04:05Z", std::nullopt},
      {"2026-01-02T24:00:00Z", std::nullopt},
      {"2026-01-02T03:60:05Z", std::nullopt},
      {"2026-01-02T03:04:05.Z", std::nullopt},
      {"2026-01-02T03:04:05Zx", std::nullopt},
      {"2026-01-02T03:04:05+25:00", std::nullopt},
      {"1600-12-31T23:59:59Z", std::nullopt},
      {"1601-01-01T00:00:00+00:01", std::nullopt},  // a minute before 1601
      {"+2026-01-02T03:04:05Z", std::nullopt},
      {"2026-1-02T03:04:05Z", std::nullopt},
      {"1767323045", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(tiempo_de_archivo(c.texto), c.tiempo);
  }
}

TEST(Fechas, SinFechaLegibleVaLaDeCreacion) {
  const std::int64_t ahora = tiempo_de_unix(BASE + 100);
  EXPECT_EQ(ahora, T + 100 * S);
  EXPECT_EQ(fecha_de_marcador("2026-01-02T03:04:05Z", ahora), T);
  EXPECT_EQ(fecha_de_marcador("", ahora), ahora);  // a folder
  EXPECT_EQ(fecha_de_marcador("ayer", ahora), ahora);
  // One second before 1601 would be negative, so it is held at 0.
  EXPECT_EQ(tiempo_de_unix(-SEGUNDOS_1601_A_1970 - 1), 0);
}

}  // namespace
}  // namespace tovix
