#include "comun/idioma.h"

namespace tovix {

Idioma idioma_de_locale(std::string_view nombre) {
  auto baja = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (nombre.size() >= 2 && baja(nombre[0]) == 'e' && baja(nombre[1]) == 's') return Idioma::Espanol;
  return Idioma::Ingles;
}

}  // namespace tovix
