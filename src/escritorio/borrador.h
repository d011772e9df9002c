#pragma once
// The sign-in draft: the e-mail being typed, kept in borrador-entrar.json
// in the data folder so that it survives a closed window or a restart.
// No operation here reports errors: a lost draft only costs retyping.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "comun/carpeta_datos.h"
namespace tovix {

inline constexpr const char* ARCHIVO_BORRADOR = guardados::BORRADOR.nombre;

// Writes {"correo":...} with the text exactly as typed, or deletes the
// file when the text is blank.
void guardar_borrador(const std::filesystem::path& carpeta_datos, std::string_view correo);

// The e-mail to put back into the field, untrimmed; nothing when the file
// is missing, unreadable, not a draft, or its e-mail is blank.
std::optional<std::string> leer_borrador(const std::filesystem::path& carpeta_datos);

void borrar_borrador(const std::filesystem::path& carpeta_datos);

}  // namespace tovix
