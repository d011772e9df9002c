#pragma once
// The Cloud Files API (cldapi.dll), declared here from its public
// documentation. The functions are loaded at run time from the system
// folder only, so the program starts on systems that lack them; a missing
// function is a Disco failure where it is needed.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "comun/falla.h"

namespace tovix::cf {

using NTSTATUS = LONG;
using CONNECTION_KEY = LONGLONG;
using TRANSFER_KEY = LONGLONG;
using REQUEST_KEY = LONGLONG;

inline constexpr NTSTATUS ESTADO_EXITO = 0;                                     // STATUS_SUCCESS
inline constexpr NTSTATUS ESTADO_FALLIDO = static_cast<NTSTATUS>(0xC0000001L);  // STATUS_UNSUCCESSFUL

enum CALLBACK_TYPE : DWORD {
  CALLBACK_TYPE_FETCH_DATA = 0,
  CALLBACK_TYPE_CANCEL_FETCH_DATA = 1,
  CALLBACK_TYPE_NOTIFY_DELETE = 9,
  CALLBACK_TYPE_NOTIFY_RENAME = 11,
  CALLBACK_TYPE_NONE = 0xFFFFFFFF,
};

enum OPERATION_TYPE : DWORD {
  OPERATION_TYPE_TRANSFER_DATA = 0,
  OPERATION_TYPE_ACK_DELETE = 6,
  OPERATION_TYPE_ACK_RENAME = 7,
};

inline constexpr DWORD REGISTER_FLAG_NONE = 0x0;
inline constexpr DWORD REGISTER_FLAG_UPDATE = 0x1;
inline constexpr DWORD CONNECT_FLAG_REQUIRE_FULL_FILE_PATH = 0x4;
// Without it Windows leaves CALLBACK_INFO.ProcessInfo empty, and the
// handlers could not tell the program's own changes from the user's.
inline constexpr DWORD CONNECT_FLAG_REQUIRE_PROCESS_INFO = 0x2;
inline constexpr DWORD CREATE_FLAG_NONE = 0x0;
inline constexpr DWORD PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC = 0x2;
inline constexpr DWORD CALLBACK_RENAME_FLAG_SOURCE_IN_SCOPE = 0x2;
inline constexpr DWORD CALLBACK_RENAME_FLAG_TARGET_IN_SCOPE = 0x4;
inline constexpr DWORD CALLBACK_DELETE_FLAG_IS_UNDELETE = 0x2;

inline constexpr USHORT HYDRATION_POLICY_FULL = 2;
inline constexpr USHORT POPULATION_POLICY_ALWAYS_FULL = 3;
// The platform's default: Windows never clears an item's in-sync mark by
// itself. The same policy as the Windows Runtime registration's Default.
inline constexpr DWORD INSYNC_POLICY_NONE = 0x0;
inline constexpr DWORD HARDLINK_POLICY_NONE = 0;
inline constexpr DWORD PLACEHOLDER_MANAGEMENT_POLICY_DEFAULT = 0;

struct SYNC_REGISTRATION {
  ULONG StructSize;
  LPCWSTR ProviderName;
  LPCWSTR ProviderVersion;
  LPCVOID SyncRootIdentity;
  DWORD SyncRootIdentityLength;
  LPCVOID FileIdentity;
  DWORD FileIdentityLength;
  GUID ProviderId;
};

struct HYDRATION_POLICY {
  USHORT Primary;
  USHORT Modifier;
};

struct POPULATION_POLICY {
  USHORT Primary;
  USHORT Modifier;
};

struct SYNC_POLICIES {
  ULONG StructSize;
  HYDRATION_POLICY Hydration;
  POPULATION_POLICY Population;
  DWORD InSync;
  DWORD HardLink;
  DWORD PlaceholderManagement;
};

// Only its head is read: which process raised the callback.
struct PROCESS_INFO {
  DWORD StructSize;
  DWORD ProcessId;
};

struct CALLBACK_INFO {
  DWORD StructSize;
  CONNECTION_KEY ConnectionKey;
  LPVOID CallbackContext;
  PCWSTR VolumeGuidName;
  PCWSTR VolumeDosName;
  DWORD VolumeSerialNumber;
  LARGE_INTEGER SyncRootFileId;
  LPCVOID SyncRootIdentity;
  DWORD SyncRootIdentityLength;
  LARGE_INTEGER FileId;
  LARGE_INTEGER FileSize;
  LPCVOID FileIdentity;
  DWORD FileIdentityLength;
  PCWSTR NormalizedPath;
  TRANSFER_KEY TransferKey;
  UCHAR PriorityHint;
  void* CorrelationVector;
  PROCESS_INFO* ProcessInfo;
  REQUEST_KEY RequestKey;
};

struct CALLBACK_PARAMETERS {
  ULONG ParamSize;
  union {
    struct {
      DWORD Flags;
      struct {
        LARGE_INTEGER FileOffset;
        LARGE_INTEGER Length;
      } FetchData;
    } Cancel;
    struct {
      DWORD Flags;
      LARGE_INTEGER RequiredFileOffset;
      LARGE_INTEGER RequiredLength;
      LARGE_INTEGER OptionalFileOffset;
      LARGE_INTEGER OptionalLength;
      LARGE_INTEGER LastDehydrationTime;
      DWORD LastDehydrationReason;
    } FetchData;
    struct {
      DWORD Flags;
    } Delete;
    struct {
      DWORD Flags;
      PCWSTR TargetPath;
    } Rename;
  };
};

using FUNCION_LLAMADA = void(CALLBACK*)(const CALLBACK_INFO* info, const CALLBACK_PARAMETERS* parametros);

struct CALLBACK_REGISTRATION {
  CALLBACK_TYPE Type;
  FUNCION_LLAMADA Callback;
};

struct OPERATION_INFO {
  DWORD StructSize;
  OPERATION_TYPE Type;
  CONNECTION_KEY ConnectionKey;
  TRANSFER_KEY TransferKey;
  const void* CorrelationVector;
  const void* SyncStatus;
  REQUEST_KEY RequestKey;
};

struct OPERATION_PARAMETERS {
  ULONG ParamSize;
  union {
    struct {
      DWORD Flags;
      NTSTATUS CompletionStatus;
      LPCVOID Buffer;
      LARGE_INTEGER Offset;
      LARGE_INTEGER Length;
    } TransferData;
    struct {
      DWORD Flags;
      LPVOID Buffer;
      LARGE_INTEGER Offset;
      LARGE_INTEGER Length;
      LARGE_INTEGER ReturnedLength;
    } RetrieveData;  // the largest member: it sets the union's size
    struct {
      DWORD Flags;
      NTSTATUS CompletionStatus;
    } AckRename;
    struct {
      DWORD Flags;
      NTSTATUS CompletionStatus;
    } AckDelete;
  };
};

struct FS_METADATA {
  FILE_BASIC_INFO BasicInfo;
  LARGE_INTEGER FileSize;
};

struct PLACEHOLDER_CREATE_INFO {
  LPCWSTR RelativeFileName;
  FS_METADATA FsMetadata;
  LPCVOID FileIdentity;
  DWORD FileIdentityLength;
  DWORD Flags;
  HRESULT Result;
  LONGLONG CreateUsn;
};

// The sizes Windows checks (StructSize / ParamSize) and the layout it reads.
static_assert(sizeof(SYNC_REGISTRATION) == 72);
static_assert(sizeof(SYNC_POLICIES) == 24);
static_assert(sizeof(OPERATION_INFO) == 48);
static_assert(sizeof(OPERATION_PARAMETERS) == 48);
// ParamSize names the member used, not the whole union: its offset plus its
// size, as the platform's own size macro computes it.
inline constexpr ULONG TAMANO_PARAMETROS_TRANSFERENCIA =
    offsetof(OPERATION_PARAMETERS, TransferData) + sizeof(OPERATION_PARAMETERS{}.TransferData);
inline constexpr ULONG TAMANO_PARAMETROS_ACUSE =
    offsetof(OPERATION_PARAMETERS, AckRename) + sizeof(OPERATION_PARAMETERS{}.AckRename);
static_assert(TAMANO_PARAMETROS_TRANSFERENCIA == 40);
static_assert(TAMANO_PARAMETROS_ACUSE == 16);
static_assert(offsetof(OPERATION_PARAMETERS, TransferData.Length) == 32);
static_assert(sizeof(CALLBACK_REGISTRATION) == 16);
static_assert(sizeof(FILE_BASIC_INFO) == 40);
static_assert(sizeof(FS_METADATA) == 48);
static_assert(sizeof(PLACEHOLDER_CREATE_INFO) == 88);
static_assert(offsetof(CALLBACK_INFO, FileSize) == 80);
static_assert(offsetof(CALLBACK_INFO, NormalizedPath) == 104);
static_assert(offsetof(CALLBACK_INFO, RequestKey) == 144);
static_assert(offsetof(CALLBACK_PARAMETERS, FetchData.RequiredFileOffset) == 16);
static_assert(offsetof(CALLBACK_PARAMETERS, Rename.TargetPath) == 16);
static_assert(offsetof(CALLBACK_PARAMETERS, Cancel.FetchData.FileOffset) == 16);

// CfGetSyncRootInfoByPath with CF_SYNC_ROOT_INFO_BASIC: only asked to learn
// whether a path is registered.
inline constexpr DWORD SYNC_ROOT_INFO_BASIC = 0;
struct SYNC_ROOT_BASIC_INFO {
  LARGE_INTEGER SyncRootFileId;
};

// Every Cloud Files function the program calls, each null when cldapi.dll
// lacks it: a system without some still does what needs none of them.
struct Funciones {
  HRESULT(WINAPI* RegisterSyncRoot)(LPCWSTR, const SYNC_REGISTRATION*, const SYNC_POLICIES*, DWORD) = nullptr;
  HRESULT(WINAPI* UnregisterSyncRoot)(LPCWSTR) = nullptr;
  HRESULT(WINAPI* ConnectSyncRoot)(LPCWSTR, const CALLBACK_REGISTRATION*, LPCVOID, DWORD, CONNECTION_KEY*) = nullptr;
  HRESULT(WINAPI* DisconnectSyncRoot)(CONNECTION_KEY) = nullptr;
  HRESULT(WINAPI* CreatePlaceholders)(LPCWSTR, PLACEHOLDER_CREATE_INFO*, DWORD, DWORD, PDWORD) = nullptr;
  HRESULT(WINAPI* Execute)(const OPERATION_INFO*, OPERATION_PARAMETERS*) = nullptr;
  HRESULT(WINAPI* ReportProviderProgress)(CONNECTION_KEY, TRANSFER_KEY, LARGE_INTEGER, LARGE_INTEGER) = nullptr;
  HRESULT(WINAPI* GetSyncRootInfoByPath)(LPCWSTR, DWORD, PVOID, DWORD, DWORD*) = nullptr;
  // The placeholder calls of the Explorer's side (primitivas_explorador_win.cpp).
  HRESULT(WINAPI* ConvertToPlaceholder)(HANDLE, LPCVOID, DWORD, DWORD, LONGLONG*, LPOVERLAPPED) = nullptr;
  HRESULT(WINAPI* SetInSyncState)(HANDLE, DWORD, DWORD, LONGLONG*) = nullptr;
  HRESULT(WINAPI* GetPlaceholderInfo)(HANDLE, DWORD, PVOID, DWORD, PDWORD) = nullptr;
  HRESULT(WINAPI* HydratePlaceholder)(HANDLE, LARGE_INTEGER, LARGE_INTEGER, DWORD, LPOVERLAPPED) = nullptr;
  HRESULT(WINAPI* DehydratePlaceholder)(HANDLE, LARGE_INTEGER, LARGE_INTEGER, DWORD, LPOVERLAPPED) = nullptr;
};

// Loaded once, on first use, from the system folder.
const Funciones& funciones();

// The function, or a Disco failure naming it when the system lacks it.
template <class F>
Resultado<F> exigir(F f, const char* nombre) {
  if (!f) return fallar(Falla::disco(std::string("la API de Cloud Files no está disponible (") + nombre + ")"));
  return f;
}

// A failing HRESULT as a Disco failure with the system's message.
Falla falla_de_hresult(HRESULT hr);

}  // namespace tovix::cf
