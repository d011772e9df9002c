// The stand-in classes' own test: they must refuse what the platform
// refuses, so a program that breaks one of those rules fails its scenario.
// Run in a prefix with tovix-winrt.dll and the Cloud Files stand-in
// installed (scripts/probar.d/75-wine-panel). Prints one line per check;
// the exit code is the number of failed checks.
#include <windows.h>
// The headers below rely on windows.h coming first.
#include <roapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>

#include "clases.h"
#include "interfaces.h"

using namespace tovix::wrt;

namespace {

// Raised only by comprobar and returned by wmain as the exit code.
int fallas = 0;

void comprobar(const char* que, HRESULT obtenido, HRESULT esperado) {
  // Compares the exact code, so refusing with a different error than the platform's counts as a
  // failure, and so does S_FALSE where S_OK is expected.
  const bool bien = obtenido == esperado;
  std::printf("%s: %s", bien ? "ok" : "FAILED", que);
  if (!bien)
    std::printf(" (got 0x%08lX, expected 0x%08lX)", static_cast<unsigned long>(obtenido),
                static_cast<unsigned long>(esperado));
  std::printf("\n");
  if (!bien) ++fallas;
}

// Owns one HSTRING until the end of its scope, so a named Cadena must outlive the calls that use
// its h. Empty text leaves h null, which is how an empty HSTRING is represented.
struct Cadena {
  HSTRING h = nullptr;
  explicit Cadena(std::wstring_view t) { WindowsCreateString(t.data(), static_cast<UINT32>(t.size()), &h); }
  ~Cadena() { WindowsDeleteString(h); }
};

// The cast hides the type from the compiler: iid must be the IID of T, or calls through *salida
// would land in another interface's vtable.
template <class T>
HRESULT fabrica(const wchar_t* clase, const IID& iid, T** salida) {
  Cadena nombre(clase);
  return RoGetActivationFactory(nombre.h, iid, reinterpret_cast<void**>(salida));
}

std::wstring sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD tam = 0;
  // Called without a buffer just to learn the size, so its failure is expected; tam then sizes
  // datos.
  GetTokenInformation(token, TokenUser, nullptr, 0, &tam);
  std::string datos(tam, '\0');
  GetTokenInformation(token, TokenUser, datos.data(), tam, &tam);
  CloseHandle(token);
  wchar_t* texto = nullptr;
  // The SID pointer leads back into datos, which therefore has to stay alive until the conversion
  // is done. The resulting text is allocated by the system and goes back through LocalFree.
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(datos.data())->User.Sid, &texto);
  std::wstring s = texto;
  LocalFree(texto);
  return s;
}

// The folder for a path, waited for by polling; the operation's failure otherwise.
HRESULT carpeta(EstaticosCarpeta* estaticos, const std::wstring& ruta, CarpetaAlmacen** salida) {
  *salida = nullptr;
  Cadena h(ruta);
  OperacionCarpeta* op = nullptr;
  HRESULT hr = estaticos->GetFolderFromPathAsync(h.h, &op);
  // Refusals given at once end here, with no operation to release. Those found later come out as
  // ConError below.
  if (FAILED(hr)) return hr;
  InfoAsincrona* info = nullptr;
  op->QueryInterface(IID_InfoAsincrona, reinterpret_cast<void**>(&info));
  INT32 estado = Empezada;
  // Waits at most 2000 times 5 ms, about 10 seconds. An operation that never finishes then goes on
  // to GetResults, and its error shows up as a failed check instead of a hang.
  for (int i = 0; i < 2000 && estado == Empezada; ++i) {
    info->get_Status(&estado);
    if (estado == Empezada) Sleep(5);
  }
  // hr still holds the success of starting the operation, so it has to be replaced by the
  // operation's own outcome.
  if (estado == ConError)
    info->get_ErrorCode(&hr);
  else
    hr = op->GetResults(reinterpret_cast<IInspectable**>(salida));
  info->Release();
  op->Release();
  return hr;
}

// The first two checks need an operation still in progress, so they follow its start without any
// wait.
void carpetas(EstaticosCarpeta* estaticos, const std::wstring& base) {
  Cadena h(base);
  OperacionCarpeta* op = nullptr;
  estaticos->GetFolderFromPathAsync(h.h, &op);
  IInspectable* nada = nullptr;
  comprobar("GetResults before the operation completed", op->GetResults(&nada), static_cast<HRESULT>(0x8000000E));
  InfoAsincrona* info = nullptr;
  op->QueryInterface(IID_InfoAsincrona, reinterpret_cast<void**>(&info));
  comprobar("Close while started", info->Close(), static_cast<HRESULT>(0x8000000D));
  info->Release();
  op->Release();

  // Leaves an empty file in place for the "a file" case; the handle is closed at once so that
  // nothing keeps it open.
  CloseHandle(CreateFileW((base + L"\\archivo.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  const struct {
    const char* que;
    std::wstring ruta;
    HRESULT esperado;
  } casos[] = {
      {"a folder", base, S_OK},
      {"a relative path", L"prueba-winrt", E_INVALIDARG},
      {"forward slashes", L"C:/windows", E_INVALIDARG},
      {"a missing folder", base + L"\\falta", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"a file", base + L"\\archivo.txt", HRESULT_FROM_WIN32(ERROR_DIRECTORY)},
  };
  for (const auto& c : casos) {
    // Stays null in the refused cases, so a folder is released only where one was given.
    CarpetaAlmacen* f = nullptr;
    comprobar((std::string("GetFolderFromPathAsync: ") + c.que).c_str(), carpeta(estaticos, c.ruta, &f), c.esperado);
    if (f) f->Release();
  }
}

// The order matters, because the registrations persist between the steps: one id is registered,
// repeated, set against another id at the same folder, and finally removed.
void registro(EstaticosCarpeta* estaticos, const std::wstring& base) {
  FabricaActivacion* fabrica_info = nullptr;
  EstaticosAdministrador* administrador = nullptr;
  fabrica(CLASE_INFO_RAIZ, IID_FabricaActivacion, &fabrica_info);
  fabrica(CLASE_ADMINISTRADOR, IID_EstaticosAdministrador, &administrador);
  // The accepted form is three parts joined by exclamation marks: a name, the SID of the current
  // user and an account.
  const std::wstring bueno = L"Prueba!" + sid() + L"!cuenta";
  CarpetaAlmacen* f = nullptr;
  carpeta(estaticos, base, &f);

  struct Caso {
    const char* que;
    std::wstring id;
    bool con_ruta, con_nombre, con_icono, con_version;
    HRESULT esperado;
  };
  // Each refused row departs from a good registration in one respect, so the code it gives can be
  // put down to that. The last row needs the successful ones before it, since it is their
  // registration that occupies the folder.
  const Caso casos[] = {
      {"Register without an id", L"", true, true, true, true, E_INVALIDARG},
      {"Register with an id of 175 characters", L"Prueba!" + sid() + L"!" + std::wstring(175, L'x'), true, true, true,
       true, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
      {"Register with an id of another form", L"Prueba-" + sid(), true, true, true, true, E_INVALIDARG},
      {"Register with another user's SID", L"Prueba!S-1-5-21-1-2-3-4!cuenta", true, true, true, true, E_INVALIDARG},
      {"Register without a folder", bueno, false, true, true, true, E_INVALIDARG},
      {"Register without a display name", bueno, true, false, true, true, E_INVALIDARG},
      {"Register without an icon", bueno, true, true, false, true, E_INVALIDARG},
      {"Register without a version", bueno, true, true, true, false, E_INVALIDARG},
      {"Register", bueno, true, true, true, true, S_OK},
      {"Register the same id again", bueno, true, true, true, true, S_OK},
      {"Register another id at the same folder", L"Prueba!" + sid() + L"!otra", true, true, true, true,
       HRESULT_FROM_WIN32(0x17C)},
  };
  for (const auto& c : casos) {
    // A new object for each case, so a property set in one cannot hide its absence in the next.
    IInspectable* objeto = nullptr;
    fabrica_info->ActivateInstance(&objeto);
    InfoRaiz* info = nullptr;
    objeto->QueryInterface(IID_InfoRaiz, reinterpret_cast<void**>(&info));
    // QueryInterface took a reference of its own, so the first one can go while info stays valid.
    objeto->Release();
    Cadena id(c.id), nombre(L"Prueba"), icono(L"C:\\prueba.ico"), version(L"1.0");
    // The setters' results are not checked here, as the verdict under test is the one from
    // Register.
    info->put_Id(id.h);
    if (c.con_ruta) info->put_Path(f);
    if (c.con_nombre) info->put_DisplayNameResource(nombre.h);
    if (c.con_icono) info->put_IconResource(icono.h);
    if (c.con_version) info->put_Version(version.h);
    info->put_HydrationPolicy(2);
    info->put_PopulationPolicy(2);
    comprobar(c.que, administrador->Register(info), c.esperado);
    info->Release();
  }

  IInspectable* objeto = nullptr;
  fabrica_info->ActivateInstance(&objeto);
  InfoRaiz* info = nullptr;
  objeto->QueryInterface(IID_InfoRaiz, reinterpret_cast<void**>(&info));
  objeto->Release();
  const wchar_t con_nulo[] = L"Prueba!x\0";
  HSTRING h = nullptr;
  // The visible text has 8 characters, so a length of 9 takes in the NUL after it.
  WindowsCreateString(con_nulo, 9, &h);
  comprobar("put_Id with the terminator counted in", info->put_Id(h), E_INVALIDARG);
  WindowsDeleteString(h);
  comprobar("put_PopulationPolicy outside its values", info->put_PopulationPolicy(3), E_INVALIDARG);
  comprobar("put_HydrationPolicyModifier outside its flags", info->put_HydrationPolicyModifier(0x10), E_INVALIDARG);
  info->Release();

  Cadena otra(L"Prueba!" + sid() + L"!nunca"), id(bueno);
  // Registers nothing under this id beforehand, so that "not found" can be told apart from the
  // removal that follows.
  comprobar("Unregister an id never registered", administrador->Unregister(otra.h),
            HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  comprobar("Unregister", administrador->Unregister(id.h), S_OK);
  // The second attempt proves that the first really removed the registration, which also leaves
  // none behind for the next run.
  comprobar("Unregister it again", administrador->Unregister(id.h), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  f->Release();
}

}  // namespace

int wmain() {
  EstaticosCarpeta* estaticos = nullptr;
  // Has to come before RoInitialize, since it is the missing apartment that must be refused.
  comprobar("activation before the runtime was entered", fabrica(CLASE_CARPETA, IID_EstaticosCarpeta, &estaticos),
            CO_E_NOTINITIALIZED);
  RoInitialize(RO_INIT_MULTITHREADED);
  comprobar("activation once entered", fabrica(CLASE_CARPETA, IID_EstaticosCarpeta, &estaticos), S_OK);

  wchar_t perfil[MAX_PATH];
  GetEnvironmentVariableW(L"USERPROFILE", perfil, MAX_PATH);
  const std::wstring base = std::wstring(perfil) + L"\\prueba-winrt";
  // The result is ignored because the folder may remain from an earlier run.
  CreateDirectoryW(base.c_str(), nullptr);
  carpetas(estaticos, base);
  registro(estaticos, base);
  RoUninitialize();
  return fallas;
}
