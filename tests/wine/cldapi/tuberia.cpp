#include "tuberia.h"

namespace tovix::cfs {

namespace {

constexpr DWORD MAX_MENSAJE = 1 << 20;

// Waits for an overlapped operation; cancels it when the time runs out.
bool esperar(HANDLE h, OVERLAPPED& ov, DWORD limite_ms, DWORD& transferido) {
  if (WaitForSingleObject(ov.hEvent, limite_ms) != WAIT_OBJECT_0) {
    CancelIoEx(h, &ov);
    GetOverlappedResult(h, &ov, &transferido, TRUE);
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
  return GetOverlappedResult(h, &ov, &transferido, FALSE) != FALSE;
}

}  // namespace

std::wstring unir(const std::vector<std::wstring>& partes) {
  std::wstring m;
  for (size_t i = 0; i < partes.size(); ++i) {
    if (i) m += L'\n';
    m += partes[i];
  }
  return m;
}

std::vector<std::wstring> partir(std::wstring_view mensaje) {
  std::vector<std::wstring> partes;
  size_t inicio = 0;
  for (;;) {
    size_t fin = mensaje.find(L'\n', inicio);
    partes.emplace_back(
        mensaje.substr(inicio, fin == std::wstring_view::npos ? std::wstring_view::npos : fin - inicio));
    if (fin == std::wstring_view::npos) break;
    inicio = fin + 1;
  }
  return partes;
}

std::optional<std::wstring> leer_mensaje(HANDLE tuberia, DWORD limite_ms) {
  HANDLE evento = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!evento) return std::nullopt;
  std::string bytes;
  std::optional<std::wstring> resultado;
  for (;;) {
    char b[8192];
    OVERLAPPED ov{};
    ov.hEvent = evento;
    ResetEvent(evento);
    DWORD n = 0;
    BOOL ok = ReadFile(tuberia, b, sizeof b, &n, &ov);
    DWORD error = ok ? 0 : GetLastError();
    if (!ok && error == ERROR_IO_PENDING) {
      ok = esperar(tuberia, ov, limite_ms, n);
      error = ok ? 0 : GetLastError();
    } else if (ok) {
      GetOverlappedResult(tuberia, &ov, &n, FALSE);
    }
    if (ok || error == ERROR_MORE_DATA) bytes.append(b, n);
    if (bytes.size() > MAX_MENSAJE) break;
    if (ok) {
      if (bytes.size() % sizeof(wchar_t) == 0)
        resultado = std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
      break;
    }
    if (error != ERROR_MORE_DATA) break;
  }
  CloseHandle(evento);
  return resultado;
}

bool escribir_mensaje(HANDLE tuberia, std::wstring_view mensaje, DWORD limite_ms) {
  HANDLE evento = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!evento) return false;
  OVERLAPPED ov{};
  ov.hEvent = evento;
  DWORD n = 0;
  DWORD bytes = static_cast<DWORD>(mensaje.size() * sizeof(wchar_t));
  BOOL ok = WriteFile(tuberia, mensaje.data(), bytes, &n, &ov);
  if (!ok && GetLastError() == ERROR_IO_PENDING)
    ok = esperar(tuberia, ov, limite_ms, n);
  else if (ok)
    GetOverlappedResult(tuberia, &ov, &n, FALSE);
  CloseHandle(evento);
  return ok && n == bytes;
}

std::optional<std::wstring> consultar(const std::wstring& tuberia, std::wstring_view pedido, DWORD limite_ms,
                                      DWORD& error) {
  HANDLE h = INVALID_HANDLE_VALUE;
  // Every instance busy: wait for one, a bounded number of times.
  for (int intento = 0; intento < 20; ++intento) {
    h = CreateFileW(tuberia.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                    nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    error = GetLastError();
    if (error != ERROR_PIPE_BUSY) return std::nullopt;
    WaitNamedPipeW(tuberia.c_str(), 500);
  }
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  DWORD modo = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(h, &modo, nullptr, nullptr);
  std::optional<std::wstring> respuesta;
  if (escribir_mensaje(h, pedido, 10000)) respuesta = leer_mensaje(h, limite_ms);
  error = respuesta ? 0 : GetLastError();
  if (!respuesta && error == 0) error = ERROR_BROKEN_PIPE;
  CloseHandle(h);
  return respuesta;
}

}  // namespace tovix::cfs
