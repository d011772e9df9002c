// tovix-winrt.dll: the entry points the runtime's activation calls, and a
// line at the end of the process naming any object still alive.
#include <windows.h>

#include <string>

#include "clases.h"
#include "objeto.h"
#include "registro.h"

namespace tovix::wrt {

const wchar_t* nombre_de(Tipo t) {
  switch (t) {
    case Tipo::InfoRaiz:
      return L"StorageProviderSyncRootInfo";
    case Tipo::Carpeta:
      return L"StorageFolder";
    case Tipo::Operacion:
      return L"IAsyncOperation<StorageFolder>";
    case Tipo::Bufer:
      return L"IBuffer";
    case Tipo::Perfil:
      return L"ConnectionProfile";
    case Tipo::Cuantos:
      break;
  }
  return L"?";
}

// Cuantos sizes the array, so it has to stay the last enumerator and is not itself a valid
// argument. Being static, the counters start at zero.
std::atomic<long>& vivos(Tipo t) {
  static std::atomic<long> cuentas[static_cast<int>(Tipo::Cuantos)];
  return cuentas[static_cast<int>(t)];
}

// Copies by length instead of stopping at the first NUL, which is what lets tiene_nulo find one
// inside the string.
std::wstring texto(HSTRING h) {
  UINT32 largo = 0;
  const wchar_t* datos = WindowsGetStringRawBuffer(h, &largo);
  return std::wstring(datos ? datos : L"", datos ? largo : 0);
}

bool tiene_nulo(HSTRING h) { return texto(h).find(L'\0') != std::wstring::npos; }

HRESULT cadena(std::wstring_view t, HSTRING* salida) {
  return WindowsCreateString(t.data(), static_cast<UINT32>(t.size()), salida);
}

namespace {

bool usado = false;  // set once the program asked for a class

long total_vivos() {
  long n = 0;
  for (int t = 0; t < static_cast<int>(Tipo::Cuantos); ++t) n += vivos(static_cast<Tipo>(t)).load();
  return n;
}

void anotar_fin() {
  // A process that loaded the DLL but asked for no class leaves no line.
  if (!usado) return;
  std::wstring linea = L"fin del proceso " + std::to_wstring(GetCurrentProcessId()) + L": ";
  if (total_vivos() == 0) {
    linea += L"ningún objeto vivo";
  } else {
    linea += L"objetos vivos:";
    // Kinds with a zero count are skipped: one folder and two buffers left over give "objetos
    // vivos: StorageFolder=1 IBuffer=2".
    for (int t = 0; t < static_cast<int>(Tipo::Cuantos); ++t)
      if (long n = vivos(static_cast<Tipo>(t)).load())
        linea += L" " + std::wstring(nombre_de(static_cast<Tipo>(t))) + L"=" + std::to_wstring(n);
  }
  anotar(linea);
}

}  // namespace

}  // namespace tovix::wrt

using namespace tovix::wrt;

// The factory is handed over without AddRef, since it is a static object that no count keeps
// alive. Every failure leaves *fabrica null.
extern "C" HRESULT WINAPI DllGetActivationFactory(HSTRING clase, IInspectable** fabrica) {
  if (!fabrica) return E_POINTER;
  *fabrica = nullptr;
  const std::wstring nombre = texto(clase);
  // Set before the apartment check, so a process whose activations were all refused still gets its
  // closing line.
  usado = true;
  // The runtime refuses threads that never entered an apartment.
  APTTYPE tipo;
  APTTYPEQUALIFIER calificador;
  if (CoGetApartmentType(&tipo, &calificador) == CO_E_NOTINITIALIZED) {
    anotar(L"activación sin RoInitialize: " + nombre);
    return CO_E_NOTINITIALIZED;
  }
  FabricaActivacion* f = nullptr;
  // The match is exact, case included.
  if (nombre == CLASE_CARPETA)
    f = fabrica_carpeta();
  else if (nombre == CLASE_CRIPTO)
    f = fabrica_cripto();
  else if (nombre == CLASE_INFO_RAIZ)
    f = fabrica_info_raiz();
  else if (nombre == CLASE_ADMINISTRADOR)
    f = fabrica_administrador();
  else if (nombre == CLASE_RED)
    f = fabrica_red();
  if (!f) return CLASS_E_CLASSNOTAVAILABLE;
  *fabrica = f;
  return S_OK;
}

// Only the objects counted in vivos hold the DLL in memory.
extern "C" HRESULT WINAPI DllCanUnloadNow() { return total_vivos() ? S_FALSE : S_OK; }

BOOL WINAPI DllMain(HINSTANCE, DWORD motivo, LPVOID) {
  // The counts are read on detach, the last moment the DLL has to report what the process did not
  // release.
  if (motivo == DLL_PROCESS_DETACH) anotar_fin();
  return TRUE;
}
