#pragma once
// A log kept in memory: the lines the code under test wrote, in order.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "comun/registro.h"

namespace tovix::prueba {

class RegistroEnMemoria {
 public:
  // The sink to hand to the code under test; this object must outlive it.
  Registro sumidero() {
    return [this](std::string_view mensaje) {
      std::lock_guard candado(m_);
      lineas_.emplace_back(mensaje);
    };
  }

  std::vector<std::string> lineas() const {
    std::lock_guard candado(m_);
    return lineas_;
  }

  // The lines as the log file holds them after the time: " {line}\n" each.
  std::string texto() const {
    std::string t;
    for (const auto& l : lineas()) t += " " + linea_de_registro(l) + "\n";
    return t;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lineas_;
};

}  // namespace tovix::prueba
