#pragma once
// Starting without the service: which account-check failures mean "not
// reachable yet" (the tray waits offline and the check is retried), how
// long to wait between tries, and the retry loop itself. Portable; the
// session loop's Windows side runs it on a thread of its own.
#include <cstdint>
#include <functional>
#include <optional>

#include "cliente/tipos.h"
#include "comun/cartero.h"
#include "comun/falla.h"

namespace tovix {

// The tray state for a failure that the network or the service may soon
// mend (no internet, no answer, a stall, the service's own 5xx trouble),
// or DireccionRechazada for a service address the program refuses (a
// setting to fix, asked again every 5 minutes); nothing for every other
// failure, which still ends the run or, for 401, the session.
std::optional<EstadoBandeja> estado_sin_red(const Falla& falla);

// Seconds to wait after the `intento`-th failed try (0 is the first):
// 5, 10, 20, ... doubling up to 5 minutes.
inline constexpr std::int64_t PRIMERA_ESPERA = 5;
inline constexpr std::int64_t ESPERA_MAXIMA = 300;
std::int64_t espera_reintento(unsigned intento);

// Asks `yo` until it answers with an account or a failure that waiting will
// not mend (a refused address waits ESPERA_MAXIMA each time). Between tries
// it calls `esperar(segundos, estado)`, which returns
// false to stop (the user quit or signed out): the last answer is returned.
// `esperar` may return early (the network came back, "Sync now").
Resultado<Cuenta> reintentar_cuenta(const std::function<Resultado<Cuenta>()>& yo,
                                    const std::function<bool(std::int64_t, EstadoBandeja)>& esperar);

}  // namespace tovix
