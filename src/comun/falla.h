#pragma once
// The failure value of every service operation and local disk operation.
#include <cstdint>
#include <string>
#include <tl/expected.hpp>

namespace tovix {

enum class TipoFalla : std::uint8_t { Api, SinInternet, NoResponde, TiempoAgotado, RespuestaIlegible, Disco };

struct Falla {
  TipoFalla tipo = TipoFalla::Disco;
  std::string codigo;        // Api only
  std::uint16_t estado = 0;  // Api only: HTTP status
  std::string detalle;       // every kind but Api

  static Falla api(std::string codigo, std::uint16_t estado);
  static Falla sin_internet(std::string detalle);
  static Falla no_responde(std::string detalle);
  static Falla tiempo_agotado(std::string detalle);
  static Falla ilegible(std::string detalle);
  static Falla disco(std::string detalle);

  bool es_api(std::uint16_t e) const { return tipo == TipoFalla::Api && estado == e; }
  bool sesion_terminada() const { return es_api(401); }

  // The Spanish log text ("la API respondió 401: sesion", "disco: ...").
  std::string texto() const;

  friend bool operator==(const Falla&, const Falla&) = default;
};

template <class T>
using Resultado = tl::expected<T, Falla>;
using Hecho = tl::expected<void, Falla>;

inline tl::unexpected<Falla> fallar(Falla f) { return tl::unexpected<Falla>(std::move(f)); }

}  // namespace tovix
