#pragma once
// A transport that stands between the client and the real one and plays
// the network's faults: a connection dropped before or after the request
// took effect, a stall that runs out a time limit, 5xx and 429 answers,
// and a dead process (every request fails: the power went). Which request
// gets which fault is a function of the seed and of the request itself,
// not of the order threads reach it, so that a seed replays alike.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cliente/transporte.h"

namespace tovix::simulacion {

enum class Averia : std::uint8_t {
  Ninguna,
  Cortar,         // no answer, no effect
  CortarDespues,  // took effect, then no answer
  Atascar,        // a time limit ran out, no effect
  Error503,
  Error429,
};

const char* nombre_averia(Averia a);

class RedAveriada final : public Transporte {
 public:
  explicit RedAveriada(std::shared_ptr<const Transporte> real) : real_(std::move(real)) {}

  // From now on, each request meets `tipo` with `porciento` chance (0: no
  // faults); the draw is seeded by `semilla`.
  void averiar(std::uint64_t semilla, Averia tipo, unsigned porciento);
  void sanar() { averiar(0, Averia::Ninguna, 0); }
  // A dead process sends nothing.
  void apagar(bool si) { apagada_.store(si); }
  // Asked before each request; false: the process died just now.
  void al_pedir(std::function<bool()> f) { al_pedir_ = std::move(f); }

  // Requests that changed something on the service and got their answer
  // (uploads created and confirmed, parts sent, Explorer changes).
  std::uint64_t cambios_hechos() const { return cambios_.load(); }
  std::uint64_t pedidos() const { return pedidos_.load(); }
  // Those changes since the last call ("POST /v1/subidas {...}", ...).
  std::vector<std::string> tomar_cambios() const;

  tl::expected<Respuesta, FallaTransporte> intercambiar(const Pedido& pedido, Receptor& receptor) const override;
  const Limites& limites() const override { return real_->limites(); }

 private:
  Averia elegir(const Pedido& pedido) const;

  std::shared_ptr<const Transporte> real_;
  mutable std::mutex m_;
  std::uint64_t semilla_ = 0;
  Averia tipo_ = Averia::Ninguna;
  unsigned porciento_ = 0;
  mutable std::map<std::string, std::uint32_t> vistos_;  // request key -> times seen
  std::atomic<bool> apagada_{false};
  std::function<bool()> al_pedir_;
  mutable std::atomic<std::uint64_t> cambios_{0}, pedidos_{0};
  mutable std::vector<std::string> anotados_;
};

}  // namespace tovix::simulacion
