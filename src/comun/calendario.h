#pragma once
// Dates of the proleptic Gregorian calendar, through <chrono>.
#include <chrono>
#include <cstdint>

namespace tovix {

// Days from 1970-01-01 to year `a`, month `m` (1 to 12), day `d`; a day
// past the month's end counts on into the next month.
inline std::int64_t dias_desde_1970(int a, int m, int d) {
  using namespace std::chrono;
  const sys_days primero = year(a) / month(static_cast<unsigned>(m)) / 1;
  return (primero + days(d - 1)).time_since_epoch().count();
}

// How many days month `m` (1 to 12) of year `a` has.
inline int dias_del_mes(int a, int m) {
  using namespace std::chrono;
  return static_cast<int>(static_cast<unsigned>((year(a) / month(static_cast<unsigned>(m)) / last).day()));
}

// The date `dias` days after 1970-01-01 (before it when negative). Integer
// arithmetic rather than <chrono>, whose years end at 32767: a file's time
// may hold any value.
struct FechaCivil {
  std::int64_t a = 1970;
  int m = 1;
  int d = 1;
};
inline FechaCivil fecha_civil(std::int64_t dias) {
  dias += 719468;
  const std::int64_t era = (dias >= 0 ? dias : dias - 146096) / 146097;
  const std::int64_t dia_era = dias - era * 146097;
  const std::int64_t ano_era = (dia_era - dia_era / 1460 + dia_era / 36524 - dia_era / 146096) / 365;
  const std::int64_t dia_ano = dia_era - (365 * ano_era + ano_era / 4 - ano_era / 100);
  const std::int64_t mp = (5 * dia_ano + 2) / 153;
  FechaCivil f;
  f.d = static_cast<int>(dia_ano - (153 * mp + 2) / 5 + 1);
  f.m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  f.a = ano_era + era * 400 + (f.m <= 2 ? 1 : 0);
  return f;
}

}  // namespace tovix
