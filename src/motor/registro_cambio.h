#pragma once
// An Explorer change that the service accepted, as applied to the state.
#include <string>
#include <variant>

namespace tovix {

struct Movido {
  std::string desde;  // old relative path
  std::string hacia;  // new relative path
  friend bool operator==(const Movido&, const Movido&) = default;
};

struct Borrado {
  std::string ruta;
  friend bool operator==(const Borrado&, const Borrado&) = default;
};

using RegistroCambio = std::variant<Movido, Borrado>;

}  // namespace tovix
