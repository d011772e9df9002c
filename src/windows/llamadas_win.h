#pragma once
// The callbacks connected with the sync root: FETCH_DATA (hydration),
// CANCEL_FETCH_DATA, NOTIFY_DELETE and NOTIFY_RENAME, in that order, then
// the end marker.
#include "windows/cloudfiles_win.h"

namespace tovix {

// The callback table given to CfConnectSyncRoot. This is the one place
// that decides which handler serves which callback.
const cf::CALLBACK_REGISTRATION* tabla_de_llamadas();

// Stops every hydration in progress: the connection is about to end.
void cancelar_hidrataciones();

}  // namespace tovix
