// tovix-ventanas-prueba.exe: runs the tray and the start-at-log-on calls
// alone, outside a session, for the Wine scripts. Not shipped.
//   bandeja IDIOMA            tray with a greeting; prints the exit reason
//                             (this exe has no icon resources: the tray goes without)
//   arranque-activo           prints 1 or 0
//   arranque on|off           prints "ok" or the failure's text; exit 1 on failure
#include <windows.h>

#include <cstdlib>
#include <string>

#include "comun/idioma.h"
#include "comun/sistema_win.h"
#include "escritorio/ventanas_win.h"

namespace {

void decir(const std::string& s) {
  std::string linea = s + "\n";
  DWORD n = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), linea.data(), static_cast<DWORD>(linea.size()), &n, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace tovix;
  std::wstring orden = argc > 1 ? argv[1] : L"";
  if (orden == L"bandeja" && argc > 2) {
    Idioma idioma = static_cast<Idioma>(std::wcstol(argv[2], nullptr, 10));
    HWND h = crear_bandeja(idioma, L"C:\\users\\Public", L"C:\\users\\Public\\Tovix-datos", std::string(300, 'x'));
    if (!h) return decir("sin ventana"), 1;
    decir("listo");
    decir(std::to_string(static_cast<int>(bucle_bandeja(h))));
    return 0;
  }
  if (orden == L"arranque-activo") return decir(arranque_activo() ? "1" : "0"), 0;
  if (orden == L"arranque" && argc > 2) {
    auto r = cambiar_arranque(std::wstring(argv[2]) == L"on");
    decir(r ? "ok" : r.error().detalle);
    return r ? 0 : 1;
  }
  decir("usage: tovix-ventanas-prueba bandeja IDIOMA | arranque-activo | arranque on|off");
  return 2;
}
