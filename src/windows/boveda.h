#pragma once
// The session token, kept in token.bin in the data folder and protected
// for the current Windows user (Data Protection API). Windows only.
#include <optional>
#include <string>
#include <string_view>

#include "comun/falla.h"

namespace tovix {

enum class Direccion { Proteger, Desproteger };

// CryptProtectData / CryptUnprotectData bound to the current user, no
// description, entropy or prompt.
Resultado<std::string> proteger(std::string_view bytes, Direccion direccion);

// The stored token; nothing when the file is missing, unreadable, not a
// blob of this user or not UTF-8. Never logs and never touches the file.
std::optional<std::string> leer_token();

// Protects the token and writes token.bin (the data folder must exist).
Hecho guardar_token(const std::string& token);

// Deletes token.bin (ignoring failures) and empties CLIENTE unless its
// lock is broken.
void olvidar_sesion();

}  // namespace tovix
