/*
 * Gives the rest of the code the binary contract of the Cloud Files API: status and error codes,
 * flags, and the structures that cross the DLL boundary. Callback structures carry a request to
 * the provider, operation structures carry its answer back, and the connection and transfer keys
 * tie the two together. In both parameter structures a union holds one shape per kind of request,
 * so the type that goes with it decides which member may be read. The compile-time checks pin the
 * layout for 8-byte pointers; a build with another pointer size stops at them.
 */
#pragma once
// The Cloud Files structures, flags and codes that the stand-in cldapi.dll,
// its tool and its test use, declared from the public reference. Only what
// the program and these three need; the layouts must match the real ones
// byte for byte, hence the size and offset checks at the end.
#include <windows.h>

#include <cstddef>

namespace tovix::cfs {

using NTSTATUS = LONG;
using USN = LONGLONG;
using CF_CONNECTION_KEY = LONGLONG;
using CF_TRANSFER_KEY = LONGLONG;
using CF_REQUEST_KEY = LONGLONG;

// NTSTATUS values seen by providers and by the tool.
inline constexpr NTSTATUS ESTADO_EXITO = 0;                                            // STATUS_SUCCESS
// The literal does not fit a positive LONG, hence the cast. Failure codes come out negative, which
// is what transferir tests for.
inline constexpr NTSTATUS ESTADO_FALLIDO = static_cast<NTSTATUS>(0xC0000001);          // STATUS_UNSUCCESSFUL
inline constexpr NTSTATUS ESTADO_PARAMETRO = static_cast<NTSTATUS>(0xC000000D);        // STATUS_INVALID_PARAMETER
inline constexpr NTSTATUS ESTADO_ACCESO_DENEGADO = static_cast<NTSTATUS>(0xC0000022);  // STATUS_ACCESS_DENIED
// The result given to requests still pending when their root is disconnected.
inline constexpr NTSTATUS ESTADO_SIN_PROVEEDOR =
    static_cast<NTSTATUS>(0xC000CF01);  // STATUS_CLOUD_FILE_PROVIDER_NOT_RUNNING
inline constexpr NTSTATUS ESTADO_NUBE_FALLIDO = static_cast<NTSTATUS>(0xC000CF12);  // STATUS_CLOUD_FILE_UNSUCCESSFUL
// The result ejecutar sets when a provider lets the time limit pass.
inline constexpr NTSTATUS ESTADO_TIEMPO_AGOTADO =
    static_cast<NTSTATUS>(0xC000CF1F);  // STATUS_CLOUD_FILE_REQUEST_TIMEOUT

// Win32 error codes of the cloud files family (winerror.h of mingw lacks them).
inline constexpr DWORD ERROR_NUBE_SIN_PROVEEDOR = 362;    // ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING
// Returned when an item inside a root has no matching record; fijar returns the same number as a
// literal.
inline constexpr DWORD ERROR_NUBE_NO_ES_MARCADOR = 376;   // ERROR_NOT_A_CLOUD_FILE
// Returned when the root's connection mutex already exists.
inline constexpr DWORD ERROR_NUBE_YA_CONECTADA = 378;     // ERROR_CLOUD_FILE_ALREADY_CONNECTED
// The general refusal: an unknown or finished key, an answer of the wrong type, a misaligned or
// outside range, overlapping roots.
inline constexpr DWORD ERROR_NUBE_PEDIDO_INVALIDO = 380;  // ERROR_CLOUD_FILE_INVALID_REQUEST
inline constexpr DWORD ERROR_NUBE_FUERA_DE_RAIZ = 390;    // ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT
inline constexpr DWORD ERROR_NUBE_TIEMPO_AGOTADO = 426;   // ERROR_CLOUD_FILE_REQUEST_TIMEOUT
// Returned when dehydration would discard content that is not in sync.
inline constexpr DWORD ERROR_NUBE_NO_EN_SINCRONIA = 377;  // ERROR_CLOUD_FILE_NOT_IN_SYNC

// CF_PIN_STATE (0 unspecified, 1 pinned, 2 unpinned, 3 excluded, 4 inherit)
// and CF_SET_PIN_FLAGS.
inline constexpr DWORD CF_PIN_STATE_INHERIT = 4;
inline constexpr DWORD CF_SET_PIN_FLAG_RECURSE = 0x1;
// Leaves the item itself alone and sets what lies below; CfSetPinState takes it to imply
// recursion, with or without the flag above.
inline constexpr DWORD CF_SET_PIN_FLAG_RECURSE_ONLY = 0x2;

// The numbers are part of the ABI, so the gaps stay. NONE is no event but the end marker of a
// callback table.
enum CF_CALLBACK_TYPE : DWORD {
  CF_CALLBACK_TYPE_FETCH_DATA = 0,
  CF_CALLBACK_TYPE_CANCEL_FETCH_DATA = 1,
  CF_CALLBACK_TYPE_NOTIFY_DELETE = 9,
  CF_CALLBACK_TYPE_NOTIFY_RENAME = 11,
  CF_CALLBACK_TYPE_NONE = 0xFFFFFFFF,
};

// As with the callback types, the values are fixed by the ABI. CfExecute answers any other value
// with ERROR_NOT_SUPPORTED.
enum CF_OPERATION_TYPE : DWORD {
  CF_OPERATION_TYPE_TRANSFER_DATA = 0,
  CF_OPERATION_TYPE_ACK_DELETE = 6,
  CF_OPERATION_TYPE_ACK_RENAME = 7,
};

inline constexpr DWORD CF_REGISTER_FLAG_NONE = 0x0;
inline constexpr DWORD CF_REGISTER_FLAG_UPDATE = 0x1;
inline constexpr DWORD CF_SYNC_ROOT_INFO_BASIC = 0;
inline constexpr DWORD CF_CONNECT_FLAG_REQUIRE_PROCESS_INFO = 0x2;
inline constexpr DWORD CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH = 0x4;
inline constexpr DWORD CF_CREATE_FLAG_NONE = 0x0;
// Without this flag a batch goes on past a failed entry, whose error is then found only in that
// entry's Result.
inline constexpr DWORD CF_CREATE_FLAG_STOP_ON_ERROR = 0x1;
inline constexpr DWORD CF_PLACEHOLDER_CREATE_FLAG_DISABLE_ON_DEMAND_POPULATION = 0x1;
inline constexpr DWORD CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC = 0x2;
inline constexpr DWORD CF_PLACEHOLDER_CREATE_FLAG_SUPERSEDE = 0x4;
inline constexpr DWORD CF_PLACEHOLDER_CREATE_FLAG_ALWAYS_FULL = 0x8;
inline constexpr DWORD CF_CONVERT_FLAG_MARK_IN_SYNC = 0x1;
// Applies to files only; for a folder CfConvertToPlaceholder passes over it.
inline constexpr DWORD CF_CONVERT_FLAG_DEHYDRATE = 0x2;
inline constexpr DWORD CF_IN_SYNC_STATE_NOT_IN_SYNC = 0;
inline constexpr DWORD CF_IN_SYNC_STATE_IN_SYNC = 1;
inline constexpr DWORD CF_CALLBACK_RENAME_FLAG_IS_DIRECTORY = 0x1;
inline constexpr DWORD CF_CALLBACK_RENAME_FLAG_SOURCE_IN_SCOPE = 0x2;
// Set only when the destination lies in the same root, so its absence tells the provider that the
// item is leaving.
inline constexpr DWORD CF_CALLBACK_RENAME_FLAG_TARGET_IN_SCOPE = 0x4;
inline constexpr DWORD CF_CALLBACK_DELETE_FLAG_IS_DIRECTORY = 0x1;
inline constexpr DWORD CF_CALLBACK_DELETE_FLAG_IS_UNDELETE = 0x2;

// Identity blobs: at most 4 KiB per item and 64 KiB per sync root.
inline constexpr DWORD MAX_IDENTIDAD_ARCHIVO = 4096;
// Checked when a root is registered, before anything is copied.
inline constexpr DWORD MAX_IDENTIDAD_RAIZ = 65536;
// Transfers must start and (except at the end of the file) end on this boundary.
inline constexpr LONGLONG ALINEACION = 4096;

// With 8-byte pointers the last length field sits at 48. A GUID needs only 4-byte alignment, so
// ProviderId follows at 52 and ends at 68; padding brings the size to 72.
struct CF_SYNC_REGISTRATION {
  ULONG StructSize;
  LPCWSTR ProviderName;
  LPCWSTR ProviderVersion;
  LPCVOID SyncRootIdentity;
  DWORD SyncRootIdentityLength;
  LPCVOID FileIdentity;
  DWORD FileIdentityLength;
  GUID ProviderId;
};

struct CF_SYNC_ROOT_BASIC_INFO {
  LARGE_INTEGER SyncRootFileId;
};

struct CF_HYDRATION_POLICY {
  USHORT Primary;
  USHORT Modifier;
};

struct CF_POPULATION_POLICY {
  USHORT Primary;
  USHORT Modifier;
};

// StructSize, two pairs of USHORT and three DWORD values make 24 bytes without padding.
struct CF_SYNC_POLICIES {
  ULONG StructSize;
  CF_HYDRATION_POLICY Hydration;
  CF_POPULATION_POLICY Population;
  DWORD InSync;
  DWORD HardLink;
  DWORD PlaceholderManagement;
};

struct CF_PROCESS_INFO {
  DWORD StructSize;
  DWORD ProcessId;
  PCWSTR ImagePath;
  PCWSTR PackageName;
  PCWSTR ApplicationId;
  PCWSTR CommandLine;
  DWORD SessionId;
};

// The pointers are borrowed: preparar aims them at strings and buffers held by the Operacion and
// its Conexion. A provider that needs a value after its callback and answer should copy it.
struct CF_CALLBACK_INFO {
  DWORD StructSize;
  CF_CONNECTION_KEY ConnectionKey;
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
  // Carries no drive letter; the volume is given separately by the two volume names.
  PCWSTR NormalizedPath;
  // The key a provider hands back in CfExecute and in progress reports; pending requests are
  // looked up by it.
  CF_TRANSFER_KEY TransferKey;
  UCHAR PriorityHint;
  void* CorrelationVector;
  CF_PROCESS_INFO* ProcessInfo;
  CF_REQUEST_KEY RequestKey;
};

// LARGE_INTEGER members align the union to 8, so the four bytes after ParamSize are padding. Flags
// then sits at 8, and the first 8-byte field of a member at 16.
struct CF_CALLBACK_PARAMETERS {
  ULONG ParamSize;
  union {
    struct {
      DWORD Flags;
      // The inner structure aligns to 8 as well, which puts FileOffset at 16 and Length at 24.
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

using CF_CALLBACK = void(WINAPI*)(const CF_CALLBACK_INFO* info, const CF_CALLBACK_PARAMETERS* parametros);

// Tables are arrays closed by an entry of type CF_CALLBACK_TYPE_NONE; no count is passed, so the
// marker is required.
struct CF_CALLBACK_REGISTRATION {
  CF_CALLBACK_TYPE Type;
  CF_CALLBACK Callback;
};

// RequestKey starts at 40. CfExecute accepts a StructSize of 40 or more, so a caller whose
// structure ends before that field is served too.
struct CF_OPERATION_INFO {
  DWORD StructSize;
  CF_OPERATION_TYPE Type;
  CF_CONNECTION_KEY ConnectionKey;
  CF_TRANSFER_KEY TransferKey;
  const void* CorrelationVector;
  const void* SyncStatus;
  CF_REQUEST_KEY RequestKey;
};

// The union starts at 8. TransferData ends at 40, while RetrieveData, with one more LARGE_INTEGER,
// ends at 48 and so fixes the whole size.
struct CF_OPERATION_PARAMETERS {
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
    // Laid out exactly like AckRename, which lets CfExecute read either acknowledgement through
    // one member.
    struct {
      DWORD Flags;
      NTSTATUS CompletionStatus;
    } AckDelete;
  };
};

struct CF_FS_METADATA {
  FILE_BASIC_INFO BasicInfo;
  LARGE_INTEGER FileSize;
};

// Both input and output: the caller fills in the fields up to Flags, and CfCreatePlaceholders
// writes Result and CreateUsn back into the same array.
struct CF_PLACEHOLDER_CREATE_INFO {
  LPCWSTR RelativeFileName;
  CF_FS_METADATA FsMetadata;
  LPCVOID FileIdentity;
  DWORD FileIdentityLength;
  DWORD Flags;
  HRESULT Result;
  USN CreateUsn;
};

// Byte offsets of what a caller passes or reads: a mismatch here would have
// the program and the stand-in read each other's fields wrongly.
// CfGetPlaceholderInfo's two classes; the identity bytes follow the head.
inline constexpr DWORD CF_PLACEHOLDER_INFO_BASIC = 0;
inline constexpr DWORD CF_PLACEHOLDER_INFO_STANDARD = 1;
// FileIdentity stands for a run of FileIdentityLength bytes starting at 28. Copies must go by that
// offset, since sizeof also counts the one-byte array and the padding after it.
struct CF_PLACEHOLDER_BASIC_INFO {
  DWORD PinState;
  DWORD InSyncState;
  LARGE_INTEGER FileId;
  LARGE_INTEGER SyncRootFileId;
  ULONG FileIdentityLength;
  BYTE FileIdentity[1];
};
// Four sizes, two states, two ids and the length come to 32 + 8 + 16 + 4 = 60, where the identity
// begins.
struct CF_PLACEHOLDER_STANDARD_INFO {
  LARGE_INTEGER OnDiskDataSize;
  LARGE_INTEGER ValidatedDataSize;
  LARGE_INTEGER ModifiedDataSize;
  LARGE_INTEGER PropertiesSize;
  DWORD PinState;
  DWORD InSyncState;
  LARGE_INTEGER FileId;
  LARGE_INTEGER SyncRootFileId;
  ULONG FileIdentityLength;
  BYTE FileIdentity[1];
};
static_assert(offsetof(CF_PLACEHOLDER_BASIC_INFO, FileIdentity) == 28);
static_assert(offsetof(CF_PLACEHOLDER_STANDARD_INFO, FileIdentity) == 60);

static_assert(sizeof(CF_SYNC_REGISTRATION) == 72);
static_assert(offsetof(CF_SYNC_REGISTRATION, ProviderId) == 52);
static_assert(sizeof(CF_SYNC_POLICIES) == 24);
static_assert(sizeof(CF_PROCESS_INFO) == 48);
static_assert(offsetof(CF_CALLBACK_INFO, FileId) == 72);
static_assert(offsetof(CF_CALLBACK_INFO, FileSize) == 80);
static_assert(offsetof(CF_CALLBACK_INFO, FileIdentity) == 88);
static_assert(offsetof(CF_CALLBACK_INFO, NormalizedPath) == 104);
static_assert(offsetof(CF_CALLBACK_INFO, TransferKey) == 112);
static_assert(offsetof(CF_CALLBACK_INFO, ProcessInfo) == 136);
static_assert(offsetof(CF_CALLBACK_INFO, RequestKey) == 144);
static_assert(sizeof(CF_CALLBACK_INFO) == 152);
static_assert(offsetof(CF_CALLBACK_PARAMETERS, FetchData.RequiredFileOffset) == 16);
static_assert(offsetof(CF_CALLBACK_PARAMETERS, FetchData.RequiredLength) == 24);
static_assert(offsetof(CF_CALLBACK_PARAMETERS, Rename.TargetPath) == 16);
static_assert(offsetof(CF_CALLBACK_PARAMETERS, Cancel.FetchData.Length) == 24);
static_assert(sizeof(CF_CALLBACK_REGISTRATION) == 16);
static_assert(sizeof(CF_OPERATION_INFO) == 48);
static_assert(sizeof(CF_OPERATION_PARAMETERS) == 48);
static_assert(offsetof(CF_OPERATION_PARAMETERS, TransferData.Buffer) == 16);
static_assert(offsetof(CF_OPERATION_PARAMETERS, TransferData.Offset) == 24);
static_assert(offsetof(CF_OPERATION_PARAMETERS, TransferData.Length) == 32);
static_assert(offsetof(CF_OPERATION_PARAMETERS, AckRename.CompletionStatus) == 12);
static_assert(sizeof(FILE_BASIC_INFO) == 40);
static_assert(sizeof(CF_FS_METADATA) == 48);
static_assert(offsetof(CF_PLACEHOLDER_CREATE_INFO, FileIdentity) == 56);
static_assert(offsetof(CF_PLACEHOLDER_CREATE_INFO, Result) == 72);
static_assert(sizeof(CF_PLACEHOLDER_CREATE_INFO) == 88);

// ParamSize for one member of the parameters union: the member's offset plus
// its size, never the whole union. CfExecute takes exactly this.
inline constexpr ULONG TAMANO_PARAMETROS_TRANSFERENCIA =
    offsetof(CF_OPERATION_PARAMETERS, TransferData) + sizeof(CF_OPERATION_PARAMETERS{}.TransferData);
// 8 bytes before the union plus two 4-byte fields give 16; the same value serves for AckDelete.
inline constexpr ULONG TAMANO_PARAMETROS_ACUSE =
    offsetof(CF_OPERATION_PARAMETERS, AckRename) + sizeof(CF_OPERATION_PARAMETERS{}.AckRename);
// For a transfer, 8 bytes before the union plus a 32-byte member give 40, less than the 48 of the
// whole structure.
static_assert(TAMANO_PARAMETROS_TRANSFERENCIA == 40 && TAMANO_PARAMETROS_ACUSE == 16);

}  // namespace tovix::cfs
