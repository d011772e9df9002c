#pragma once
// The few Windows Runtime classes the program uses, reached through their
// raw ABI: interfaces declared here (IIDs and vtable order from the public
// metadata) and activated with RoGetActivationFactory / RoActivateInstance.
#include <windows.h>
// The headers below rely on windows.h coming first.
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <string>
#include <string_view>
#include <utility>

#include "comun/falla.h"

namespace tovix::rt {

// An owned HSTRING.
class Cadena {
 public:
  Cadena() = default;
  ~Cadena() {
    if (h_) WindowsDeleteString(h_);
  }
  Cadena(const Cadena&) = delete;
  Cadena& operator=(const Cadena&) = delete;
  HSTRING get() const { return h_; }
  HSTRING* poner() { return &h_; }

 private:
  HSTRING h_ = nullptr;
};

// A COM pointer that releases what it holds.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() { soltar(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: releases the old value first.
  T** poner() {
    soltar();
    return &p_;
  }
  void** poner_void() { return reinterpret_cast<void**>(poner()); }

 private:
  void soltar() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* p_ = nullptr;
};

// The system's message for an HRESULT, else its hexadecimal code.
std::string texto_de_hresult(HRESULT hr);
// A failing HRESULT as a Disco failure with that text.
Falla falla_de_hresult(HRESULT hr);

// Makes an HSTRING from UTF-16.
Resultado<HSTRING> crear_cadena(std::wstring_view texto, Cadena& destino);

// The activation factory (or statics interface) `iid` of a runtime class.
HRESULT fabrica(const wchar_t* clase, REFIID iid, void** salida);
// A new instance of an activatable runtime class, as interface `iid`.
HRESULT instancia(const wchar_t* clase, REFIID iid, void** salida);

// ---- Windows.Foundation

inline constexpr IID IID_IAsyncInfo = {0x00000036, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

enum class EstadoAsincrono : INT32 { Empezado = 0, Completado = 1, Cancelado = 2, Error = 3 };

struct IAsyncInfo : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(EstadoAsincrono* estado) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* codigo) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// IAsyncOperation<T> for a runtime class T: its result as that class's
// default interface.
struct IAsyncOperationObjeto : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Completed(IUnknown* manejador) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(IUnknown** manejador) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResults(IInspectable** resultado) = 0;
};

// Waits for the operation and takes its result.
HRESULT esperar_resultado(IAsyncOperationObjeto* operacion, IInspectable** resultado);

// ---- Windows.Storage

inline constexpr wchar_t CLASE_STORAGE_FOLDER[] = L"Windows.Storage.StorageFolder";
inline constexpr IID IID_IStorageFolderStatics = {
    0x08F327FF, 0x85D5, 0x48B9, {0xAE, 0xE9, 0x28, 0x51, 0x1E, 0x33, 0x9F, 0x9F}};

struct IStorageFolderStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetFolderFromPathAsync(HSTRING ruta, IAsyncOperationObjeto** operacion) = 0;
};

// ---- Windows.Security.Cryptography

inline constexpr wchar_t CLASE_CRYPTOGRAPHIC_BUFFER[] = L"Windows.Security.Cryptography.CryptographicBuffer";
inline constexpr IID IID_ICryptographicBufferStatics = {
    0x320B7E22, 0x3CB0, 0x4CDF, {0x86, 0x63, 0x1D, 0x28, 0x91, 0x00, 0x65, 0xEB}};
inline constexpr INT32 CODIFICACION_UTF8 = 0;  // BinaryStringEncoding.Utf8

struct ICryptographicBufferStatics : IInspectable {
  // Slots 6 to 14 (Compare ... EncodeToBase64String) are never called.
  virtual HRESULT STDMETHODCALLTYPE Compare() = 0;
  virtual HRESULT STDMETHODCALLTYPE GenerateRandom() = 0;
  virtual HRESULT STDMETHODCALLTYPE GenerateRandomNumber() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFromByteArray() = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyToByteArray() = 0;
  virtual HRESULT STDMETHODCALLTYPE DecodeFromHexString() = 0;
  virtual HRESULT STDMETHODCALLTYPE EncodeToHexString() = 0;
  virtual HRESULT STDMETHODCALLTYPE DecodeFromBase64String() = 0;
  virtual HRESULT STDMETHODCALLTYPE EncodeToBase64String() = 0;
  virtual HRESULT STDMETHODCALLTYPE ConvertStringToBinary(HSTRING texto, INT32 codificacion, IInspectable** buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConvertBinaryToString() = 0;
};

// ---- Windows.Storage.Provider

inline constexpr wchar_t CLASE_SYNC_ROOT_INFO[] = L"Windows.Storage.Provider.StorageProviderSyncRootInfo";
inline constexpr wchar_t CLASE_SYNC_ROOT_MANAGER[] = L"Windows.Storage.Provider.StorageProviderSyncRootManager";
inline constexpr IID IID_IStorageProviderSyncRootInfo = {
    0x7C1305C4, 0x99F9, 0x41AC, {0x89, 0x04, 0xAB, 0x05, 0x5D, 0x65, 0x49, 0x26}};
inline constexpr IID IID_IStorageProviderSyncRootManagerStatics = {
    0x3E99FBBF, 0x8FE3, 0x4B40, {0xAB, 0xC7, 0xF6, 0xFC, 0x3D, 0x74, 0xC9, 0x8E}};

inline constexpr INT32 HIDRATACION_FULL = 2;       // StorageProviderHydrationPolicy.Full
inline constexpr UINT32 MODIFICADOR_NINGUNO = 0;   // StorageProviderHydrationPolicyModifier.None
inline constexpr INT32 POBLACION_ALWAYS_FULL = 2;  // StorageProviderPopulationPolicy.AlwaysFull
inline constexpr UINT32 EN_SINCRONIA_DEFAULT = 0;  // StorageProviderInSyncPolicy.Default
inline constexpr UINT32 ENLACES_NINGUNO = 0;       // StorageProviderHardlinkPolicy.None

struct IStorageProviderSyncRootInfo : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Id(HSTRING* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Id(HSTRING v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Context(IInspectable** v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Context(IInspectable* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Path(IInspectable** v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Path(IInspectable* carpeta) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DisplayNameResource(HSTRING* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DisplayNameResource(HSTRING v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IconResource(HSTRING* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IconResource(HSTRING v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HydrationPolicy(INT32* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_HydrationPolicy(INT32 v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HydrationPolicyModifier(UINT32* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_HydrationPolicyModifier(UINT32 v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PopulationPolicy(INT32* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_PopulationPolicy(INT32 v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_InSyncPolicy(UINT32* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_InSyncPolicy(UINT32 v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HardlinkPolicy(UINT32* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_HardlinkPolicy(UINT32 v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ShowSiblingsAsGroup(boolean* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ShowSiblingsAsGroup(boolean v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Version(HSTRING* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Version(HSTRING v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ProtectionMode(INT32* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ProtectionMode(INT32 v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AllowPinning(boolean* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowPinning(boolean v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StorageProviderItemPropertyDefinitions(IInspectable** v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RecycleBinUri(IInspectable** v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_RecycleBinUri(IInspectable* v) = 0;
};

struct IStorageProviderSyncRootManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Register(IStorageProviderSyncRootInfo* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unregister(HSTRING id) = 0;
};

// ---- Windows.Networking.Connectivity

inline constexpr wchar_t CLASE_NETWORK_INFORMATION[] = L"Windows.Networking.Connectivity.NetworkInformation";
inline constexpr IID IID_INetworkInformationStatics = {
    0x5074F851, 0x950D, 0x4165, {0x9C, 0x15, 0x36, 0x56, 0x19, 0x48, 0x1E, 0xEA}};

struct IConnectionProfile : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_ProfileName(HSTRING* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNetworkConnectivityLevel(INT32* nivel) = 0;
};

struct INetworkInformationStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetConnectionProfiles(IInspectable** v) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInternetConnectionProfile(IConnectionProfile** perfil) = 0;
};

}  // namespace tovix::rt
