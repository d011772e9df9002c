#pragma once
// Strict decoding of the service's JSON answers into the wire records.
// Members a record does not list are ignored; a missing or mistyped required
// member fails the whole answer with RespuestaIlegible, whose detail names
// where and what was expected (it reaches only the log).
#include <nlohmann/json_fwd.hpp>

#include "cliente/tipos.h"
#include "comun/falla.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tovix {

// Deepest nesting of brackets an answer may have before it is parsed. The
// wire types go three levels deep (an object, a list in it, the objects in
// the list); unknown members get some room beyond that. Without a bound, a
// small body of unclosed brackets builds a value per byte.
inline constexpr std::size_t HONDURA_MAXIMA_JSON = 16;

// Whether the text nests objects and lists deeper than `tope` (brackets
// inside strings do not count). Linear, no allocation.
bool json_mas_hondo_que(std::string_view texto, std::size_t tope = HONDURA_MAXIMA_JSON);

template <class T>
Resultado<T> decodificar(const nlohmann::json& valor);

// A folder listing read straight from its text, without building a JSON
// value first (the listing is the answer a pass asks for most). Nothing for
// any text that is not plainly a good listing: not JSON, nested deeper than
// HONDURA_MAXIMA_JSON, a member missing, mistyped or given twice. The caller
// then decodes the text the usual way, which names the fault; whatever this
// gives is what that way would give.
std::optional<VistaCarpeta> vista_directa(std::string_view texto);

template <>
Resultado<Usuario> decodificar<Usuario>(const nlohmann::json& valor);
template <>
Resultado<Organizacion> decodificar<Organizacion>(const nlohmann::json& valor);
template <>
Resultado<Cuenta> decodificar<Cuenta>(const nlohmann::json& valor);
// A `Codigo` when the object has "mfa" as a boolean and "desafio" as a text
// (whatever else it has), otherwise a `Cuenta`.
template <>
Resultado<RespuestaEntrar> decodificar<RespuestaEntrar>(const nlohmann::json& valor);
template <>
Resultado<CarpetaHija> decodificar<CarpetaHija>(const nlohmann::json& valor);
template <>
Resultado<ArchivoRemoto> decodificar<ArchivoRemoto>(const nlohmann::json& valor);
template <>
Resultado<VistaCarpeta> decodificar<VistaCarpeta>(const nlohmann::json& valor);
template <>
Resultado<Partes> decodificar<Partes>(const nlohmann::json& valor);
template <>
Resultado<PedidoSubida> decodificar<PedidoSubida>(const nlohmann::json& valor);
template <>
Resultado<Enlace> decodificar<Enlace>(const nlohmann::json& valor);

}  // namespace tovix
