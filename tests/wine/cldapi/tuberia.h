#pragma once
// The named pipe between tovix-cf.exe (acting as Explorer) and the process
// connected to a sync root. One request and one answer per connection, each
// a single message of UTF-16 fields separated by "\n" (no Windows file name
// can hold a line break):
//   request: order, process id, time limit in ms, path[, target path]
//   answer:  NTSTATUS in hex[, detail]
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovix::cfs {

std::wstring unir(const std::vector<std::wstring>& partes);
std::vector<std::wstring> partir(std::wstring_view mensaje);

// Both on handles opened with FILE_FLAG_OVERLAPPED; every wait is bounded.
std::optional<std::wstring> leer_mensaje(HANDLE tuberia, DWORD limite_ms);
bool escribir_mensaje(HANDLE tuberia, std::wstring_view mensaje, DWORD limite_ms);

// Sends one request and waits for the answer. Absent with `error` set when
// nobody listens (ERROR_FILE_NOT_FOUND) or the exchange failed.
std::optional<std::wstring> consultar(const std::wstring& tuberia, std::wstring_view pedido, DWORD limite_ms,
                                      DWORD& error);

}  // namespace tovix::cfs
