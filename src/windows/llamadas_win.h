#pragma once
// The callbacks connected with the sync root: FETCH_DATA (hydration),
// CANCEL_FETCH_DATA, NOTIFY_DELETE and NOTIFY_RENAME, in that order, then
// the end marker.
#include <filesystem>

#include "comun/compartido.h"
#include "comun/registro.h"
#include "portatil/hidratacion.h"
#include "windows/cloudfiles_win.h"

namespace tovix {

// What the callbacks work with. It is the callback context given to
// CfConnectSyncRoot, which Windows hands back to every callback on its own
// threads, so it must outlive the connection and every callback in flight:
// the composition root keeps one for the whole process.
struct EntornoLlamadas {
  Compartido* compartido = nullptr;
  std::filesystem::path carpeta_sincronizada;
  std::filesystem::path carpeta_datos;  // estado.json
  Registro registrar;
  // The hydrations in progress, for Windows' cancel of a fetch and for the
  // end of the connection.
  HidratacionesEnCurso en_curso;
};

// The callback table given to CfConnectSyncRoot. This is the one place
// that decides which handler serves which callback.
const cf::CALLBACK_REGISTRATION* tabla_de_llamadas();

// Connects the sync root at `carpeta` with the callback table and
// `entorno` as their context; the connection key.
Resultado<std::int64_t> conectar(const std::filesystem::path& carpeta, EntornoLlamadas& entorno);
// Stops every hydration of `entorno` in progress, then disconnects.
void desconectar(std::int64_t clave, EntornoLlamadas& entorno);

}  // namespace tovix
