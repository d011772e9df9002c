#pragma once
// Which item names Windows can hold. The service accepts names Windows
// would alter or refuse; creating one there would reach another item (a
// trailing dot or space is dropped) or a device.
#include <string>
#include <string_view>

namespace tovix {

// False for: an empty name, "." or "..", a trailing "." or " ", a device
// name (CON, PRN, AUX, NUL, the consoles CONIN$ and CONOUT$, COM1-COM9,
// LPT1-LPT9, and COM/LPT with the superscript digits 1-3; in any case,
// with or without an extension, spaces before the extension ignored), any
// of <>:"/\|?* or a control character, or more than 255 UTF-16 units.
bool nombre_permitido_en_windows(std::string_view nombre);

// The failure text for a name that is not allowed.
std::string texto_nombre_no_permitido(std::string_view nombre);

}  // namespace tovix
