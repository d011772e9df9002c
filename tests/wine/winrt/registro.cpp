#include "registro.h"

#include <cstdio>
#include <cstdint>
#include <cstdlib>

namespace tovix::wrt {

namespace {

// The first conversion only measures. Empty text returns early because MultiByteToWideChar treats
// a length of 0 as an error.
std::wstring de_utf8(std::string_view texto) {
  if (texto.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), w.data(), n);
  return w;
}

// Serialises writers of the record across processes.
class Candado {
 public:
  // A Windows mutex is owned by the thread that waited for it, so a Candado has to be destroyed on
  // the thread that created it.
  Candado() : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\tovix-winrt-registro")) {
    if (mutex_) WaitForSingleObject(mutex_, 10000);
  }
  ~Candado() {
    if (!mutex_) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  Candado(const Candado&) = delete;
  Candado& operator=(const Candado&) = delete;

 private:
  HANDLE mutex_;
};

// No value means the file could not be opened; an empty file gives an empty string. The sharing
// flags let another process replace or delete the file while it is read here.
std::optional<std::string> leer(const std::wstring& ruta) {
  HANDLE h = CreateFileW(ruta.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string datos;
  char trozo[4096];
  DWORD leidos = 0;
  while (ReadFile(h, trozo, sizeof trozo, &leidos, nullptr) && leidos > 0) datos.append(trozo, leidos);
  CloseHandle(h);
  return datos;
}

// The old file is untouched until the new data is written and flushed. The temporary name is the
// same for every writer of a record, so callers must hold a Candado.
bool escribir(const std::wstring& ruta, const std::string& datos) {
  const std::wstring tmp = ruta + L".tmp";
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD escritos = 0;
  const bool bien = WriteFile(h, datos.data(), static_cast<DWORD>(datos.size()), &escritos, nullptr) &&
                    escritos == datos.size() && FlushFileBuffers(h);
  CloseHandle(h);
  return bien && MoveFileExW(tmp.c_str(), ruta.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::wstring carpeta_raices() { return carpeta_registro() + L"\\raices"; }

// Hashing gives a name of 16 hex digits whatever the id's length or characters. Changing the
// constants would leave existing records unreachable by id.
std::wstring archivo_de(std::wstring_view id) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the UTF-16 units
  for (wchar_t c : id) {
    h ^= static_cast<std::uint16_t>(c);
    h *= 1099511628211ull;
  }
  wchar_t nombre[24];
  std::swprintf(nombre, 24, L"%016llx", static_cast<unsigned long long>(h));
  return carpeta_raices() + L"\\" + nombre + L".txt";
}

Campos partir_campos(const std::string& datos) {
  Campos campos;
  std::size_t inicio = 0;
  while (inicio < datos.size()) {
    std::size_t fin = datos.find('\n', inicio);
    if (fin == std::string::npos) fin = datos.size();
    std::string linea = datos.substr(inicio, fin - inicio);
    // Splits at the first '=', so "ruta=C:\a=b" gives the field "ruta" with the value "C:\a=b". A
    // line without one is dropped.
    const std::size_t igual = linea.find('=');
    if (igual != std::string::npos) campos.emplace_back(linea.substr(0, igual), de_utf8(linea.substr(igual + 1)));
    inicio = fin + 1;
  }
  return campos;
}

}  // namespace

std::string utf8(std::wstring_view texto) {
  if (texto.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// E_FAIL gives "0x80004005": ten characters, which fit the buffer with their terminator.
std::wstring hex_hr(HRESULT hr) {
  wchar_t texto[16];
  std::swprintf(texto, 16, L"0x%08lX", static_cast<unsigned long>(hr));
  return texto;
}

std::wstring carpeta_registro() {
  wchar_t base[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"ProgramData", base, MAX_PATH);
  // When the value does not fit, n is the size needed and not a length, so it is tested before
  // base is used.
  std::wstring carpeta = (n > 0 && n < MAX_PATH) ? std::wstring(base, n) : std::wstring(L"C:\\ProgramData");
  carpeta += L"\\tovix-winrt";
  CreateDirectoryW(carpeta.c_str(), nullptr);
  CreateDirectoryW((carpeta + L"\\raices").c_str(), nullptr);
  return carpeta;
}

void anotar(std::wstring_view linea) {
  Candado candado;
  const std::wstring ruta = carpeta_registro() + L"\\llamadas.txt";
  // Opened for appending only, so each write lands at the end of the file. If it cannot be opened
  // the line is dropped, and the logged call's result does not change.
  HANDLE h =
      CreateFileW(ruta.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  std::string datos = utf8(linea);
  datos += '\n';
  DWORD escritos = 0;
  WriteFile(h, datos.data(), static_cast<DWORD>(datos.size()), &escritos, nullptr);
  CloseHandle(h);
}

bool guardar_raiz(std::wstring_view id, const Campos& campos) {
  Candado candado;
  std::string datos;
  for (const auto& [campo, valor] : campos) datos += campo + "=" + utf8(valor) + "\n";
  return escribir(archivo_de(id), datos);
}

void quitar_raiz(std::wstring_view id) {
  Candado candado;
  DeleteFileW(archivo_de(id).c_str());
}

std::optional<Campos> leer_raiz(std::wstring_view id) {
  auto datos = leer(archivo_de(id));
  if (!datos) return std::nullopt;
  return partir_campos(*datos);
}

// Reads each record in turn and stops at the first match. Letter case is ignored, so "C:\Datos"
// matches "c:\datos".
std::optional<std::wstring> id_en_ruta(std::wstring_view ruta) {
  WIN32_FIND_DATAW f;
  HANDLE h = FindFirstFileW((carpeta_raices() + L"\\*.txt").c_str(), &f);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::wstring> hallado;
  do {
    auto datos = leer(carpeta_raices() + L"\\" + f.cFileName);
    // A record removed since it was listed is skipped; continue still runs the loop condition,
    // which moves on to the next file.
    if (!datos) continue;
    std::wstring id, suya;
    for (const auto& [campo, valor] : partir_campos(*datos)) {
      if (campo == "id") id = valor;
      if (campo == "ruta") suya = valor;
    }
    if (CompareStringOrdinal(suya.data(), static_cast<int>(suya.size()), ruta.data(), static_cast<int>(ruta.size()),
                             TRUE) == CSTR_EQUAL)
      hallado = id;
  } while (!hallado && FindNextFileW(h, &f));
  FindClose(h);
  return hallado;
}

// Trailing line ends and spaces are dropped, then the text must match a known order exactly.
// "nivel 1" sets nivel to 1, read from the seventh character on; unknown text leaves the defaults.
Red leer_red() {
  Red red;
  auto datos = leer(carpeta_registro() + L"\\red.txt");
  if (!datos) return red;
  std::string orden = *datos;
  while (!orden.empty() && (orden.back() == '\n' || orden.back() == '\r' || orden.back() == ' ')) orden.pop_back();
  if (orden == "falla perfil") {
    red.falla_perfil = true;
  } else if (orden == "sin perfil") {
    red.con_perfil = false;
  } else if (orden == "falla nivel") {
    red.falla_nivel = true;
  } else if (orden.starts_with("nivel ")) {
    red.nivel = static_cast<INT32>(std::atoi(orden.c_str() + 6));
  }
  return red;
}

}  // namespace tovix::wrt
