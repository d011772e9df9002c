#pragma once
// Text and path helpers shared by the stand-in cldapi.dll, tovix-cf.exe and
// the stand-in's test program.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovix::cfs {

std::wstring ancho(std::string_view utf8);
// UTF-8 of a UTF-16 text; absent when it holds an unpaired surrogate.
std::optional<std::string> estrecho(std::wstring_view texto);
std::string hex(std::string_view bytes);
std::optional<std::string> desde_hex(std::string_view texto);
std::string hresult_texto(DWORD codigo);  // "0x8007017C"

// Absolute form without a "\\?\" prefix or a trailing "\" (except "C:\").
// A path given in the "\\?\" form is taken literally, as Windows does: a
// trailing "." or " " stays, and "CON" is a name. Any other path is
// normalised as Win32 does (trailing dots and spaces dropped; a device name
// becomes a device path, which lies in no root).
std::wstring ruta_completa(std::wstring_view ruta);
// The "\\?\" form of a path from ruta_completa, for every file call: it
// reaches exactly that item whatever its name.
std::wstring larga(std::wstring_view ruta);
// Where the item really is once every link and junction along the path is
// followed (ruta_completa form); absent when it cannot be opened.
std::optional<std::wstring> ruta_real(std::wstring_view ruta);
bool mismo_texto(std::wstring_view a, std::wstring_view b);  // ignoring case, as the file system does
// Whether `ruta` is `carpeta` itself or lies below it.
bool dentro_de(std::wstring_view carpeta, std::wstring_view ruta);
std::wstring nombre_de(std::wstring_view ruta);  // last component
std::wstring padre_de(std::wstring_view ruta);   // everything before the last "\"
// The path from the root of its volume ("\users\ana\Tovix\a.txt"): the form
// in which callbacks name items.
std::wstring ruta_de_volumen(std::wstring_view ruta);

// A 64-bit hash of the path's upper-case form, as 16 hex digits: names
// per-root files, mutexes and pipes.
std::wstring huella(std::wstring_view ruta);

// Identity of a file or folder on its volume; survives renames and moves.
struct IdArchivo {
  DWORD volumen = 0;
  std::uint64_t indice = 0;
  bool carpeta = false;
  std::uint64_t tamano = 0;
  std::uint64_t escrito = 0;  // last write time (FILETIME units)
};
std::optional<IdArchivo> id_de(std::wstring_view ruta);

}  // namespace tovix::cfs
