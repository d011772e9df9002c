#pragma once
// Small Windows-only helpers shared by the Windows files.
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "comun/falla.h"

namespace tovix {

// A handle closed when it goes. `Rasgos` says its type, the value that
// means none (Rasgos::nulo()) and how it is closed (Rasgos::cerrar).
template <class Rasgos>
class Manija {
 public:
  using Tipo = typename Rasgos::Tipo;
  explicit Manija(Tipo h = Rasgos::nulo()) : h_(h) {}
  ~Manija() { cerrar(); }
  Manija(const Manija&) = delete;
  Manija& operator=(const Manija&) = delete;
  Manija(Manija&& otra) noexcept : h_(std::exchange(otra.h_, Rasgos::nulo())) {}
  Tipo get() const { return h_; }
  explicit operator bool() const { return h_ != Rasgos::nulo(); }
  void cerrar() {
    if (h_ != Rasgos::nulo()) Rasgos::cerrar(h_);
    h_ = Rasgos::nulo();
  }

 private:
  Tipo h_;
};

// A file, folder or device handle from CreateFileW (INVALID_HANDLE_VALUE
// when it failed).
struct RasgosArchivo {
  using Tipo = HANDLE;
  static HANDLE nulo() { return INVALID_HANDLE_VALUE; }
  static void cerrar(HANDLE h) { CloseHandle(h); }
};
using ManijaArchivo = Manija<RasgosArchivo>;

std::wstring a_wide(std::string_view utf8);
std::string de_wide(std::wstring_view w);

// The message text for `codigo` in UTF-8, without the trailing line end and
// full stop: the system's messages, or those of `modulo` when given; empty
// when there is none.
std::string texto_de_mensaje(DWORD codigo, HMODULE modulo = nullptr);

// The system's message text for an error code or HRESULT ("error N" when
// it has none).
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
