#include "comun/winrt_win.h"

#include <cstdio>

#include "comun/sistema_win.h"

namespace tovix::rt {

std::string texto_de_hresult(HRESULT hr) {
  std::string texto = texto_de_error(static_cast<DWORD>(hr));
  // Without a message from the system, the code in the form people search for.
  if (texto.starts_with("error ")) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "HRESULT 0x%08lX", static_cast<unsigned long>(hr));
    texto = hex;
  }
  return texto;
}

Falla falla_de_hresult(HRESULT hr) { return Falla::disco(texto_de_hresult(hr)); }

Resultado<HSTRING> crear_cadena(std::wstring_view texto, Cadena& destino) {
  HRESULT hr = WindowsCreateString(texto.data(), static_cast<UINT32>(texto.size()), destino.poner());
  if (FAILED(hr)) return fallar(falla_de_hresult(hr));
  return destino.get();
}

HRESULT fabrica(const wchar_t* clase, REFIID iid, void** salida) {
  Cadena nombre;
  HRESULT hr = WindowsCreateString(clase, static_cast<UINT32>(wcslen(clase)), nombre.poner());
  if (FAILED(hr)) return hr;
  return RoGetActivationFactory(nombre.get(), iid, salida);
}

HRESULT instancia(const wchar_t* clase, REFIID iid, void** salida) {
  Cadena nombre;
  HRESULT hr = WindowsCreateString(clase, static_cast<UINT32>(wcslen(clase)), nombre.poner());
  if (FAILED(hr)) return hr;
  Com<IInspectable> objeto;
  hr = RoActivateInstance(nombre.get(), objeto.poner());
  if (FAILED(hr)) return hr;
  return objeto->QueryInterface(iid, salida);
}

HRESULT esperar_resultado(IAsyncOperationObjeto* operacion, IInspectable** resultado) {
  Com<IAsyncInfo> info;
  HRESULT hr = operacion->QueryInterface(IID_IAsyncInfo, info.poner_void());
  if (FAILED(hr)) return hr;
  EstadoAsincrono estado = EstadoAsincrono::Empezado;
  // The operation runs on the system's threads; polling keeps this free of
  // a completion handler whose interface id would have to be derived.
  for (;;) {
    hr = info->get_Status(&estado);
    if (FAILED(hr)) return hr;
    if (estado != EstadoAsincrono::Empezado) break;
    Sleep(5);
  }
  if (estado == EstadoAsincrono::Error) {
    HRESULT codigo = E_FAIL;
    info->get_ErrorCode(&codigo);
    return FAILED(codigo) ? codigo : E_FAIL;
  }
  if (estado == EstadoAsincrono::Cancelado) return HRESULT_FROM_WIN32(ERROR_CANCELLED);
  return operacion->GetResults(resultado);
}

}  // namespace tovix::rt
