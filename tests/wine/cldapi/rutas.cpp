/*
 * Converts text between UTF-16, UTF-8 and hex, and brings paths to one form in which they can be
 * compared, hashed and opened. ruta_completa produces that form without a "\\?\" prefix, and larga
 * puts the prefix back just before a file call, as ruta_real and id_de do. dentro_de, mismo_texto
 * and huella work on the characters they are given, so their paths should have gone through
 * ruta_completa first. Nothing is remembered between calls.
 */
#include "rutas.h"

#include <cstdio>
#include <vector>

namespace tovix::cfs {

// Two calls: the first measures, the second fills. The explicit length means no terminator is
// counted in n. With flags 0, malformed UTF-8 is converted to replacement characters instead of
// failing, unlike the strict opposite direction in estrecho.
std::wstring ancho(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

std::optional<std::string> estrecho(std::wstring_view texto) {
  // The API returns 0 for a zero length, which the check below would take for a failure, so empty
  // text is answered here as a valid empty string.
  if (texto.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, texto.data(), static_cast<int>(texto.size()), nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, texto.data(), static_cast<int>(texto.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::string hex(std::string_view bytes) {
  static constexpr char digitos[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  // The unsigned type matters: as a signed char, byte 0xE9 would be negative and index outside
  // digitos. Here it gives 14 and 9, so "e9".
  for (unsigned char c : bytes) {
    s += digitos[c >> 4];
    s += digitos[c & 0xF];
  }
  return s;
}

// Accepts both letter cases. "4a" gives 4 * 16 + 10 = 74, the letter "J". An odd length or one bad
// digit rejects the whole text, while empty text gives an empty string.
std::optional<std::string> desde_hex(std::string_view texto) {
  if (texto.size() % 2 != 0) return std::nullopt;
  auto valor = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string s;
  s.reserve(texto.size() / 2);
  for (size_t i = 0; i < texto.size(); i += 2) {
    int alto = valor(texto[i]), bajo = valor(texto[i + 1]);
    if (alto < 0 || bajo < 0) return std::nullopt;
    s += static_cast<char>(alto * 16 + bajo);
  }
  return s;
}

std::string hresult_texto(DWORD codigo) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08lX", static_cast<unsigned long>(codigo));
  return b;
}

std::wstring ruta_completa(std::wstring_view ruta) {
  std::wstring entrada(ruta);
  if (entrada.rfind(L"\\\\?\\", 0) == 0) {
    // Literal: no normalisation at all (Wine's GetFullPathNameW would drop
    // trailing dots even here).
    entrada.erase(0, 4);
    // "\\?\UNC\srv\c" is "UNC\srv\c" by now and becomes "\\srv\c", which larga can turn back into
    // the prefixed form.
    if (entrada.rfind(L"UNC\\", 0) == 0) entrada.replace(0, 4, L"\\\\");
    while (entrada.size() > 3 && entrada.back() == L'\\') entrada.pop_back();
    return entrada;
  }
  // With no buffer the result counts the terminator; the second call returns the length without
  // it, so the second resize cuts the terminator off.
  DWORD n = GetFullPathNameW(entrada.c_str(), 0, nullptr, nullptr);
  std::wstring r;
  if (n == 0) {
    r = entrada;
  } else {
    r.resize(n);
    n = GetFullPathNameW(entrada.c_str(), n, r.data(), nullptr);
    r.resize(n);
  }
  if (r.rfind(L"\\\\?\\", 0) == 0) r.erase(0, 4);
  while (r.size() > 3 && (r.back() == L'\\' || r.back() == L'/')) r.pop_back();
  return r;
}

// "C:\a" becomes "\\?\C:\a" and "\\srv\c" becomes "\\?\UNC\srv\c". Paths already starting with
// "\\?\" or "\\.\", and relative ones, come back unchanged, so applying it twice does no harm.
std::wstring larga(std::wstring_view ruta) {
  if (ruta.size() >= 3 && ruta[1] == L':' && ruta[2] == L'\\') return L"\\\\?\\" + std::wstring(ruta);
  if (ruta.size() >= 3 && ruta[0] == L'\\' && ruta[1] == L'\\' && ruta[2] != L'?' && ruta[2] != L'.')
    return L"\\\\?\\UNC\\" + std::wstring(ruta.substr(2));
  return std::wstring(ruta);
}

std::optional<std::wstring> ruta_real(std::wstring_view ruta) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open folders. Links are followed because
  // FILE_FLAG_OPEN_REPARSE_POINT is not given.
  HANDLE h =
      CreateFileW(larga(ruta).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<wchar_t> b(32768);
  DWORD n =
      GetFinalPathNameByHandleW(h, b.data(), static_cast<DWORD>(b.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // When the buffer is too small the call returns the size needed, so n >= b.size() also means
  // failure.
  if (n > 0 && n < b.size()) {
    CloseHandle(h);
    return ruta_completa(std::wstring(b.data(), n));
  }
  // Wine's fails past 260 characters: the path from the volume's root, on
  // the drive of `ruta` when the item lies on that drive's volume.
  BY_HANDLE_FILE_INFORMATION datos{};
  std::vector<unsigned char> nombre(sizeof(FILE_NAME_INFO) + 65536 * sizeof(wchar_t));
  const bool ok = GetFileInformationByHandle(h, &datos) &&
                  GetFileInformationByHandleEx(h, FileNameInfo, nombre.data(), static_cast<DWORD>(nombre.size()));
  CloseHandle(h);
  if (!ok || ruta.size() < 3 || ruta[1] != L':') return std::nullopt;
  const std::wstring unidad(ruta.substr(0, 2));
  // A link may have led to another volume, where putting this drive letter before the name would
  // point at a different item. Matching serial numbers rule that out.
  DWORD serie = 0;
  if (!GetVolumeInformationW((unidad + L"\\").c_str(), nullptr, 0, &serie, nullptr, nullptr, nullptr, 0) ||
      serie != datos.dwVolumeSerialNumber)
    return std::nullopt;
  const auto* n_info = reinterpret_cast<const FILE_NAME_INFO*>(nombre.data());
  // FileNameLength is in bytes and the name has no guaranteed terminator, hence the division and
  // the explicit length.
  return ruta_completa(L"\\\\?\\" + unidad + std::wstring(n_info->FileName, n_info->FileNameLength / sizeof(wchar_t)));
}

bool mismo_texto(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The character after the prefix decides: "C:\Tovix2\a" starts with "C:\Tovix" but has "2" there,
// so it is not inside.
bool dentro_de(std::wstring_view carpeta, std::wstring_view ruta) {
  if (ruta.size() == carpeta.size()) return mismo_texto(carpeta, ruta);
  if (ruta.size() < carpeta.size() || carpeta.empty()) return false;
  if (!mismo_texto(carpeta, ruta.substr(0, carpeta.size()))) return false;
  // "C:\" already ends with the separator; any other folder needs one next.
  return carpeta.back() == L'\\' || ruta[carpeta.size()] == L'\\';
}

std::wstring nombre_de(std::wstring_view ruta) {
  size_t p = ruta.find_last_of(L"\\/");
  return std::wstring(p == std::wstring_view::npos ? ruta : ruta.substr(p + 1));
}

std::wstring padre_de(std::wstring_view ruta) {
  size_t p = ruta.find_last_of(L"\\/");
  if (p == std::wstring_view::npos) return {};
  // For "C:\a.txt" the separator is kept, giving "C:\", since a bare "C:" would mean the current
  // folder of that drive.
  if (p == 2 && ruta.size() > 1 && ruta[1] == L':') return std::wstring(ruta.substr(0, 3));
  return std::wstring(ruta.substr(0, p));
}

std::wstring ruta_de_volumen(std::wstring_view ruta) {
  if (ruta.size() >= 2 && ruta[1] == L':') ruta.remove_prefix(2);
  std::wstring r(ruta);
  if (r.empty()) r = L"\\";
  return r;
}

// Upper-casing first gives paths that differ only in case the same name. The product wraps modulo
// 2^64 by design. Processes that meet through these names must compute them identically, so
// neither the constants nor the casing can change on one side alone.
std::wstring huella(std::wstring_view ruta) {
  std::wstring mayusculas(ruta);
  if (!mayusculas.empty())
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, std::wstring(ruta).c_str(), static_cast<int>(ruta.size()),
                  mayusculas.data(), static_cast<int>(mayusculas.size()), nullptr, nullptr, 0);
  std::uint64_t h = 1469598103934665603ull;
  for (wchar_t c : mayusculas) {
    h ^= static_cast<std::uint16_t>(c);
    h *= 1099511628211ull;
  }
  wchar_t b[20];
  std::swprintf(b, 20, L"%016llx", static_cast<unsigned long long>(h));
  return b;
}

std::optional<IdArchivo> id_de(std::wstring_view ruta) {
  std::wstring r(ruta);
  HANDLE h = CreateFileW(larga(r).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION datos{};
  BOOL ok = GetFileInformationByHandle(h, &datos);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  IdArchivo id;
  id.volumen = datos.dwVolumeSerialNumber;
  // The two 32-bit halves form one number: high 1 and low 2 give 0x100000002. The cast must come
  // before the shift, which would otherwise exceed the width of a DWORD.
  id.indice = (static_cast<std::uint64_t>(datos.nFileIndexHigh) << 32) | datos.nFileIndexLow;
  id.carpeta = (datos.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  id.tamano = (static_cast<std::uint64_t>(datos.nFileSizeHigh) << 32) | datos.nFileSizeLow;
  id.escrito =
      (static_cast<std::uint64_t>(datos.ftLastWriteTime.dwHighDateTime) << 32) | datos.ftLastWriteTime.dwLowDateTime;
  return id;
}

}  // namespace tovix::cfs
