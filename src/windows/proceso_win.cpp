// The crash handler and the command line.
#include <windows.h>
// The headers below rely on windows.h coming first.
#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "comun/sistema_win.h"
#include "portatil/proceso.h"
#include "comun/registro.h"

namespace tovix {

namespace {

constexpr const char* LINEA_FALLO = "la app se cerró por un error: ";

[[noreturn]] void terminar_ya(UINT codigo) {
  TerminateProcess(GetCurrentProcess(), codigo);
  for (;;) Sleep(INFINITE);
}

// Where an address lies: "Tovix.exe+0x1a2b", or the bare address.
std::string lugar(const void* direccion) {
  char texto[64];
  HMODULE modulo = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCWSTR>(direccion), &modulo)) {
    wchar_t ruta[MAX_PATH];
    DWORD n = GetModuleFileNameW(modulo, ruta, MAX_PATH);
    std::wstring_view nombre(ruta, n);
    if (auto barra = nombre.find_last_of(L"\\/"); barra != std::wstring_view::npos) nombre.remove_prefix(barra + 1);
    std::snprintf(
        texto, sizeof texto, "+0x%llx",
        static_cast<unsigned long long>(static_cast<const char*>(direccion) - reinterpret_cast<const char*>(modulo)));
    return de_wide(nombre) + texto;
  }
  std::snprintf(texto, sizeof texto, "0x%p", direccion);
  return texto;
}

void al_terminar() {
  registrar(LINEA_FALLO + describir_excepcion(std::current_exception()));
  terminar_ya(1);
}

LONG WINAPI al_fallar(EXCEPTION_POINTERS* e) {
  char codigo[32];
  std::snprintf(codigo, sizeof codigo, "excepción 0x%08lx en ",
                static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode));
  registrar(LINEA_FALLO + std::string(codigo) + lugar(e->ExceptionRecord->ExceptionAddress));
  terminar_ya(1);
}

}  // namespace

void instalar_manejador_de_fallos() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  std::set_terminate(al_terminar);
  SetUnhandledExceptionFilter(al_fallar);
}

std::vector<std::u16string> argumentos_del_proceso() {
  std::vector<std::u16string> lista;
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!argv) return lista;
  for (int i = 0; i < n; ++i) {
    std::wstring_view a(argv[i]);
    lista.emplace_back(a.begin(), a.end());
  }
  LocalFree(argv);
  return lista;
}

}  // namespace tovix
