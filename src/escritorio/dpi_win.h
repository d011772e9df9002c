#pragma once
// Per-monitor DPI for the program's windows, through calls looked up at run
// time (Windows 10 1607 and later), with the system's DPI before them.
#include <windows.h>

namespace tovix {

// The window's DPI (96 when nothing says).
UINT dpi_de(HWND ventana);

// The outer rectangle of a window of style `estilo` whose client area is
// ancho × alto at `dpi`.
RECT marco_para(int ancho, int alto, UINT dpi, DWORD estilo);

}  // namespace tovix
