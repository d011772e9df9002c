#pragma once
// tovix-linux's sign-in window: the same steps (e-mail and password, then
// a two-step code when the service asks for one) asked on the terminal, or
// read from standard input one per line.
#include <optional>
#include <string>

#include "cliente/cliente.h"
#include "comun/idioma.h"

namespace tovix {

// The token; nothing when the user gave up (three refusals or the input
// ended).
std::optional<std::string> entrar_en_terminal(const Cliente& cliente, Idioma idioma);

}  // namespace tovix
