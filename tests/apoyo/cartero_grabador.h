#pragma once
// A tray poster that records every message it is given, from any thread.
#include <cstdint>
#include <mutex>
#include <vector>

#include "comun/cartero.h"

namespace tovix::prueba {

struct Mensaje {
  std::uint32_t numero = 0;
  std::uintptr_t wparam = 0;
  friend bool operator==(const Mensaje&, const Mensaje&) = default;
};

class CarteroGrabador final : public Cartero {
 public:
  void publicar(std::uint32_t numero, std::uintptr_t wparam) override {
    std::lock_guard l(m_);
    mensajes_.push_back({numero, wparam});
  }
  // What was posted so far, in order.
  std::vector<Mensaje> mensajes() const {
    std::lock_guard l(m_);
    return mensajes_;
  }
  void borrar() {
    std::lock_guard l(m_);
    mensajes_.clear();
  }

 private:
  mutable std::mutex m_;
  std::vector<Mensaje> mensajes_;
};

}  // namespace tovix::prueba
