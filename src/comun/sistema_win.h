#pragma once
// Small Windows-only helpers shared by the Windows files.
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "comun/falla.h"

namespace tovix {

std::wstring a_wide(std::string_view utf8);
std::string de_wide(std::wstring_view w);

// The system's message text for an error code or HRESULT, in UTF-8,
// without the trailing line end.
std::string texto_de_error(DWORD codigo);

inline Falla falla_de_error(DWORD codigo) {
  if (codigo == ERROR_DISK_FULL || codigo == ERROR_HANDLE_DISK_FULL) return Falla::disco_lleno(texto_de_error(codigo));
  return Falla::disco(texto_de_error(codigo));
}
inline Falla falla_ultimo_error() { return falla_de_error(GetLastError()); }

// The "\\?\" form of an absolute path (comun/ruta_larga.h), for every call
// that must reach exactly the named item.
std::wstring ruta_larga_w(const std::filesystem::path& ruta);

}  // namespace tovix
