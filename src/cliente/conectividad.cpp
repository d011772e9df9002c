#include "cliente/conectividad.h"

namespace tovix {

Falla clasificar_sin_respuesta(EstadoRed estado, std::string detalle) {
  switch (estado) {
    case EstadoRed::SinPerfil:
    case EstadoRed::Ninguno:
    case EstadoRed::SoloLocal:
      return Falla::sin_internet(std::move(detalle));
    case EstadoRed::NivelDesconocido:
    case EstadoRed::Restringido:
    case EstadoRed::Internet:
      break;
  }
  return Falla::no_responde(std::move(detalle));
}

}  // namespace tovix
