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

}  // namespace tovix
