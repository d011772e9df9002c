#pragma once
// The "\\?\" form of an absolute Windows path. Paths in that form reach
// exactly the named item: Windows drops nothing (a trailing "." or " " is
// kept), maps no device name (CON, NUL.txt) and allows more than 260
// characters. The price is that it normalises nothing either, so the path
// must already be absolute and clean: this turns "/" into "\" and collapses
// repeated separators, and leaves any other path (relative, drive-relative,
// device) as it is.
#include <string>
#include <string_view>

namespace tovix {

std::u16string ruta_larga(std::u16string_view ruta);

}  // namespace tovix
