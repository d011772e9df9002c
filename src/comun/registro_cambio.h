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

// An item a running pass puts on the disk (makes, adopts or replaces): it
// reaches the saved state only when the pass ends, and Explorer may change
// it before that, even before the step that makes it is taken (it is there
// already, left by a pass cut short).
struct Entrado {
  std::string ruta;  // relative path
  std::string id;    // the service's id
  bool es_carpeta = false;
  bool hecho = false;  // the step is done (else announced, not taken yet)
  friend bool operator==(const Entrado&, const Entrado&) = default;
};

}  // namespace tovix
