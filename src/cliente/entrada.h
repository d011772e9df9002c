#pragma once
// The two sign-in steps over any ApiEntrar, with their local checks and the
// pending two-step challenge kept by the caller.
#include <optional>
#include <string>
#include <variant>

#include "cliente/api.h"

namespace tovix {

// Signed in: the session token.
struct Token {
  std::string valor;
  friend bool operator==(const Token&, const Token&) = default;
};
// The service asks for a two-step code (the challenge is now pending).
struct NecesitaCodigo {
  friend bool operator==(const NecesitaCodigo&, const NecesitaCodigo&) = default;
};
using ResultadoEntrada = std::variant<Token, NecesitaCodigo>;

Resultado<ResultadoEntrada> iniciar_sesion(std::optional<std::string>& desafio_pendiente, const ApiEntrar& api,
                                           const std::string& correo, const std::string& clave);
Resultado<ResultadoEntrada> verificar_codigo(std::optional<std::string>& desafio_pendiente, const ApiEntrar& api,
                                             const std::string& codigo);
Resultado<std::string> token_de_cuenta(const Cuenta& cuenta);

}  // namespace tovix
