#pragma once
// The failure value of every service operation and local disk operation.
#include <cstdint>
#include <string>
#include <system_error>
#include <tl/expected.hpp>

namespace tovix {

enum class TipoFalla : std::uint8_t { Api, SinInternet, NoResponde, TiempoAgotado, RespuestaIlegible, Disco };

struct Falla {
  TipoFalla tipo = TipoFalla::Disco;
  std::string codigo;        // Api; Disco: "lleno" when the disk is full
  std::uint16_t estado = 0;  // Api only: HTTP status
  std::string detalle;       // every kind but Api
  // Ended by a cancellation of ours (the session ends, or Windows no
  // longer waits for the content): NoResponde, never tried again.
  bool cancelada = false;

  static Falla api(std::string codigo, std::uint16_t estado);
  static Falla sin_internet(std::string detalle);
  static Falla no_responde(std::string detalle);
  static Falla tiempo_agotado(std::string detalle);
  static Falla ilegible(std::string detalle);
  static Falla disco(std::string detalle);
  static Falla cancelacion(std::string detalle);
  // The disk (or the user's quota on it) is full: said to the user as such.
  static Falla disco_lleno(std::string detalle);
  // A system error as a Disco failure with the system's text, marked full
  // when it is ENOSPC or EDQUOT (on Windows, ERROR_DISK_FULL and
  // ERROR_HANDLE_DISK_FULL).
  static Falla de_sistema(const std::error_code& ec);

  bool es_api(std::uint16_t e) const { return tipo == TipoFalla::Api && estado == e; }
  bool sesion_terminada() const { return es_api(401); }
  bool lleno() const { return tipo == TipoFalla::Disco && codigo == "lleno"; }

  // The Spanish log text ("la API respondió 401: sesion", "disco: ...").
  std::string texto() const;

  friend bool operator==(const Falla&, const Falla&) = default;
};

template <class T>
using Resultado = tl::expected<T, Falla>;
using Hecho = tl::expected<void, Falla>;

inline tl::unexpected<Falla> fallar(Falla f) { return tl::unexpected<Falla>(std::move(f)); }

// The one classification of failures: every "try again?", "the network?",
// "the service?", "the session ended?" and "cancelled?" asks here.

// The service could not be reached or did not answer in time (no internet,
// no answer, a stall), cancellations included: they are reported as no
// answer.
bool es_de_red(const Falla& f);
// Worth trying again soon: a network failure that was not a cancellation,
// too many requests (429), or a fault of the service (5xx).
bool reintentable(const Falla& f);
// The service is reachable but not working (5xx).
bool es_falla_del_servicio(const Falla& f);
// The service answered that the session ended (401).
inline bool es_sesion_terminada(const Falla& f) { return f.sesion_terminada(); }
// Ended by a cancellation of ours.
inline bool es_cancelacion(const Falla& f) { return f.cancelada; }
// (Which refusals pause the uploads, and why, is motivo_de in
// motor/motivo.h.)

}  // namespace tovix
