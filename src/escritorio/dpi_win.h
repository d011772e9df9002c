#pragma once
// Per-monitor DPI for the program's windows, through calls looked up at run
// time (Windows 10 1607 and later), with the system's DPI before them.
#include <windows.h>

#include <string_view>

namespace tovix {

// The window's DPI (96 when nothing says).
UINT dpi_de(HWND ventana);

// The outer rectangle of a window of style `estilo` whose client area is
// ancho × alto at `dpi`.
RECT marco_para(int ancho, int alto, UINT dpi, DWORD estilo);

// The rectangle `texto` takes in `fuente` at most `ancho` wide
// (DrawText's DT_CALCRECT with `banderas`); empty without a DC.
RECT medir_texto(HDC dc, HFONT fuente, std::string_view texto, int ancho, UINT banderas);

}  // namespace tovix
