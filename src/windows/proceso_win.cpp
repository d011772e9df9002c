// The crash handler and the command line.
#include <windows.h>
// The headers below rely on windows.h coming first.
#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "comun/archivos.h"
#include "comun/registro.h"
#include "comun/sistema_win.h"
#include "portatil/datos.h"
#include "portatil/proceso.h"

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

void cerrar_ventana(const wchar_t* clase) {
  if (HWND v = FindWindowW(clase, nullptr)) {
    DWORD_PTR r = 0;
    SendMessageTimeoutW(v, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
  }
}

}  // namespace

int cerrar_para_actualizar(unsigned espera_ms) {
  HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, reinterpret_cast<const wchar_t*>(MUTEX_INSTANCIA));
  if (!m) return 0;  // none runs in this session
  registrar("se pide cerrar para actualizar");
  // Closing the tray ends the program as Quit does (a pending upload keeps
  // its record); closing the sign-in window ends it before signing in.
  cerrar_ventana(L"TovixBandeja");
  cerrar_ventana(L"TovixEntrar");
  // The running instance owns the mutex: the wait ends when it is gone.
  const DWORD r = WaitForSingleObject(m, espera_ms);
  const bool termino = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
  if (termino) ReleaseMutex(m);
  CloseHandle(m);
  if (!termino) {
    registrar("no se cerró para actualizar");
    return 1;
  }
  const auto datos = carpeta_de_datos();
  if (auto e = escribir_archivo(datos / ARCHIVO_REABRIR, "1"); !e)
    registrar("no se pudo anotar que se abra tras actualizar: " + e.error().texto());
  return 0;
}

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
