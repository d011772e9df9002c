#pragma once
// A service view for the Explorer change handling that records its calls
// (the tray poster that records its messages is in apoyo).
#include <optional>
#include <string>
#include <vector>

#include "cliente/api.h"
#include "apoyo/cartero_grabador.h"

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

}  // namespace tovix::prueba
