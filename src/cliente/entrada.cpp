#include "cliente/entrada.h"

#include "comun/unicode.h"

namespace tovix {

Resultado<std::string> token_de_cuenta(const Cuenta& cuenta) {
  if (!cuenta.token) return fallar(Falla::ilegible("la cuenta llegó sin token"));
  return *cuenta.token;
}

namespace {

Resultado<ResultadoEntrada> como_token(const Cuenta& cuenta) {
  auto token = token_de_cuenta(cuenta);
  if (!token) return fallar(std::move(token.error()));
  return ResultadoEntrada{Token{std::move(*token)}};
}

}  // namespace

Resultado<ResultadoEntrada> iniciar_sesion(std::optional<std::string>& desafio_pendiente, const ApiEntrar& api,
                                           const std::string& correo, const std::string& clave) {
  // The password goes exactly as typed: spaces may be part of it.
  const std::string limpio = recortar(correo);
  if (clave.empty() || limpio.empty()) return fallar(Falla::api("datos", 400));
  auto respuesta = api.entrar(limpio, clave);
  if (!respuesta) return fallar(std::move(respuesta.error()));
  if (auto* codigo = std::get_if<Codigo>(&*respuesta)) {
    desafio_pendiente = std::move(codigo->desafio);
    return ResultadoEntrada{NecesitaCodigo{}};
  }
  return como_token(std::get<Cuenta>(*respuesta));
}

Resultado<ResultadoEntrada> verificar_codigo(std::optional<std::string>& desafio_pendiente, const ApiEntrar& api,
                                             const std::string& codigo) {
  if (!desafio_pendiente) return fallar(Falla::api("sesion", 401));
  const std::string limpio = recortar(codigo);
  if (limpio.empty()) return fallar(Falla::api("codigoMfa", 400));
  auto cuenta = api.confirmar_codigo(*desafio_pendiente, limpio);
  if (!cuenta) {
    const Falla& f = cuenta.error();
    // The challenge is gone on the service's side: the password comes first again.
    if (f.tipo == TipoFalla::Api && (f.codigo == "intentos" || f.codigo == "sesion")) desafio_pendiente.reset();
    return fallar(std::move(cuenta.error()));
  }
  return como_token(*cuenta);
}

}  // namespace tovix
