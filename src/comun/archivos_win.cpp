#include <windows.h>

#include "comun/archivos.h"
#include "comun/sistema_win.h"

namespace tovix {

namespace {

struct Manija {
  HANDLE h;
  ~Manija() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

bool escribir_todo(HANDLE h, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t resta = bytes.size();
  while (resta > 0) {
    DWORD trozo = resta > (1u << 30) ? (1u << 30) : static_cast<DWORD>(resta);
    DWORD escritos = 0;
    if (!WriteFile(h, p, trozo, &escritos, nullptr)) return false;
    p += escritos;
    resta -= escritos;
  }
  return true;
}

}  // namespace

Resultado<std::string> leer_archivo(const fs::path& p) {
  Manija m{CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (m.h == INVALID_HANDLE_VALUE) return fallar(falla_ultimo_error());
  std::string out;
  LARGE_INTEGER tam{};
  if (GetFileSizeEx(m.h, &tam) && tam.QuadPart > 0) out.reserve(static_cast<std::size_t>(tam.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD leidos = 0;
    if (!ReadFile(m.h, buf, sizeof buf, &leidos, nullptr)) return fallar(falla_ultimo_error());
    if (leidos == 0) break;
    out.append(buf, leidos);
  }
  return out;
}

Hecho escribir_archivo(const fs::path& p, std::string_view bytes) {
  Manija m{
      CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (m.h == INVALID_HANDLE_VALUE) return fallar(falla_ultimo_error());
  if (!escribir_todo(m.h, bytes)) return fallar(falla_ultimo_error());
  return {};
}

Hecho escribir_reemplazando(const fs::path& destino, const fs::path& tmp, std::string_view bytes) {
  {
    Manija m{CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (m.h == INVALID_HANDLE_VALUE) return fallar(falla_ultimo_error());
    if (!escribir_todo(m.h, bytes) || !FlushFileBuffers(m.h)) return fallar(falla_ultimo_error());
  }
  if (!MoveFileExW(tmp.c_str(), destino.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fallar(falla_ultimo_error());
  return {};
}

bool anexar(const fs::path& p, std::string_view bytes) {
  Manija m{CreateFileW(p.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (m.h == INVALID_HANDLE_VALUE) return false;
  escribir_todo(m.h, bytes);
  return true;
}

Hecho crear_carpeta_privada(const fs::path& p) { return crear_carpetas(p); }

Hecho mover_reemplazando(const fs::path& desde, const fs::path& hacia) {
  if (!MoveFileExW(desde.c_str(), hacia.c_str(), MOVEFILE_REPLACE_EXISTING)) return fallar(falla_ultimo_error());
  return {};
}

bool borrar_archivo(const fs::path& p) {
  return DeleteFileW(p.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
}

}  // namespace tovix
