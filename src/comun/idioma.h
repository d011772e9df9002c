#pragma once
#include <cstdint>
#include <string_view>

namespace tovix {

// The user-interface language. Code that branches on it treats 0 as
// English and every other value as Spanish.
enum class Idioma : std::uint8_t { Ingles = 0, Espanol = 1 };

inline bool es_espanol(Idioma i) { return static_cast<std::uint8_t>(i) != 0; }

// The language for a locale name already converted to UTF-8 ("es-MX",
// "en-US"...): Spanish when its first two letters are "es" in any case.
Idioma idioma_de_locale(std::string_view nombre);

// Asks the system for the user's locale (Windows) or LANG (Linux).
Idioma idioma_del_usuario();

}  // namespace tovix
