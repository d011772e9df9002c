// The policies' registry reader: HKLM\Software\Policies\Tovix.
#include <windows.h>

#include <string>

#include "comun/politicas.h"
#include "comun/sistema_win.h"
#include "comun/unicode.h"

namespace tovix {

namespace {

std::optional<DatoPolitica> leer_valor(std::string_view nombre) {
  const std::wstring n = a_wide(nombre);
  const auto* clave = reinterpret_cast<const wchar_t*>(CLAVE_POLITICAS);
  DWORD tipo = 0, bytes = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, clave, n.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &tipo, nullptr, &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  if (tipo == REG_DWORD) {
    DWORD v = 0;
    bytes = sizeof v;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, clave, n.c_str(), RRF_RT_REG_DWORD, nullptr, &v, &bytes) != ERROR_SUCCESS)
      return std::nullopt;
    return DatoPolitica(static_cast<std::uint32_t>(v));
  }
  // The value may change between the two calls: read again while it grows.
  for (int intento = 0; intento < 4; ++intento) {
    std::wstring v(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(v.size() * sizeof(wchar_t));
    LSTATUS r = RegGetValueW(HKEY_LOCAL_MACHINE, clave, n.c_str(), RRF_RT_REG_SZ, nullptr, v.data(), &bytes);
    if (r == ERROR_MORE_DATA) continue;
    if (r != ERROR_SUCCESS) return std::nullopt;
    v.resize(bytes / sizeof(wchar_t));
    while (!v.empty() && v.back() == L'\0') v.pop_back();
    if (!es_utf16_valido(std::u16string_view(reinterpret_cast<const char16_t*>(v.data()), v.size())))
      return std::nullopt;
    return DatoPolitica(de_wide(v));
  }
  return std::nullopt;
}

}  // namespace

Politicas politicas_del_equipo() { return leer_politicas(leer_valor); }

}  // namespace tovix
