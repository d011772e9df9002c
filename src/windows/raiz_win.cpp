// Sync root registration and connection on Windows.
#include <windows.h>
// The headers below rely on windows.h coming first.
#include <sddl.h>

#include <vector>

#include "comun/archivos.h"
#include "comun/sistema_win.h"
#include "comun/winrt_win.h"
#include "portatil/datos.h"
#include "portatil/raiz.h"
#include "windows/cloudfiles_win.h"
#include "windows/llamadas_win.h"

namespace tovix {

namespace {

constexpr wchar_t NOMBRE_PROVEEDOR[] = L"Tovix";
constexpr wchar_t VERSION_PROVEEDOR[] = L"0.5.3";
// {6B1D2F4A-9C3E-4D7A-8B5F-1E2A3C4D5E6F}
constexpr GUID ID_PROVEEDOR = {0x6B1D2F4A, 0x9C3E, 0x4D7A, {0x8B, 0x5F, 0x1E, 0x2A, 0x3C, 0x4D, 0x5E, 0x6F}};

// Both registration paths ask Windows for the same in-sync tracking.
static_assert(cf::INSYNC_POLICY_NONE == rt::EN_SINCRONIA_DEFAULT);

Hecho si_falla(HRESULT hr) {
  if (FAILED(hr)) return fallar(rt::falla_de_hresult(hr));
  return {};
}

// An HSTRING made from UTF-8 text.
Resultado<HSTRING> cadena(std::string_view utf8, rt::Cadena& destino) {
  return rt::crear_cadena(a_wide(utf8), destino);
}

// The folder object for a path, waited for.
Hecho carpeta_de(const std::filesystem::path& ruta, rt::Com<IInspectable>& carpeta) {
  rt::Com<rt::IStorageFolderStatics> estaticos;
  if (auto r = si_falla(rt::fabrica(rt::CLASE_STORAGE_FOLDER, rt::IID_IStorageFolderStatics, estaticos.poner_void()));
      !r)
    return r;
  rt::Cadena texto;
  auto h = rt::crear_cadena(ruta.wstring(), texto);
  if (!h) return fallar(h.error());
  rt::Com<rt::IAsyncOperationObjeto> operacion;
  if (auto r = si_falla(estaticos->GetFolderFromPathAsync(*h, operacion.poner())); !r) return r;
  return si_falla(rt::esperar_resultado(operacion.get(), carpeta.poner()));
}

// The UTF-8 bytes of a text as a runtime buffer.
Hecho buffer_de(std::string_view utf8, rt::Com<IInspectable>& buffer) {
  rt::Com<rt::ICryptographicBufferStatics> estaticos;
  if (auto r = si_falla(
          rt::fabrica(rt::CLASE_CRYPTOGRAPHIC_BUFFER, rt::IID_ICryptographicBufferStatics, estaticos.poner_void()));
      !r)
    return r;
  rt::Cadena texto;
  auto h = cadena(utf8, texto);
  if (!h) return fallar(h.error());
  return si_falla(estaticos->ConvertStringToBinary(*h, rt::CODIFICACION_UTF8, buffer.poner()));
}

// Whether the folder is already a sync root: the platform answers basic
// information only for paths under one.
bool raiz_ya_registrada(const std::wstring& ruta) {
  auto consultar = cf::funciones().GetSyncRootInfoByPath;
  if (!consultar) return false;
  cf::SYNC_ROOT_BASIC_INFO info{};
  DWORD largo = 0;
  return SUCCEEDED(consultar(ruta.c_str(), cf::SYNC_ROOT_INFO_BASIC, &info, sizeof info, &largo));
}

Hecho con_administrador(rt::Com<rt::IStorageProviderSyncRootManagerStatics>& administrador) {
  return si_falla(rt::fabrica(rt::CLASE_SYNC_ROOT_MANAGER, rt::IID_IStorageProviderSyncRootManagerStatics,
                              administrador.poner_void()));
}

}  // namespace

Resultado<std::string> id_raiz_sincronizada(const std::string& usuario_id) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fallar(falla_ultimo_error());
  DWORD tam = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &tam);  // learns the size; its failure is expected
  std::vector<unsigned char> datos(tam, 0);
  if (tam == 0 || !GetTokenInformation(token, TokenUser, datos.data(), tam, &tam)) {
    Falla f = falla_ultimo_error();
    CloseHandle(token);
    return fallar(f);
  }
  CloseHandle(token);
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(datos.data())->User.Sid, &sid))
    return fallar(falla_ultimo_error());
  std::string texto = de_wide(sid);
  LocalFree(sid);
  return id_raiz_de(texto, usuario_id);
}

Hecho registrar_en_explorador(const std::string& id, const std::filesystem::path& carpeta,
                              const std::filesystem::path& icono) {
  rt::Com<rt::IStorageProviderSyncRootInfo> info;
  if (auto r =
          si_falla(rt::instancia(rt::CLASE_SYNC_ROOT_INFO, rt::IID_IStorageProviderSyncRootInfo, info.poner_void()));
      !r)
    return r;

  rt::Cadena h_id, h_nombre, h_icono, h_version;
  auto v_id = cadena(id, h_id);
  if (!v_id) return fallar(v_id.error());
  if (auto r = si_falla(info->put_Id(*v_id)); !r) return r;

  rt::Com<IInspectable> objeto_carpeta;
  if (auto r = carpeta_de(carpeta, objeto_carpeta); !r) return r;
  if (auto r = si_falla(info->put_Path(objeto_carpeta.get())); !r) return r;

  auto v_nombre = rt::crear_cadena(L"Tovix", h_nombre);
  if (!v_nombre) return fallar(v_nombre.error());
  if (auto r = si_falla(info->put_DisplayNameResource(*v_nombre)); !r) return r;

  auto v_icono = rt::crear_cadena(std::filesystem::absolute(icono).wstring(), h_icono);
  if (!v_icono) return fallar(v_icono.error());
  if (auto r = si_falla(info->put_IconResource(*v_icono)); !r) return r;

  if (auto r = si_falla(info->put_HydrationPolicy(rt::HIDRATACION_FULL)); !r) return r;
  if (auto r = si_falla(info->put_HydrationPolicyModifier(rt::MODIFICADOR_NINGUNO)); !r) return r;
  if (auto r = si_falla(info->put_PopulationPolicy(rt::POBLACION_ALWAYS_FULL)); !r) return r;
  if (auto r = si_falla(info->put_InSyncPolicy(rt::EN_SINCRONIA_DEFAULT)); !r) return r;
  if (auto r = si_falla(info->put_HardlinkPolicy(rt::ENLACES_NINGUNO)); !r) return r;

  auto v_version = rt::crear_cadena(VERSION_PROVEEDOR, h_version);
  if (!v_version) return fallar(v_version.error());
  if (auto r = si_falla(info->put_Version(*v_version)); !r) return r;
  if (auto r = si_falla(info->put_ShowSiblingsAsGroup(false)); !r) return r;
  if (auto r = si_falla(info->put_AllowPinning(true)); !r) return r;

  rt::Com<IInspectable> contexto;
  if (auto r = buffer_de(id, contexto); !r) return r;
  if (auto r = si_falla(info->put_Context(contexto.get())); !r) return r;

  rt::Com<rt::IStorageProviderSyncRootManagerStatics> administrador;
  if (auto r = con_administrador(administrador); !r) return r;
  // The system keeps one registration per folder: one left under another id
  // (a session the service ended, then another account) goes first. If that
  // fails, Register says why.
  if (auto anterior = leer_raiz_id(carpeta_de_datos()); anterior && *anterior != id) {
    rt::Cadena h_anterior;
    if (auto v = cadena(*anterior, h_anterior)) (void)administrador->Unregister(*v);
  }
  return si_falla(administrador->Register(info.get()));
}

Hecho quitar_del_explorador(const std::string& id) {
  rt::Com<rt::IStorageProviderSyncRootManagerStatics> administrador;
  if (auto r = con_administrador(administrador); !r) return r;
  rt::Cadena h;
  auto v = cadena(id, h);
  if (!v) return fallar(v.error());
  return si_falla(administrador->Unregister(*v));
}

Hecho registrar_raiz(const std::filesystem::path& carpeta) {
  auto registrar = cf::exigir(cf::funciones().RegisterSyncRoot, "CfRegisterSyncRoot");
  if (!registrar) return fallar(registrar.error());
  cf::SYNC_REGISTRATION registro{};
  registro.StructSize = sizeof registro;
  registro.ProviderName = NOMBRE_PROVEEDOR;
  registro.ProviderVersion = VERSION_PROVEEDOR;
  registro.ProviderId = ID_PROVEEDOR;
  cf::SYNC_POLICIES politicas{};
  politicas.StructSize = sizeof politicas;
  politicas.Hydration = {cf::HYDRATION_POLICY_FULL, 0};
  politicas.Population = {cf::POPULATION_POLICY_ALWAYS_FULL, 0};
  politicas.InSync = cf::INSYNC_POLICY_NONE;
  politicas.HardLink = cf::HARDLINK_POLICY_NONE;
  politicas.PlaceholderManagement = cf::PLACEHOLDER_MANAGEMENT_POLICY_DEFAULT;
  const std::wstring ruta = carpeta.wstring();
  // The update flag only modifies a registration that exists; a folder never
  // registered (or registered once and removed) is registered afresh.
  const DWORD banderas = raiz_ya_registrada(ruta) ? cf::REGISTER_FLAG_UPDATE : cf::REGISTER_FLAG_NONE;
  HRESULT hr = (*registrar)(ruta.c_str(), &registro, &politicas, banderas);
  if (FAILED(hr)) return fallar(cf::falla_de_hresult(hr));
  return {};
}

void anular_raiz(const std::filesystem::path& carpeta) {
  if (auto f = cf::funciones().UnregisterSyncRoot) f(carpeta.wstring().c_str());
}

}  // namespace tovix
