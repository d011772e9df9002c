#include "windows/llamadas_win.h"

namespace tovix {

namespace {

// Until downloads on demand exist, every fetch is answered at once as
// failed, so no reader waits on the platform's timeout.
void CALLBACK al_pedir_datos(const cf::CALLBACK_INFO* info, const cf::CALLBACK_PARAMETERS*) {
  auto ejecutar = cf::funciones().Execute;
  if (!ejecutar) return;
  cf::OPERATION_INFO op{};
  op.StructSize = sizeof op;
  op.Type = cf::OPERATION_TYPE_TRANSFER_DATA;
  op.ConnectionKey = info->ConnectionKey;
  op.TransferKey = info->TransferKey;
  cf::OPERATION_PARAMETERS p{};
  p.ParamSize = sizeof p;
  p.TransferData.CompletionStatus = cf::ESTADO_FALLIDO;
  p.TransferData.Length = info->FileSize;
  ejecutar(&op, &p);
}

// Renames and deletions are not answered yet.
void CALLBACK al_borrar(const cf::CALLBACK_INFO*, const cf::CALLBACK_PARAMETERS*) {}
void CALLBACK al_renombrar(const cf::CALLBACK_INFO*, const cf::CALLBACK_PARAMETERS*) {}

const cf::CALLBACK_REGISTRATION TABLA[] = {
    {cf::CALLBACK_TYPE_FETCH_DATA, al_pedir_datos},
    {cf::CALLBACK_TYPE_NOTIFY_DELETE, al_borrar},
    {cf::CALLBACK_TYPE_NOTIFY_RENAME, al_renombrar},
    {cf::CALLBACK_TYPE_NONE, nullptr},
};

}  // namespace

const cf::CALLBACK_REGISTRATION* tabla_de_llamadas() { return TABLA; }

}  // namespace tovix
