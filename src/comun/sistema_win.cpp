#include "comun/sistema_win.h"

#include "comun/ruta_larga.h"
#include "comun/unicode.h"

namespace tovix {

std::wstring a_wide(std::string_view utf8) {
  std::u16string u = utf16_de_utf8(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string de_wide(std::wstring_view w) {
  return utf8_de_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

std::wstring ruta_larga_w(const std::filesystem::path& ruta) {
  const std::wstring& w = ruta.native();
  std::u16string u = ruta_larga(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
  return std::wstring(u.begin(), u.end());
}

std::string texto_de_mensaje(DWORD codigo, HMODULE modulo) {
  const DWORD de = modulo ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | de | FORMAT_MESSAGE_IGNORE_INSERTS, modulo, codigo, 0,
                           reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string texto;
  if (n && buf) {
    std::wstring w(buf, n);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L'.')) w.pop_back();
    texto = de_wide(w);
  }
  if (buf) LocalFree(buf);
  return texto;
}

std::string texto_de_error(DWORD codigo) {
  std::string texto = texto_de_mensaje(codigo);
  if (texto.empty()) texto = "error " + std::to_string(codigo);
  return texto;
}

}  // namespace tovix
