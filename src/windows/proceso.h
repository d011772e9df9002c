#pragma once
// Decisions of the process frame that need no Windows: the command line,
// the service address and the icon file.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comun/falla.h"

namespace tovix {

// The one recognised argument: exact and case-sensitive.
inline constexpr std::u16string_view ARGUMENTO_DESINSTALAR = u"--desinstalar";

// Whether any argument (the program path included) is exactly "--desinstalar".
bool pide_desinstalar(std::span<const std::u16string> argumentos);

// TOVIX_API when set (used unchanged, even empty: it is for development),
// else the administrator's address (the ServiceAddress policy), else the
// build's default.
std::string base_del_servicio(const std::optional<std::string>& tovix_api, const std::optional<std::string>& politica,
                              std::string_view por_defecto);

// Makes sure carpeta_datos/tovix.ico holds exactly `icono`: leaves an
// identical file untouched, otherwise creates the folder (failure ignored)
// and rewrites the file. A write failure is logged and passed over.
void asegurar_icono(const std::filesystem::path& carpeta_datos, std::span<const unsigned char> icono);

// Windows only: replaces the system's crash report (and any message box)
// with one line in the program's log.
void instalar_manejador_de_fallos();

// Windows only: the command line, split as the C runtime does.
std::vector<std::u16string> argumentos_del_proceso();

}  // namespace tovix
