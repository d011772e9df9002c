#pragma once
// The sync root: its id, its registration with Windows (Explorer's
// navigation pane through Windows Runtime, else the Cloud Files API) and
// the connection that brings Explorer's callbacks to the program
// (windows/llamadas_win.h).
// id_raiz_de and the raiz-id.txt helpers are portable; the rest is
// implemented by the Windows build only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "comun/falla.h"

namespace tovix {

// "Tovix!{sid}!{usuario}": one id per Windows user and service user.
std::string id_raiz_de(std::string_view sid, std::string_view usuario_id);

// raiz-id.txt in the data folder: exactly the id, no line end.
void guardar_raiz_id(const std::filesystem::path& carpeta_datos, const std::string& id);
// Its content with white space removed at both ends; nothing when it
// cannot be read.
std::optional<std::string> leer_raiz_id(const std::filesystem::path& carpeta_datos);

// Windows only.
Resultado<std::string> id_raiz_sincronizada(const std::string& usuario_id);
Hecho registrar_en_explorador(const std::string& id, const std::filesystem::path& carpeta,
                              const std::filesystem::path& icono);
Hecho quitar_del_explorador(const std::string& id);
Hecho registrar_raiz(const std::filesystem::path& carpeta);
// CfUnregisterSyncRoot; the result does not matter to anyone.
void anular_raiz(const std::filesystem::path& carpeta);

}  // namespace tovix
