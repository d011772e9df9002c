#include "comun/fechas.h"

#include "comun/calendario.h"

namespace tovix {

namespace {

// Reads exactly `n` decimal digits at `i`.
std::optional<int> digitos(std::string_view s, std::size_t& i, std::size_t n) {
  if (i + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    char c = s[i + k];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  i += n;
  return v;
}

bool leer(std::string_view s, std::size_t& i, char c) {
  if (i < s.size() && s[i] == c) {
    ++i;
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::int64_t> tiempo_de_archivo(std::string_view s) {
  std::size_t i = 0;
  auto a = digitos(s, i, 4);
  if (!a || !leer(s, i, '-')) return std::nullopt;
  auto m = digitos(s, i, 2);
  if (!m || !leer(s, i, '-')) return std::nullopt;
  auto d = digitos(s, i, 2);
  if (!d || !(leer(s, i, 'T') || leer(s, i, 't') || leer(s, i, ' '))) return std::nullopt;
  auto h = digitos(s, i, 2);
  if (!h || !leer(s, i, ':')) return std::nullopt;
  auto mi = digitos(s, i, 2);
  if (!mi || !leer(s, i, ':')) return std::nullopt;
  auto se = digitos(s, i, 2);
  if (!se) return std::nullopt;
  if (*a < 1601 || *m < 1 || *m > 12 || *d < 1 || *d > dias_del_mes(*a, *m) || *h > 23 || *mi > 59 || *se > 60)
    return std::nullopt;

  std::int64_t fraccion = 0;  // in ticks
  if (leer(s, i, '.') || leer(s, i, ',')) {
    std::int64_t escala = TICS_POR_SEGUNDO;
    std::size_t inicio = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      escala /= 10;  // digits past the seventh are below a tick
      fraccion += (s[i] - '0') * escala;
      ++i;
    }
    if (i == inicio) return std::nullopt;
  }

  std::int64_t desfase = 0;  // seconds east of UTC
  if (!(leer(s, i, 'Z') || leer(s, i, 'z'))) {
    int signo = leer(s, i, '+') ? 1 : (leer(s, i, '-') ? -1 : 0);
    if (signo == 0) return std::nullopt;
    auto dh = digitos(s, i, 2);
    if (!dh) return std::nullopt;
    leer(s, i, ':');
    auto dm = digitos(s, i, 2);
    if (!dm || *dh > 23 || *dm > 59) return std::nullopt;
    desfase = signo * (*dh * 3600 + *dm * 60);
  }
  if (i != s.size()) return std::nullopt;

  // A leap second counts as the last second of its minute.
  const std::int64_t segundos =
      dias_desde_1970(*a, *m, *d) * 86400 + *h * 3600 + *mi * 60 + (*se == 60 ? 59 : *se) - desfase;
  const std::int64_t desde_1601 = segundos + SEGUNDOS_1601_A_1970;
  if (desde_1601 < 0) return std::nullopt;
  return desde_1601 * TICS_POR_SEGUNDO + fraccion;
}

std::int64_t tiempo_de_unix(std::int64_t segundos) {
  if (segundos < -SEGUNDOS_1601_A_1970) return 0;
  return (segundos + SEGUNDOS_1601_A_1970) * TICS_POR_SEGUNDO;
}

std::int64_t fecha_de_marcador(std::string_view version, std::int64_t ahora) {
  return tiempo_de_archivo(version).value_or(ahora);
}

}  // namespace tovix
