#pragma once
// Start at log-on: what the Windows side writes under the user's Run key.
#include <cstdint>
#include <string>
#include <string_view>

namespace tovix {

inline constexpr char16_t CLAVE_ARRANQUE[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char16_t NOMBRE_ARRANQUE[] = u"Tovix";

// The value's data: the executable's path in double quotes, no arguments.
// The path goes through UTF-8, so an unpaired surrogate becomes U+FFFD.
std::u16string valor_de_arranque(std::u16string_view ruta_exe);

// The byte count handed to the registry: the UTF-16 units and the NUL.
std::uint32_t bytes_de_valor(std::u16string_view valor);

// Who decides start at log-on on this PC. An administrator can turn it off
// for every user (the DisableStartWithWindows policy), or start Tovix for
// every user (the per-machine installer's Run value under HKLM); either way
// the user's own value would defeat or double it, so it is not written at
// sign-in, an existing one is removed at start, and the tray's item shows
// the machine's choice, greyed.
struct DecisionArranque {
  bool del_usuario = true;  // the user's own value decides (the tray item can be chosen)
  bool marcado = false;     // when not: whether the item shows checked
  friend bool operator==(const DecisionArranque&, const DecisionArranque&) = default;
};
DecisionArranque decidir_arranque(bool politica_lo_apaga, bool arranque_del_equipo);

// A Win32 error code as an HRESULT of the Win32 facility (0x8007xxxx).
std::uint32_t hresult_de_win32(std::uint32_t codigo);

}  // namespace tovix
