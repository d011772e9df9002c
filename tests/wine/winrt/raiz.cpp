// Windows.Storage.Provider: StorageProviderSyncRootInfo (a bag of
// properties) and StorageProviderSyncRootManager.Register / Unregister.
// Register checks what the public reference asks of the info, records it
// (registro.h) and makes the folder a sync root of the Cloud Files stand-in,
// as the system's registration does; Unregister undoes both.
#include <windows.h>
// The headers below rely on windows.h coming first.
#include <sddl.h>

#include <mutex>
#include <optional>
#include <string>

#include "cf_tipos.h"
#include "clases.h"
#include "objeto.h"
#include "registro.h"

namespace tovix::wrt {

namespace {

namespace cf = tovix::cfs;

// The bound is inclusive: an id of 174 characters passes and one of 175 is refused.
constexpr std::size_t MAX_ID = 174;  // longer ids fail with ERROR_INSUFFICIENT_BUFFER
// Bits a hydration modifier may carry. put_HydrationPolicyModifier refuses a value with a bit
// outside the mask, so 0x9 passes and 0x10 does not.
constexpr UINT32 MODIFICADORES = 0xF;
// Bits 0 to 9 plus the top bit: 0x80000001 passes put_InSyncPolicy, while 0x400 has bit 10 set and
// is refused.
constexpr UINT32 EN_SINCRONIA = 0x3FF | 0x80000000u;
// Comes out as 0x8007017C. registrar returns it when the folder's path is already recorded under
// another id.
constexpr HRESULT RUTA_OCUPADA = HRESULT_FROM_WIN32(0x17C);  // ERROR_CLOUD_FILE_INVALID_REQUEST

// Takes the pointer by reference and leaves it null, so a second call on the same variable does
// nothing.
template <class T>
void soltar(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Setters check at most the shape of one value. Whether the required ones are present is checked
// in registrar, so a half-filled Info is a legal state: a new one is refused there until Id, Path,
// DisplayNameResource, IconResource and Version are set. The fields must stay reachable from
// outside, since registrar and registrar_en_cldapi read them directly and not through the getters.
class Info final : public Objeto<InfoRaiz> {
 public:
  Info() : Objeto(CLASE_INFO_RAIZ, Tipo::InfoRaiz) {}
  // Each object field that is not null owns one reference, taken in poner_objeto; the ones still
  // held are given back here.
  ~Info() override {
    soltar(contexto_);
    soltar(carpeta_);
    soltar(papelera_);
  }

  // Strings are copied on the way in; a NUL inside one is refused.
  HRESULT poner(std::wstring& campo, HSTRING v, const wchar_t* nombre) {
    // Runs before the lock is taken, so the file writing in anotar does not happen while m_ is
    // held. On refusal the field keeps its earlier value.
    if (tiene_nulo(v)) {
      anotar(std::wstring(L"put_") + nombre + L": el texto lleva un NUL dentro");
      return E_INVALIDARG;
    }
    std::lock_guard l(m_);
    campo = texto(v);
    return S_OK;
  }
  // String fields land here and not in the template below, because that one needs the field and
  // the out pointer to share a single type T.
  HRESULT dar(const std::wstring& campo, HSTRING* v) {
    if (!v) return E_POINTER;
    std::lock_guard l(m_);
    return cadena(campo, v);
  }
  template <class T>
  HRESULT dar(const T& campo, T* v) {
    if (!v) return E_POINTER;
    std::lock_guard l(m_);
    *v = campo;
    return S_OK;
  }
  // A value property that refuses what Windows would refuse.
  template <class T>
  static HRESULT poner_si(T& campo, T v, bool valido) {
    if (!valido) return E_INVALIDARG;
    campo = v;
    return S_OK;
  }
  // AddRef comes before the old value is released. If the caller sets the object already stored
  // and the field holds its last reference, releasing first would destroy it. Null is accepted and
  // clears the field.
  template <class T>
  HRESULT poner_objeto(T*& campo, T* v) {
    if (v) v->AddRef();
    std::lock_guard l(m_);
    soltar(campo);
    campo = v;
    return S_OK;
  }
  // The caller gets a reference of its own, so the object outlives a later put that replaces the
  // field. An unset property gives null with S_OK.
  template <class T>
  HRESULT dar_objeto(T* campo, T** v) {
    if (!v) return E_POINTER;
    std::lock_guard l(m_);
    *v = campo;
    if (campo) campo->AddRef();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Id(HSTRING* v) override { return dar(id_, v); }
  HRESULT STDMETHODCALLTYPE put_Id(HSTRING v) override { return poner(id_, v, L"Id"); }
  HRESULT STDMETHODCALLTYPE get_Context(Bufer** v) override { return dar_objeto(contexto_, v); }
  HRESULT STDMETHODCALLTYPE put_Context(Bufer* v) override {
    // The platform reads the bytes through IBufferByteAccess.
    AccesoBytes* acceso = nullptr;
    // The query is only a probe for the interface that bytes_de will need at registration. A null
    // v skips it and clears the property.
    if (v && FAILED(v->QueryInterface(IID_AccesoBytes, reinterpret_cast<void**>(&acceso)))) return E_INVALIDARG;
    // Gives back the probe's reference at once; poner_objeto takes a separate one on v.
    soltar(acceso);
    return poner_objeto(contexto_, v);
  }
  HRESULT STDMETHODCALLTYPE get_Path(CarpetaAlmacen** v) override { return dar_objeto(carpeta_, v); }
  HRESULT STDMETHODCALLTYPE put_Path(CarpetaAlmacen* v) override {
    // Only a storage folder will do.
    CarpetaAlmacen* carpeta = nullptr;
    // Same probe as in put_Context. Null is let through here and clears Path, which registrar then
    // reports as "sin Path".
    if (v && FAILED(v->QueryInterface(IID_CarpetaAlmacen, reinterpret_cast<void**>(&carpeta)))) return E_INVALIDARG;
    soltar(carpeta);
    return poner_objeto(carpeta_, v);
  }
  HRESULT STDMETHODCALLTYPE get_DisplayNameResource(HSTRING* v) override { return dar(nombre_, v); }
  HRESULT STDMETHODCALLTYPE put_DisplayNameResource(HSTRING v) override {
    return poner(nombre_, v, L"DisplayNameResource");
  }
  HRESULT STDMETHODCALLTYPE get_IconResource(HSTRING* v) override { return dar(icono_, v); }
  HRESULT STDMETHODCALLTYPE put_IconResource(HSTRING v) override { return poner(icono_, v, L"IconResource"); }
  HRESULT STDMETHODCALLTYPE get_HydrationPolicy(INT32* v) override { return dar(hidratacion_, v); }
  // Takes 0 to 3. With -1 or 4 the caller gets E_INVALIDARG and the earlier value stays in place.
  HRESULT STDMETHODCALLTYPE put_HydrationPolicy(INT32 v) override {
    return poner_si(hidratacion_, v, v >= 0 && v <= 3);
  }
  HRESULT STDMETHODCALLTYPE get_HydrationPolicyModifier(UINT32* v) override { return dar(modificador_, v); }
  HRESULT STDMETHODCALLTYPE put_HydrationPolicyModifier(UINT32 v) override {
    return poner_si(modificador_, v, (v & ~MODIFICADORES) == 0);
  }
  HRESULT STDMETHODCALLTYPE get_PopulationPolicy(INT32* v) override { return dar(poblacion_, v); }
  // registrar_en_cldapi relies on this range when it adds 1 to reach the Cloud Files value.
  HRESULT STDMETHODCALLTYPE put_PopulationPolicy(INT32 v) override { return poner_si(poblacion_, v, v == 1 || v == 2); }
  HRESULT STDMETHODCALLTYPE get_InSyncPolicy(UINT32* v) override { return dar(en_sincronia_, v); }
  HRESULT STDMETHODCALLTYPE put_InSyncPolicy(UINT32 v) override {
    return poner_si(en_sincronia_, v, (v & ~EN_SINCRONIA) == 0);
  }
  HRESULT STDMETHODCALLTYPE get_HardlinkPolicy(UINT32* v) override { return dar(enlaces_, v); }
  HRESULT STDMETHODCALLTYPE put_HardlinkPolicy(UINT32 v) override { return poner_si(enlaces_, v, v <= 1); }
  HRESULT STDMETHODCALLTYPE get_ShowSiblingsAsGroup(boolean* v) override { return dar(hermanos_, v); }
  HRESULT STDMETHODCALLTYPE put_ShowSiblingsAsGroup(boolean v) override {
    hermanos_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Version(HSTRING* v) override { return dar(version_, v); }
  HRESULT STDMETHODCALLTYPE put_Version(HSTRING v) override { return poner(version_, v, L"Version"); }
  HRESULT STDMETHODCALLTYPE get_ProtectionMode(INT32* v) override { return dar(proteccion_, v); }
  HRESULT STDMETHODCALLTYPE put_ProtectionMode(INT32 v) override { return poner_si(proteccion_, v, v >= 0 && v <= 1); }
  HRESULT STDMETHODCALLTYPE get_AllowPinning(boolean* v) override { return dar(fijar_, v); }
  HRESULT STDMETHODCALLTYPE put_AllowPinning(boolean v) override {
    fijar_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StorageProviderItemPropertyDefinitions(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RecycleBinUri(IInspectable** v) override { return dar_objeto(papelera_, v); }
  // Takes the object without probing its type, since the record only says whether one was set.
  HRESULT STDMETHODCALLTYPE put_RecycleBinUri(IInspectable* v) override { return poner_objeto(papelera_, v); }

  std::mutex m_;
  std::wstring id_, nombre_, icono_, version_;
  Bufer* contexto_ = nullptr;
  CarpetaAlmacen* carpeta_ = nullptr;
  IInspectable* papelera_ = nullptr;
  // The starting values are ones the setters would accept, so a property that was not set needs no
  // special case in registrar. That is why poblacion_ starts at 1: 0 is outside its range.
  INT32 hidratacion_ = 0, poblacion_ = 1, proteccion_ = 0;
  UINT32 modificador_ = 0, en_sincronia_ = 0, enlaces_ = 0;
  boolean hermanos_ = false, fijar_ = false;
};

// Returns the SID in its text form (S-1-...), or an empty string when a step fails.
std::wstring sid_del_usuario() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD tam = 0;
  // Expected to fail for want of a buffer; it is called to learn the needed size, left in tam.
  GetTokenInformation(token, TokenUser, nullptr, 0, &tam);
  std::string datos(tam, '\0');
  std::wstring texto_sid;
  wchar_t* sid = nullptr;
  // The SID in TOKEN_USER is a pointer into datos, so the buffer has to live until the conversion
  // is done.
  if (tam && GetTokenInformation(token, TokenUser, datos.data(), tam, &tam) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(datos.data())->User.Sid, &sid)) {
    texto_sid = sid;
    // ConvertSidToStringSidW allocates the text, and its caller must free it with LocalFree once
    // it is copied.
    LocalFree(sid);
  }
  CloseHandle(token);
  return texto_sid;
}

// Why the id does not have the documented form provider!SID!account, or nothing.
std::optional<std::wstring> id_mal_formado(const std::wstring& id) {
  // For "Prov!S-1-5-21-7!cuenta", a is 4 and b is 15, so the text compared with the user's SID is
  // the 10 characters from position 5. What follows the second mark is taken as the account and is
  // not looked at.
  const auto a = id.find(L'!');
  const auto b = a == std::wstring::npos ? a : id.find(L'!', a + 1);
  // a == 0 means the provider part is empty, as in "!S-1-5-21-7!cuenta".
  if (a == 0 || a == std::wstring::npos || b == std::wstring::npos) return L"sin la forma proveedor!SID!cuenta";
  if (id.substr(a + 1, b - a - 1) != sid_del_usuario()) return L"el SID no es el del usuario";
  return std::nullopt;
}

std::wstring hex(const std::string& bytes) {
  static constexpr wchar_t cifras[] = L"0123456789abcdef";
  std::wstring h;
  // The bytes are taken as unsigned because a negative char would give a negative index into
  // cifras. 0xAF gives "af": the high half first, then the low one.
  for (unsigned char c : bytes) {
    h += cifras[c >> 4];
    h += cifras[c & 0xF];
  }
  return h;
}

// Copies the buffer's contents out, zero bytes included, since the length comes from get_Length
// and not from a terminator. A null buffer or a failed step gives an empty string, which registrar
// treats like a context that was not set.
std::string bytes_de(Bufer* bufer) {
  if (!bufer) return {};
  AccesoBytes* acceso = nullptr;
  UINT32 largo = 0;
  BYTE* datos = nullptr;
  std::string bytes;
  if (SUCCEEDED(bufer->get_Length(&largo)) &&
      SUCCEEDED(bufer->QueryInterface(IID_AccesoBytes, reinterpret_cast<void**>(&acceso))) &&
      SUCCEEDED(acceso->Buffer(&datos)) && datos)
    bytes.assign(reinterpret_cast<const char*>(datos), largo);
  // Released only after the copy, because datos points at memory that belongs to the buffer.
  soltar(acceso);
  return bytes;
}

// The path belongs to the storage item interface, so the folder has to be queried for it first. An
// empty result stands for every failure, and registrar refuses it.
std::wstring ruta_de(CarpetaAlmacen* carpeta) {
  ElementoAlmacen* elemento = nullptr;
  HSTRING h = nullptr;
  std::wstring ruta;
  if (carpeta && SUCCEEDED(carpeta->QueryInterface(IID_ElementoAlmacen, reinterpret_cast<void**>(&elemento))) &&
      SUCCEEDED(elemento->get_Path(&h)))
    ruta = texto(h);
  // Comes after texto has read the string. WindowsDeleteString accepts null, so the paths where
  // get_Path did not run need no check.
  WindowsDeleteString(h);
  soltar(elemento);
  return ruta;
}

// The Cloud Files stand-in's own entry points, as the system's registration uses them.
using RegistrarCf = HRESULT(WINAPI*)(LPCWSTR, const cf::CF_SYNC_REGISTRATION*, const cf::CF_SYNC_POLICIES*, DWORD);
using AnularCf = HRESULT(WINAPI*)(LPCWSTR);

// Looks the function up at run time and gives null if the DLL or the export is missing; callers
// turn that into ERROR_PROC_NOT_FOUND. The module is not freed here, which keeps the returned
// pointer callable.
template <class F>
F de_cldapi(const char* nombre) {
  HMODULE cldapi = LoadLibraryW(L"cldapi.dll");
  return cldapi ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(cldapi, nombre))) : nullptr;
}

// The structures only borrow the text and bytes of i and contexto, so both must stay alive and
// unchanged until the calls return.
HRESULT registrar_en_cldapi(const std::wstring& ruta, const Info& i, const std::string& contexto) {
  auto registrar = de_cldapi<RegistrarCf>("CfRegisterSyncRoot");
  if (!registrar) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  cf::CF_SYNC_REGISTRATION r{};
  r.StructSize = sizeof r;
  r.ProviderName = i.nombre_.c_str();
  r.ProviderVersion = i.version_.c_str();
  // An empty context is passed as a null pointer with length 0, since data() of an empty string is
  // not null.
  r.SyncRootIdentity = contexto.empty() ? nullptr : contexto.data();
  r.SyncRootIdentityLength = static_cast<DWORD>(contexto.size());
  cf::CF_SYNC_POLICIES p{};
  p.StructSize = sizeof p;
  p.Hydration = {static_cast<USHORT>(i.hidratacion_), static_cast<USHORT>(i.modificador_)};
  // StorageProviderPopulationPolicy Full 1 / AlwaysFull 2 are Cloud Files' 2 / 3.
  p.Population = {static_cast<USHORT>(i.poblacion_ + 1), 0};
  p.InSync = i.en_sincronia_;
  p.HardLink = i.enlaces_;
  // A new registration, else an update of the one in place.
  HRESULT hr = registrar(ruta.c_str(), &r, &p, 0);
  // Any failure leads to the second try, not just an existing registration, and the caller then
  // sees the result of that second try.
  if (FAILED(hr)) hr = registrar(ruta.c_str(), &r, &p, 0x1 /* CF_REGISTER_FLAG_UPDATE */);
  return hr;
}

class FabricaInfo final : public Estatico<FabricaActivacion> {
 public:
  FabricaInfo() : Estatico(CLASE_INFO_RAIZ) {}
  // Every activation gives a separate Info with default values; nothing is shared between them.
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instancia) override {
    if (!instancia) return E_POINTER;
    *instancia = static_cast<InfoRaiz*>(new Info());
    return S_OK;
  }
};

class FabricaAdministrador final : public Estatico<FabricaActivacion, EstaticosAdministrador> {
 public:
  FabricaAdministrador() : Estatico(CLASE_ADMINISTRADOR) {}
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE Register(InfoRaiz* info_raiz) override {
    // registrar logs its own success, so only failures are logged here, with the reason that
    // rechazar left in motivo_.
    const HRESULT hr = registrar(info_raiz);
    if (FAILED(hr)) anotar(L"Register -> " + hex_hr(hr) + L" " + motivo_);
    return hr;
  }

  HRESULT STDMETHODCALLTYPE Unregister(HSTRING id_h) override {
    const std::wstring id = texto(id_h);
    // The caller gives only an id; the path that Cloud Files needs comes from the record written
    // by Register.
    auto campos = leer_raiz(id);
    if (!campos) {
      anotar(L"Unregister " + id + L" -> no registrada");
      return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    std::wstring ruta;
    for (const auto& [campo, valor] : *campos)
      if (campo == "ruta") ruta = valor;
    auto anular = de_cldapi<AnularCf>("CfUnregisterSyncRoot");
    const HRESULT hr = anular ? anular(ruta.c_str()) : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    // The record is removed only after Cloud Files has let go of the folder. On failure it stays,
    // so the id can still be found and the call repeated.
    if (FAILED(hr)) {
      anotar(L"Unregister " + id + L" -> " + hex_hr(hr));
      return hr;
    }
    quitar_raiz(id);
    anotar(L"Unregister " + id);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetSyncRootInformationForFolder(IInspectable*, InfoRaiz**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSyncRootInformationForId(HSTRING, InfoRaiz**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentSyncRoots(IInspectable**) override { return E_NOTIMPL; }

 private:
  // Keeps the reason for Register's log line and passes the HRESULT through, so a check can refuse
  // in a single return.
  HRESULT rechazar(std::wstring motivo, HRESULT hr = E_INVALIDARG) {
    motivo_ = std::move(motivo);
    return hr;
  }

  HRESULT registrar(InfoRaiz* info_raiz) {
    // The factory is a single static object, so this lock makes registrations in the process run
    // one at a time, from the path check to the saved record.
    std::lock_guard l(m_);
    motivo_.clear();
    if (!info_raiz) return rechazar(L"sin info", E_POINTER);
    // Only the platform's own info objects are accepted.
    InfoRaiz* propia = nullptr;
    if (FAILED(info_raiz->QueryInterface(IID_InfoRaiz, reinterpret_cast<void**>(&propia))))
      return rechazar(L"no es una StorageProviderSyncRootInfo");
    // The downcast holds only while whatever answers IID_InfoRaiz is an Info; another implementer
    // of that interface would break it. The reference from the query can go at once, as the
    // caller's own keeps the object alive during the call.
    const Info& i = *static_cast<Info*>(propia);
    propia->Release();

    // The checks run before anything is changed, and the first that fails decides the answer: with
    // neither Id nor Path set, the log says "sin Id".
    if (i.id_.empty()) return rechazar(L"sin Id");
    if (i.id_.size() > MAX_ID)
      return rechazar(L"Id de más de 174 caracteres", HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    if (auto mal = id_mal_formado(i.id_)) return rechazar(L"Id " + *mal);
    if (!i.carpeta_) return rechazar(L"sin Path");
    if (i.nombre_.empty()) return rechazar(L"sin DisplayNameResource");
    if (i.icono_.empty()) return rechazar(L"sin IconResource");
    if (i.version_.empty()) return rechazar(L"sin Version");
    const std::wstring ruta = ruta_de(i.carpeta_);
    // The path found under the same id is not a conflict below: registering again updates the sync
    // root and overwrites its record.
    if (ruta.empty()) return rechazar(L"la carpeta no da su ruta");
    // One sync root per path.
    if (auto otra = id_en_ruta(ruta); otra && *otra != i.id_)
      return rechazar(L"la ruta ya es de " + *otra, RUTA_OCUPADA);

    const std::string contexto = bytes_de(i.contexto_);
    // Comes before the record is written, so a folder that Cloud Files refuses leaves no record
    // behind.
    if (HRESULT hr = registrar_en_cldapi(ruta, i, contexto); FAILED(hr)) return rechazar(L"CfRegisterSyncRoot", hr);

    // Unregister looks up "ruta" by name and id_en_ruta both "id" and "ruta", so those names must
    // match on both sides. The context goes in as hex because raw bytes could hold a line break,
    // which would split the record's line.
    Campos campos = {
        {"id", i.id_},
        {"ruta", ruta},
        {"nombre", i.nombre_},
        {"icono", i.icono_},
        {"version", i.version_},
        {"hidratacion", std::to_wstring(i.hidratacion_)},
        {"modificador_hidratacion", std::to_wstring(i.modificador_)},
        {"poblacion", std::to_wstring(i.poblacion_)},
        {"en_sincronia", std::to_wstring(i.en_sincronia_)},
        {"enlaces", std::to_wstring(i.enlaces_)},
        {"hermanos_en_grupo", i.hermanos_ ? L"si" : L"no"},
        {"proteccion", std::to_wstring(i.proteccion_)},
        {"fijar", i.fijar_ ? L"si" : L"no"},
        {"papelera", i.papelera_ ? L"si" : L"no"},
        {"contexto_hex", hex(contexto)},
    };
    if (!guardar_raiz(i.id_, campos)) return rechazar(L"no se pudo guardar el registro", E_FAIL);
    anotar(L"Register " + i.id_);
    return S_OK;
  }

  std::mutex m_;
  std::wstring motivo_;
};

}  // namespace

// Built on the first call and kept until the process ends; later calls return the same object.
FabricaActivacion* fabrica_info_raiz() {
  static FabricaInfo fabrica;
  return &fabrica;
}

// There must be just one of these, since its m_ is what keeps concurrent Register calls apart.
FabricaActivacion* fabrica_administrador() {
  static FabricaAdministrador fabrica;
  return &fabrica;
}

}  // namespace tovix::wrt
