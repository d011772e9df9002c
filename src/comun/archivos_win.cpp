#include <windows.h>

#include "comun/archivos.h"
#include "comun/sistema_win.h"

namespace tovix {

namespace {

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

Hecho leer_archivo_por_partes(const fs::path& p, const std::function<bool(std::string_view)>& recibir) {
  ManijaArchivo m{CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!m) return fallar(falla_ultimo_error());
  // A small file is read in one piece; a large one in pieces of a bounded
  // buffer, so reading costs no more memory than this.
  constexpr DWORD kMaximo = 1 << 20;
  LARGE_INTEGER tam{};
  const DWORD tamano = GetFileSizeEx(m.get(), &tam) && tam.QuadPart > 0 && tam.QuadPart < kMaximo
                           ? static_cast<DWORD>(tam.QuadPart) + 1
                           : (tam.QuadPart > 0 ? kMaximo : 65536);
  std::string buf(tamano, '\0');
  for (;;) {
    DWORD leidos = 0;
    if (!ReadFile(m.get(), buf.data(), tamano, &leidos, nullptr)) return fallar(falla_ultimo_error());
    if (leidos == 0 || !recibir(std::string_view(buf.data(), leidos))) break;
  }
  return {};
}

Hecho escribir_archivo(const fs::path& p, std::string_view bytes) {
  ManijaArchivo m{
      CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!m) return fallar(falla_ultimo_error());
  if (!escribir_todo(m.get(), bytes)) return fallar(falla_ultimo_error());
  return {};
}

Hecho escribir_reemplazando(const fs::path& destino, const fs::path& tmp, std::string_view bytes) {
  return escribir_reemplazando_por_partes(destino, tmp, [bytes](const SalidaPorPartes& s) { s(bytes); });
}

Hecho escribir_reemplazando_por_partes(const fs::path& destino, const fs::path& tmp,
                                       const std::function<void(const SalidaPorPartes&)>& producir) {
  {
    ManijaArchivo m{CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!m) return fallar(falla_ultimo_error());
    bool ok = true;
    Falla f;
    producir([&](std::string_view parte) {
      if (ok && !escribir_todo(m.get(), parte)) {
        ok = false;
        f = falla_ultimo_error();
      }
      return ok;
    });
    if (ok && !FlushFileBuffers(m.get())) {
      ok = false;
      f = falla_ultimo_error();
    }
    if (!ok) return fallar(f);
  }
  if (!MoveFileExW(tmp.c_str(), destino.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fallar(falla_ultimo_error());
  return {};
}

bool anexar(const fs::path& p, std::string_view bytes) {
  ManijaArchivo m{CreateFileW(p.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!m) return false;
  escribir_todo(m.get(), bytes);
  return true;
}

Hecho anexar_a_disco(const fs::path& p, std::string_view bytes) {
  ManijaArchivo m{CreateFileW(p.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!m) return fallar(falla_ultimo_error());
  if (!escribir_todo(m.get(), bytes) || !FlushFileBuffers(m.get())) return fallar(falla_ultimo_error());
  return {};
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
