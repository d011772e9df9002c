#pragma once
// Decisions of the process frame that need no Windows: the command line,
// the service address and the icon file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comun/falla.h"

namespace tovix {

// Held by the running instance of a user's session for its whole life.
inline constexpr char16_t MUTEX_INSTANCIA[] = u"Local\\TovixEscritorio";

// The one recognised argument: exact and case-sensitive.
inline constexpr std::u16string_view ARGUMENTO_DESINSTALAR = u"--desinstalar";

// Whether any argument (the program path included) is exactly "--desinstalar".
bool pide_desinstalar(std::span<const std::u16string> argumentos);

// What an installer asks of the program around an upgrade: "--cerrar" asks
// this session's running Tovix to quit (and notes that it ran), before the
// program files are replaced; "--reabrir" starts Tovix afterwards only when
// the "--cerrar" before it closed one. Exact and case-sensitive, like
// "--desinstalar", which comes first.
inline constexpr std::u16string_view ARGUMENTO_CERRAR = u"--cerrar";
inline constexpr std::u16string_view ARGUMENTO_REABRIR = u"--reabrir";
enum class PedidoInstalador : std::uint8_t { Ninguno, Cerrar, Reabrir };
PedidoInstalador pedido_del_instalador(std::span<const std::u16string> argumentos);

// The note "--cerrar" leaves in the data folder for "--reabrir".
inline constexpr char ARCHIVO_REABRIR[] = "reabrir-tras-actualizar";

// Windows only: asks this session's running Tovix to quit (its tray and
// sign-in windows are closed, as the per-user installer does) and waits for
// it to end, at most `espera_ms`. Leaves the note when one ran and ended.
// Exit code for the installer: 0 when none runs any more, 1 when it still does.
int cerrar_para_actualizar(unsigned espera_ms);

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
