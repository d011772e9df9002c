#include <windows.h>

#include <vector>

#include "comun/entorno.h"
#include "comun/sistema_win.h"
#include "comun/unicode.h"

namespace tovix {

std::optional<std::string> leer_entorno(const char* nombre) {
  std::wstring n = a_wide(nombre);
  DWORD tam = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (tam == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();  // set and empty
  }
  std::wstring v(tam, L'\0');
  DWORD usados = GetEnvironmentVariableW(n.c_str(), v.data(), tam);
  v.resize(usados);
  if (!es_utf16_valido(std::u16string_view(reinterpret_cast<const char16_t*>(v.data()), v.size()))) return std::nullopt;
  return de_wide(v);
}

std::filesystem::path carpeta_temporal() {
  using Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
  static Fn temp2 =
      reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buf[MAX_PATH + 2];
  DWORD n = temp2 ? temp2(MAX_PATH + 1, buf) : GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
  return std::filesystem::path(std::wstring(buf, n));
}

std::string texto_ultimo_error() { return texto_de_error(GetLastError()); }

std::tm hora_local(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

}  // namespace tovix
