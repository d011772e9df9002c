#pragma once
// Dates given to Windows for placeholders. Windows counts file times in
// 100-nanosecond intervals since 1601-01-01 UTC; a placeholder created with
// 0 shows no date, or one in 1601.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovix {

inline constexpr std::int64_t TICS_POR_SEGUNDO = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
inline constexpr std::int64_t SEGUNDOS_1601_A_1970 = 11'644'473'600;

// The file time of an ISO 8601 date and time as the service writes them
// ("2026-01-02T03:04:05Z"; a fraction of a second and an offset such as
// "+02:00" are read too). Absent for any other text, an impossible date, or
// one before 1601 or past year 9999.
std::optional<std::int64_t> tiempo_de_archivo(std::string_view fecha);

// The file time for Unix seconds (clamped at 1601).
std::int64_t tiempo_de_unix(std::int64_t segundos);

// The dates of a placeholder: the service's date when it can be read, else
// `ahora` (the time of creation).
std::int64_t fecha_de_marcador(std::string_view version, std::int64_t ahora);

}  // namespace tovix
