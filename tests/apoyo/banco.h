#pragma once
// The development service with clients pointed at it, for the client tests.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "cliente/cliente.h"
#include "servicio/servicio.h"

namespace tovix::prueba {

// A connectivity check whose answer a test sets, and which counts its uses.
class RedDePrueba final : public Conectividad {
 public:
  EstadoRed consultar() const override {
    ++consultas;
    return estado.load();
  }
  std::atomic<EstadoRed> estado{EstadoRed::Internet};
  mutable std::atomic<int> consultas{0};
};

// Limits short enough that a test hitting one ends quickly.
inline Limites limites_cortos() {
  Limites l;
  l.cabecera_respuesta = Milisegundos(300);
  l.estancamiento = Milisegundos(300);
  return l;
}

struct Banco {
  explicit Banco(dev::Opciones opciones = {}) : servicio(std::move(opciones)) {}

  Cliente cliente(std::optional<std::string> token, const Limites& limites = {}, std::string pem_extra = {},
                  std::optional<std::string> base = {}) {
    return Cliente(base.value_or(servicio.base()), std::move(token),
                   transporte_de_plataforma(limites, std::move(pem_extra)), red);
  }
  Cliente con_sesion(const Limites& limites = {}) { return cliente(servicio.token(), limites); }

  dev::Servicio servicio;
  std::shared_ptr<RedDePrueba> red = std::make_shared<RedDePrueba>();
};

}  // namespace tovix::prueba
