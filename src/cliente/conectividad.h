#pragma once
// What the system says about internet access, asked only after a request
// failed without an answer (and not by a time limit).
#include <cstdint>
#include <memory>
#include <string>

#include "comun/falla.h"

namespace tovix {

// The system's answer. On Windows: GetInternetConnectionProfile, then
// GetNetworkConnectivityLevel on that profile.
enum class EstadoRed : std::uint8_t {
  SinPerfil,         // no internet connection profile, or asking for it failed
  NivelDesconocido,  // a profile, but asking for its level failed
  Ninguno,           // level 0, None
  SoloLocal,         // level 1, LocalAccess
  Restringido,       // level 2, ConstrainedInternetAccess
  Internet,          // level 3, InternetAccess
};

class Conectividad {
 public:
  virtual ~Conectividad() = default;
  // Runs on the thread that made the failed request.
  virtual EstadoRed consultar() const = 0;
};

// SinInternet when the system reports no internet access, else NoResponde.
Falla clasificar_sin_respuesta(EstadoRed estado, std::string detalle);

// The platform's check, defined beside the platform transport. On Linux it
// reports Internet while some interface other than loopback is up.
std::shared_ptr<Conectividad> conectividad_de_plataforma();

// A check that always gives the same answer (tests, and platforms without one).
class ConectividadFija final : public Conectividad {
 public:
  explicit ConectividadFija(EstadoRed estado) : estado_(estado) {}
  EstadoRed consultar() const override { return estado_; }

 private:
  EstadoRed estado_;
};

}  // namespace tovix
