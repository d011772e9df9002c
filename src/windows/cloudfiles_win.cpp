#include "windows/cloudfiles_win.h"

#include "comun/winrt_win.h"

namespace tovix::cf {

namespace {

template <class F>
void cargar(HMODULE m, F& destino, const char* nombre) {
  destino = m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, nombre))) : nullptr;
}

Funciones cargar_todas() {
  Funciones f;
  // Only the system folder: a cldapi.dll beside the exe must never be picked up.
  HMODULE m = LoadLibraryExW(L"cldapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  cargar(m, f.RegisterSyncRoot, "CfRegisterSyncRoot");
  cargar(m, f.UnregisterSyncRoot, "CfUnregisterSyncRoot");
  cargar(m, f.ConnectSyncRoot, "CfConnectSyncRoot");
  cargar(m, f.DisconnectSyncRoot, "CfDisconnectSyncRoot");
  cargar(m, f.CreatePlaceholders, "CfCreatePlaceholders");
  cargar(m, f.Execute, "CfExecute");
  cargar(m, f.ReportProviderProgress, "CfReportProviderProgress");
  cargar(m, f.GetSyncRootInfoByPath, "CfGetSyncRootInfoByPath");
  cargar(m, f.ConvertToPlaceholder, "CfConvertToPlaceholder");
  cargar(m, f.SetInSyncState, "CfSetInSyncState");
  cargar(m, f.GetPlaceholderInfo, "CfGetPlaceholderInfo");
  cargar(m, f.HydratePlaceholder, "CfHydratePlaceholder");
  cargar(m, f.DehydratePlaceholder, "CfDehydratePlaceholder");
  return f;
}

}  // namespace

const Funciones& funciones() {
  static const Funciones f = cargar_todas();
  return f;
}

Falla falla_de_hresult(HRESULT hr) { return rt::falla_de_hresult(hr); }

}  // namespace tovix::cf
