#pragma once
// What the stand-ins write for the scenarios and read from them, under
// %ProgramData%\tovix-winrt (UTF-8 text):
//   llamadas.txt       one line per call the program made, appended
//   raices\<hash>.txt  one registered sync root each, "campo=valor" lines
//   red.txt            written by the scenario: what the network check answers
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovix::wrt {

std::wstring carpeta_registro();

// Appends one line to llamadas.txt (serialised across processes).
void anotar(std::wstring_view linea);

using Campos = std::vector<std::pair<std::string, std::wstring>>;
// Writes (whole, through a tmp sibling) or removes the record of a sync root.
bool guardar_raiz(std::wstring_view id, const Campos& campos);
void quitar_raiz(std::wstring_view id);
// The record's fields, when the id is registered.
std::optional<Campos> leer_raiz(std::wstring_view id);
// The id registered at this path, if any (paths compared without case).
std::optional<std::wstring> id_en_ruta(std::wstring_view ruta);

// What red.txt asks for; without the file, a profile with internet access.
struct Red {
  bool falla_perfil = false;  // GetInternetConnectionProfile fails
  bool con_perfil = true;     // else answers no profile
  bool falla_nivel = false;   // GetNetworkConnectivityLevel fails
  INT32 nivel = 3;
};
Red leer_red();

std::string utf8(std::wstring_view texto);
std::wstring hex_hr(HRESULT hr);

}  // namespace tovix::wrt
