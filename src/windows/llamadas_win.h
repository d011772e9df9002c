#pragma once
// The callbacks connected with the sync root: FETCH_DATA (hydration),
// CANCEL_FETCH_DATA, NOTIFY_DELETE and NOTIFY_RENAME, in that order, then
// the end marker.
#include <filesystem>

#include "comun/compartido.h"
#include "comun/registro.h"
#include "windows/cloudfiles_win.h"

namespace tovix {

// What the callbacks work with. Windows calls them on its own threads with
// no context of ours, so the composition root sets this once, before the
// sync root is connected.
struct EntornoLlamadas {
  Compartido* compartido = nullptr;
  std::filesystem::path carpeta_sincronizada;
  std::filesystem::path carpeta_datos;  // estado.json
  Registro registrar;
};
void poner_entorno_de_llamadas(EntornoLlamadas entorno);

// The callback table given to CfConnectSyncRoot. This is the one place
// that decides which handler serves which callback.
const cf::CALLBACK_REGISTRATION* tabla_de_llamadas();

// Stops every hydration in progress: the connection is about to end.
void cancelar_hidrataciones();

}  // namespace tovix
