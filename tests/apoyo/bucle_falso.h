#pragma once
// The sync loop's surroundings for tests, with a fake clock: each one-second
// wait moves the monotonic clock on by one second, so the minute between
// passes and the 30-minute upload pause take no time; the pass's sleeps
// return at once and its wall clock stands still.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cliente/cliente.h"
#include "comun/compartido.h"
#include "motor/bucle.h"

namespace tovix::prueba {

class BucleFalso {
 public:
  // The shared slots and the data folder the loop uses; the local side
  // (entorno.hacer_lado) is the test's to set.
  BucleFalso(Compartido& compartido, const std::filesystem::path& datos, std::int64_t segundos = 0);
  BucleFalso(const BucleFalso&) = delete;
  BucleFalso& operator=(const BucleFalso&) = delete;

  EntornoBucle entorno;
  std::int64_t segundos;                        // the monotonic clock
  int esperas = 0;                              // one-second waits so far
  std::function<void(int esperas)> al_esperar;  // after each wait
};

// A client of the service at `base` through the platform's transport, with a
// network check that always answers `red`.
std::shared_ptr<Cliente> cliente_de_prueba(const std::string& base, std::optional<std::string> token,
                                           EstadoRed red = EstadoRed::Internet);

}  // namespace tovix::prueba
