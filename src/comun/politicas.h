#pragma once
// Settings an administrator sets for every user of a PC (Group Policy, or
// any tool that writes the registry) under HKLM\Software\Policies\Tovix.
// The program reads only the values named in VALORES_POLITICA; the
// administrative templates in instalador/ name exactly these (checked by
// scripts/comprobar-plantillas). A feature that adds a value adds its name
// here, its field to Politicas with its reading in leer_politicas, and its
// policy to both templates.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tovix {

inline constexpr char16_t CLAVE_POLITICAS[] = u"Software\\Policies\\Tovix";

enum class TipoPolitica : std::uint8_t {
  Texto,   // REG_SZ
  Numero,  // REG_DWORD
};

struct ValorPolitica {
  std::string_view nombre;
  TipoPolitica tipo;
};

// The service's base address, in place of the build's default (TOVIX_API
// still comes first, for development).
inline constexpr std::string_view POLITICA_DIRECCION = "ServiceAddress";
// 1: start with Windows is off for every user, and the tray cannot turn it on.
inline constexpr std::string_view POLITICA_SIN_ARRANQUE = "DisableStartWithWindows";

inline constexpr ValorPolitica VALORES_POLITICA[] = {
    {POLITICA_DIRECCION, TipoPolitica::Texto},
    {POLITICA_SIN_ARRANQUE, TipoPolitica::Numero},
};

// What the registry holds under one name: text (as UTF-8) or a number.
using DatoPolitica = std::variant<std::string, std::uint32_t>;
// Reads one value; nothing when it is absent or cannot be read.
using LectorPolitica = std::function<std::optional<DatoPolitica>(std::string_view nombre)>;

struct Politicas {
  std::optional<std::string> direccion;  // not empty when set
  bool sin_arranque = false;
};

// The policies from what `leer` finds. A value of another type than its
// policy's, an empty text or a number other than 0 and 1 counts as not set,
// so a mistyped value leaves the program as it is without the policy.
Politicas leer_politicas(const LectorPolitica& leer);

// Windows only: the policies in HKEY_LOCAL_MACHINE, read now.
Politicas politicas_del_equipo();

}  // namespace tovix
