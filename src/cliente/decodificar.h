#pragma once
// Strict decoding of the service's JSON answers into the wire records.
// Members a record does not list are ignored; a missing or mistyped required
// member fails the whole answer with RespuestaIlegible, whose detail names
// where and what was expected (it reaches only the log).
#include <nlohmann/json_fwd.hpp>

#include "cliente/tipos.h"
#include "comun/falla.h"

namespace tovix {

template <class T>
Resultado<T> decodificar(const nlohmann::json& valor);

template <> Resultado<Usuario> decodificar<Usuario>(const nlohmann::json& valor);
template <> Resultado<Organizacion> decodificar<Organizacion>(const nlohmann::json& valor);
template <> Resultado<Cuenta> decodificar<Cuenta>(const nlohmann::json& valor);
// A `Codigo` when the object has "mfa" as a boolean and "desafio" as a text
// (whatever else it has), otherwise a `Cuenta`.
template <> Resultado<RespuestaEntrar> decodificar<RespuestaEntrar>(const nlohmann::json& valor);
template <> Resultado<CarpetaHija> decodificar<CarpetaHija>(const nlohmann::json& valor);
template <> Resultado<ArchivoRemoto> decodificar<ArchivoRemoto>(const nlohmann::json& valor);
template <> Resultado<VistaCarpeta> decodificar<VistaCarpeta>(const nlohmann::json& valor);
template <> Resultado<Partes> decodificar<Partes>(const nlohmann::json& valor);
template <> Resultado<PedidoSubida> decodificar<PedidoSubida>(const nlohmann::json& valor);
template <> Resultado<Enlace> decodificar<Enlace>(const nlohmann::json& valor);

}  // namespace tovix
