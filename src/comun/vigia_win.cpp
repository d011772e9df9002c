// The folder watch on Windows: one ReadDirectoryChangesW over the whole
// tree, asked again after each answer. Only "something changed" matters, so
// the records are not read; an answer with no records (the system's buffer
// overflowed) is an overflow.
#include <windows.h>

#include <string>

#include "comun/sistema_win.h"
#include "comun/vigia.h"

namespace tovix {
namespace {

constexpr DWORD FILTRO = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                         FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;

class FuenteDirectorio final : public FuenteCambios {
 public:
  FuenteDirectorio(HANDLE carpeta, HANDLE listo, HANDLE parada) : carpeta_(carpeta), listo_(listo), parada_(parada) {}
  ~FuenteDirectorio() override {
    if (pedido_) {
      CancelIoEx(carpeta_, &ov_);
      DWORD n = 0;
      GetOverlappedResult(carpeta_, &ov_, &n, TRUE);  // the buffer stays ours until the cancel lands
    }
    CloseHandle(carpeta_);
    CloseHandle(listo_);
    CloseHandle(parada_);
  }

  // Asks for the next changes; false when the system refused.
  bool pedir() {
    ov_ = OVERLAPPED{};
    ov_.hEvent = listo_;
    pedido_ = ReadDirectoryChangesW(carpeta_, buf_, sizeof buf_, TRUE, FILTRO, nullptr, &ov_, nullptr) != 0;
    return pedido_;
  }

  EventoVigia esperar(std::optional<std::int64_t> ms) override {
    if (!pedido_ && !pedir()) return EventoVigia::Perdida;
    HANDLE h[2] = {parada_, listo_};
    const DWORD r = WaitForMultipleObjects(2, h, FALSE, ms ? static_cast<DWORD>(*ms) : INFINITE);
    if (r == WAIT_OBJECT_0) return EventoVigia::Fin;
    if (r == WAIT_TIMEOUT) return EventoVigia::Nada;
    if (r != WAIT_OBJECT_0 + 1) return EventoVigia::Perdida;
    DWORD n = 0;
    const bool bien = GetOverlappedResult(carpeta_, &ov_, &n, FALSE) != 0;
    const DWORD error = bien ? ERROR_SUCCESS : GetLastError();
    pedido_ = false;
    if (error == ERROR_NOTIFY_ENUM_DIR || (bien && n == 0)) return EventoVigia::Desborde;
    if (!bien) return EventoVigia::Perdida;  // the folder went away, or the volume did
    return EventoVigia::Cambio;
  }

  void parar() override { SetEvent(parada_); }

 private:
  HANDLE carpeta_;
  HANDLE listo_;
  HANDLE parada_;
  OVERLAPPED ov_{};
  bool pedido_ = false;
  alignas(DWORD) unsigned char buf_[64 * 1024];
};

}  // namespace

Resultado<std::unique_ptr<FuenteCambios>> fuente_de_carpeta(const std::filesystem::path& carpeta) {
  HANDLE h = CreateFileW(carpeta.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fallar(falla_de_error(GetLastError()));
  HANDLE listo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE parada = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!listo || !parada) {
    const DWORD e = GetLastError();
    CloseHandle(h);
    if (listo) CloseHandle(listo);
    if (parada) CloseHandle(parada);
    return fallar(falla_de_error(e));
  }
  auto f = std::make_unique<FuenteDirectorio>(h, listo, parada);
  if (!f->pedir()) return fallar(falla_de_error(GetLastError()));
  return std::unique_ptr<FuenteCambios>(std::move(f));
}

}  // namespace tovix
