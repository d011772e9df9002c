#include "escritorio/dpi_win.h"

#include <string>

#include "comun/sistema_win.h"
#include "escritorio/entrar.h"

namespace tovix {

UINT dpi_de(HWND ventana) {
  using Funcion = UINT(WINAPI*)(HWND);
  static const auto funcion = reinterpret_cast<Funcion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = funcion && ventana ? funcion(ventana) : 0;
  if (dpi == 0) {
    HDC dc = GetDC(nullptr);
    dpi = dc ? static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSY)) : DPI_BASE;
    if (dc) ReleaseDC(nullptr, dc);
  }
  return dpi ? dpi : DPI_BASE;
}

RECT marco_para(int ancho, int alto, UINT dpi, DWORD estilo) {
  using Funcion = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto funcion = reinterpret_cast<Funcion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  RECT r{0, 0, ancho, alto};
  if (!funcion || !funcion(&r, estilo, FALSE, 0, dpi)) AdjustWindowRectEx(&r, estilo, FALSE, 0);
  return r;
}

RECT medir_texto(HDC dc, HFONT fuente, std::string_view texto, int ancho, UINT banderas) {
  RECT r{0, 0, ancho, 0};
  if (!dc) return r;
  HGDIOBJ antes = SelectObject(dc, fuente);
  const std::wstring w = a_wide(texto);
  DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, banderas | DT_CALCRECT | DT_NOPREFIX);
  SelectObject(dc, antes);
  return r;
}

}  // namespace tovix
