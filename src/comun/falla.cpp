#include "comun/falla.h"

#include <cerrno>

namespace tovix {

Falla Falla::api(std::string codigo, std::uint16_t estado) {
  Falla f;
  f.tipo = TipoFalla::Api;
  f.codigo = std::move(codigo);
  f.estado = estado;
  return f;
}

static Falla con_detalle(TipoFalla t, std::string d) {
  Falla f;
  f.tipo = t;
  f.detalle = std::move(d);
  return f;
}

Falla Falla::sin_internet(std::string d) { return con_detalle(TipoFalla::SinInternet, std::move(d)); }
Falla Falla::no_responde(std::string d) { return con_detalle(TipoFalla::NoResponde, std::move(d)); }
Falla Falla::tiempo_agotado(std::string d) { return con_detalle(TipoFalla::TiempoAgotado, std::move(d)); }
Falla Falla::ilegible(std::string d) { return con_detalle(TipoFalla::RespuestaIlegible, std::move(d)); }
Falla Falla::disco(std::string d) { return con_detalle(TipoFalla::Disco, std::move(d)); }
Falla Falla::cancelacion(std::string d) {
  Falla f = con_detalle(TipoFalla::NoResponde, std::move(d));
  f.cancelada = true;
  return f;
}
Falla Falla::disco_lleno(std::string d) {
  Falla f = con_detalle(TipoFalla::Disco, std::move(d));
  f.codigo = "lleno";
  return f;
}

static bool es_disco_lleno(const std::error_code& ec) {
  if (ec == std::errc::no_space_on_device) return true;
#ifdef EDQUOT
  if (ec.category() == std::generic_category() && ec.value() == EDQUOT) return true;
#endif
#ifdef _WIN32
  // ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL
  if (ec.category() == std::system_category() && (ec.value() == 39 || ec.value() == 112)) return true;
#endif
  return false;
}

Falla Falla::de_sistema(const std::error_code& ec) {
  return es_disco_lleno(ec) ? disco_lleno(ec.message()) : disco(ec.message());
}

std::string Falla::texto() const {
  switch (tipo) {
    case TipoFalla::Api:
      return "la API respondió " + std::to_string(estado) + ": " + codigo;
    case TipoFalla::SinInternet:
      return "sin internet: " + detalle;
    case TipoFalla::NoResponde:
      return "Tovix no respondió: " + detalle;
    case TipoFalla::TiempoAgotado:
      return "se agotó el tiempo: " + detalle;
    case TipoFalla::RespuestaIlegible:
      return "respuesta que no se entiende: " + detalle;
    case TipoFalla::Disco:
      return "disco: " + detalle;
  }
  return detalle;
}

bool es_de_red(const Falla& f) {
  switch (f.tipo) {
    case TipoFalla::SinInternet:
    case TipoFalla::NoResponde:
    case TipoFalla::TiempoAgotado:
      return true;
    case TipoFalla::Api:
    case TipoFalla::RespuestaIlegible:
    case TipoFalla::Disco:
      break;
  }
  return false;
}

bool es_falla_del_servicio(const Falla& f) { return f.tipo == TipoFalla::Api && f.estado >= 500 && f.estado <= 599; }

bool reintentable(const Falla& f) {
  if (f.cancelada) return false;  // a cancelled transfer belongs to a session that is ending
  if (es_de_red(f)) return true;
  return f.es_api(429) || (f.tipo == TipoFalla::Api && f.estado >= 500);
}

}  // namespace tovix
