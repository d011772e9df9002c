#pragma once
// Test doubles for the Explorer change handling: a service view that
// records its calls, and a tray poster that records its messages.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cliente/api.h"
#include "comun/cartero.h"

namespace tovix::prueba {

// Records every call and answers from a script per operation.
class CambiosGrabador final : public ApiCambios {
 public:
  mutable std::vector<std::string> llamadas;
  std::optional<Falla> falla_renombrar, falla_papelera, falla_mover;

  Hecho renombrar(bool carpeta, const std::string& id, const std::string& nombre) const override {
    llamadas.push_back("renombrar " + std::string(carpeta ? "carpeta " : "archivo ") + id + " " + nombre);
    return responder(falla_renombrar);
  }
  Hecho mandar_a_papelera(bool carpeta, const std::string& id) const override {
    llamadas.push_back("papelera " + std::string(carpeta ? "carpeta " : "archivo ") + id);
    return responder(falla_papelera);
  }
  Hecho mover(bool carpeta, const std::string& id, const std::string& destino_id) const override {
    llamadas.push_back("mover " + std::string(carpeta ? "carpeta " : "archivo ") + id + " " + destino_id);
    return responder(falla_mover);
  }

 private:
  static Hecho responder(const std::optional<Falla>& f) {
    if (f) return fallar(*f);
    return {};
  }
};

class CarteroGrabador final : public Cartero {
 public:
  void publicar(std::uint32_t mensaje, std::uintptr_t wparam) override {
    std::lock_guard l(m_);
    mensajes_.emplace_back(mensaje, wparam);
  }
  std::vector<std::pair<std::uint32_t, std::uintptr_t>> mensajes() const {
    std::lock_guard l(m_);
    return mensajes_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::pair<std::uint32_t, std::uintptr_t>> mensajes_;
};

}  // namespace tovix::prueba
