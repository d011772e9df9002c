/*
 * Lays out Windows Runtime interfaces as structs of pure virtual methods, next to the IIDs that
 * QueryInterface compares. Calls go through the vtable by position, so the order of the methods
 * and the width of their parameters are the contract, while the names are free. A caller gets a
 * factory or statics object first, and from it an operation, a buffer or an InfoRaiz; folder and
 * buffer then go into the InfoRaiz, which is passed to Register. Methods that are not offered stay
 * declared because removing one would shift those after it.
 */
#pragma once
// The Windows Runtime interfaces the stand-in classes implement, declared
// here from the public reference (IIDs and method order as the metadata
// gives them), independently of the program's own declarations so that a
// wrong slot on either side shows up as a wrong record.
#include <windows.h>
// The headers below rely on windows.h coming first.
#include <inspectable.h>
#include <winstring.h>

namespace tovix::wrt {

// ---- Windows.Foundation

inline constexpr IID IID_Inspectable = {0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
// Has no struct of its own because it only marks an object and adds no methods. Implementa answers
// it with the object's first interface, as it does for IUnknown and IInspectable.
inline constexpr IID IID_Agil = {0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
inline constexpr IID IID_FabricaActivacion = {
    0x00000035, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_InfoAsincrona = {0x00000036, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// IAsyncOperation<StorageFolder> (a parameterised interface).
inline constexpr IID IID_OperacionCarpeta = {
    0x6BE9E7D7, 0xE83A, 0x5CBC, {0x80, 0x2C, 0x17, 0x68, 0x96, 0x0B, 0x52, 0xC3}};

// The interface through which an InfoRaiz is created. A class with nothing but statics still
// carries it and refuses the call, as FabricaCripto does with E_NOTIMPL.
struct FabricaActivacion : IInspectable {  // IActivationFactory
  virtual HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instancia) = 0;
};

// The underlying type is fixed so that the values match the INT32 that get_Status and Invoke
// carry. Empezada is the only state in which a caller goes on waiting.
enum EstadoAsincrono : INT32 { Empezada = 0, Completada = 1, Cancelada = 2, ConError = 3 };

// The state of an operation lives here and its result in OperacionCarpeta. Both belong to the same
// object, so a caller that polls has to ask for this one through QueryInterface and release it as
// well.
struct InfoAsincrona : IInspectable {  // IAsyncInfo
  virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(INT32* estado) = 0;
  // Two codes are in play: the return value says whether the question was answered, and *codigo
  // holds the failure of the operation itself.
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* codigo) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  // The test expects 0x8000000D when this is called on an operation that is still running.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// AsyncOperationCompletedHandler<StorageFolder>: IUnknown, then Invoke.
struct ManejadorCompletada : IUnknown {
  // With IUnknown as the base, this is slot 3, right after QueryInterface, AddRef and Release. In
  // the interfaces derived from IInspectable the first own method is slot 6, so changing the base
  // would move the call.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IInspectable* operacion, INT32 estado) = 0;
};

struct OperacionCarpeta : IInspectable {  // IAsyncOperation<StorageFolder>
  virtual HRESULT STDMETHODCALLTYPE put_Completed(ManejadorCompletada* manejador) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(ManejadorCompletada** manejador) = 0;
  // The test passes a CarpetaAlmacen** cast to this type, so the pointer stored must be the
  // folder's CarpetaAlmacen interface. A folder with several interfaces has a different address
  // for each, and another one would lead calls into the wrong vtable. Before completion the test
  // expects 0x8000000E.
  virtual HRESULT STDMETHODCALLTYPE GetResults(IInspectable** carpeta) = 0;
};

// ---- Windows.Storage

inline constexpr IID IID_EstaticosCarpeta = {
    0x08F327FF, 0x85D5, 0x48B9, {0xAE, 0xE9, 0x28, 0x51, 0x1E, 0x33, 0x9F, 0x9F}};
inline constexpr IID IID_ElementoAlmacen = {
    0x4207A996, 0xCA2F, 0x42F7, {0xBD, 0xE8, 0x8B, 0x10, 0x45, 0x7A, 0x7F, 0x30}};
inline constexpr IID IID_CarpetaAlmacen = {
    0x72D1CB78, 0xB3EF, 0x4F75, {0xA8, 0x0B, 0x6F, 0xD9, 0xDA, 0xE2, 0x94, 0x4B}};

struct EstaticosCarpeta : IInspectable {  // IStorageFolderStatics
  // Failure can arrive in two ways, as the return value here or later as the error of the
  // operation, so a caller has to check both.
  virtual HRESULT STDMETHODCALLTYPE GetFolderFromPathAsync(HSTRING ruta, OperacionCarpeta** operacion) = 0;
};

// The methods that are not offered are written without parameters, because only their slots matter
// here. The six of IInspectable and the five before get_Name put it at slot 11 and get_Path at 12.
struct ElementoAlmacen : IInspectable {  // IStorageItem; only the name and the path are offered
  virtual HRESULT STDMETHODCALLTYPE RenameAsyncOverloadDefaultOptions() = 0;
  virtual HRESULT STDMETHODCALLTYPE RenameAsync() = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteAsyncOverloadDefaultOptions() = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteAsync() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBasicPropertiesAsync() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* nombre) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Path(HSTRING* ruta) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Attributes(UINT32* atributos) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DateCreated(INT64* fecha) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsOfType(INT32 tipo, boolean* es) = 0;
};

// Serves as the type by which a folder is passed around, for instance to InfoRaiz::put_Path. The
// name and path are on ElementoAlmacen, which a holder of this pointer has to ask for separately.
struct CarpetaAlmacen : IInspectable {  // IStorageFolder; nothing in it is offered
  virtual HRESULT STDMETHODCALLTYPE CreateFileAsyncOverloadDefaultOptions() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFileAsync() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFolderAsyncOverloadDefaultOptions() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFolderAsync() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFileAsync() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFolderAsync() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemAsync() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFilesAsyncOverloadDefaultOptionsStartAndCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFoldersAsyncOverloadDefaultOptionsStartAndCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemsAsyncOverloadDefaultStartAndCount() = 0;
};

// ---- Windows.Storage.Streams and Windows.Security.Cryptography

inline constexpr IID IID_Bufer = {0x905A0FE0, 0xBC53, 0x11DF, {0x8C, 0x49, 0x00, 0x1E, 0x4F, 0xC6, 0x86, 0xDA}};
// Differs from IID_Bufer only in the last digit of the first field, F in place of 0, so the two
// are easy to mix up.
inline constexpr IID IID_AccesoBytes = {0x905A0FEF, 0xBC53, 0x11DF, {0x8C, 0x49, 0x00, 0x1E, 0x4F, 0xC6, 0x86, 0xDA}};
inline constexpr IID IID_EstaticosCripto = {
    0x320B7E22, 0x3CB0, 0x4CDF, {0x86, 0x63, 0x1D, 0x28, 0x91, 0x00, 0x65, 0xEB}};

// The capacity is how many bytes the buffer has room for, and the length how many are in use. A
// length above the capacity is refused by put_Length in BuferBytes.
struct Bufer : IInspectable {  // IBuffer
  virtual HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* capacidad) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Length(UINT32* largo) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Length(UINT32 largo) = 0;
};

struct AccesoBytes : IUnknown {  // IBufferByteAccess
  // Gives the address alone, so the number of bytes to read has to come from get_Length on the
  // same object's Bufer. Like Invoke, it sits at slot 3 because the base is IUnknown.
  virtual HRESULT STDMETHODCALLTYPE Buffer(BYTE** bytes) = 0;
};

// Passed as a plain INT32, so a caller can send a number outside these three. FabricaCripto
// answers that with E_INVALIDARG.
enum CodificacionBinaria : INT32 { Utf8 = 0, Utf16LE = 1, Utf16BE = 2 };

// ConvertStringToBinary comes after nine other methods, which with the six of IInspectable makes
// it slot 15. Dropping any of the nine would send its callers to a different method.
struct EstaticosCripto : IInspectable {  // ICryptographicBufferStatics
  virtual HRESULT STDMETHODCALLTYPE Compare(Bufer* a, Bufer* b, boolean* iguales) = 0;
  virtual HRESULT STDMETHODCALLTYPE GenerateRandom(UINT32 largo, Bufer** bufer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GenerateRandomNumber(UINT32* numero) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFromByteArray(UINT32 largo, BYTE* bytes, Bufer** bufer) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyToByteArray(Bufer* bufer, UINT32* largo, BYTE** bytes) = 0;
  virtual HRESULT STDMETHODCALLTYPE DecodeFromHexString(HSTRING texto, Bufer** bufer) = 0;
  virtual HRESULT STDMETHODCALLTYPE EncodeToHexString(Bufer* bufer, HSTRING* texto) = 0;
  virtual HRESULT STDMETHODCALLTYPE DecodeFromBase64String(HSTRING texto, Bufer** bufer) = 0;
  virtual HRESULT STDMETHODCALLTYPE EncodeToBase64String(Bufer* bufer, HSTRING* texto) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConvertStringToBinary(HSTRING texto, INT32 codificacion, Bufer** bufer) = 0;
  // The encoding comes first here but second in ConvertStringToBinary, so the arguments cannot be
  // copied from one to the other.
  virtual HRESULT STDMETHODCALLTYPE ConvertBinaryToString(INT32 codificacion, Bufer* bufer, HSTRING* texto) = 0;
};

// ---- Windows.Storage.Provider

inline constexpr IID IID_InfoRaiz = {0x7C1305C4, 0x99F9, 0x41AC, {0x89, 0x04, 0xAB, 0x05, 0x5D, 0x65, 0x49, 0x26}};
inline constexpr IID IID_EstaticosAdministrador = {
    0x3E99FBBF, 0x8FE3, 0x4B40, {0xAB, 0xC7, 0xF6, 0xFC, 0x3D, 0x74, 0xC9, 0x8E}};

// Getter and setter take alternate slots up to the property definitions, which have a getter only.
// Adding a setter there for symmetry would shift both RecycleBinUri methods.
struct InfoRaiz : IInspectable {  // IStorageProviderSyncRootInfo
  virtual HRESULT STDMETHODCALLTYPE get_Id(HSTRING* v) = 0;
  // The test expects a string with the terminator counted in its length to be refused with
  // E_INVALIDARG.
  virtual HRESULT STDMETHODCALLTYPE put_Id(HSTRING v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Context(Bufer** v) = 0;
  // Takes the buffer as an object; its bytes are reached by asking it for AccesoBytes.
  virtual HRESULT STDMETHODCALLTYPE put_Context(Bufer* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Path(CarpetaAlmacen** v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Path(CarpetaAlmacen* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DisplayNameResource(HSTRING* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DisplayNameResource(HSTRING v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IconResource(HSTRING* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IconResource(HSTRING v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HydrationPolicy(INT32* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_HydrationPolicy(INT32 v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HydrationPolicyModifier(UINT32* v) = 0;
  // Unsigned because the value is a set of flags, as with the in-sync and hardlink policies,
  // whereas the policies that pick one value are INT32. The test expects 0x10 to be refused.
  virtual HRESULT STDMETHODCALLTYPE put_HydrationPolicyModifier(UINT32 v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PopulationPolicy(INT32* v) = 0;
  // The test sets 2 as a good value and expects 3 to be refused with E_INVALIDARG.
  virtual HRESULT STDMETHODCALLTYPE put_PopulationPolicy(INT32 v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_InSyncPolicy(UINT32* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_InSyncPolicy(UINT32 v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HardlinkPolicy(UINT32* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_HardlinkPolicy(UINT32 v) = 0;
  // boolean is one byte wide, unlike the four-byte BOOL. Writing a BOOL through this pointer would
  // overrun the caller's variable.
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

struct EstaticosAdministrador : IInspectable {  // IStorageProviderSyncRootManagerStatics
  // Reads everything from an InfoRaiz filled beforehand. The test expects E_INVALIDARG when the
  // id, folder, display name, icon or version was left out, and success when the same id is
  // registered twice.
  virtual HRESULT STDMETHODCALLTYPE Register(InfoRaiz* info) = 0;
  // Goes by the id alone, without an InfoRaiz. An id that is not registered is expected to give
  // ERROR_NOT_FOUND as an HRESULT.
  virtual HRESULT STDMETHODCALLTYPE Unregister(HSTRING id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSyncRootInformationForFolder(IInspectable* carpeta, InfoRaiz** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSyncRootInformationForId(HSTRING id, InfoRaiz** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentSyncRoots(IInspectable** lista) = 0;
};

// ---- Windows.Networking.Connectivity

inline constexpr IID IID_EstaticosRed = {0x5074F851, 0x950D, 0x4165, {0x9C, 0x15, 0x36, 0x56, 0x19, 0x48, 0x1E, 0xEA}};
inline constexpr IID IID_PerfilConexion = {
    0x71BA143C, 0x598E, 0x49D0, {0x84, 0xEB, 0x8F, 0xEB, 0xAE, 0xDC, 0xC1, 0x95}};

// The two methods on offer are the first two, at slots 6 and 7. The rest give their results as
// plain IInspectable pointers, which take the same room as pointers to the exact interfaces.
struct PerfilConexion : IInspectable {  // IConnectionProfile; the name and the level are offered
  virtual HRESULT STDMETHODCALLTYPE get_ProfileName(HSTRING* nombre) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNetworkConnectivityLevel(INT32* nivel) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNetworkNames(IInspectable** nombres) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectionCost(IInspectable** costo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDataPlanStatus(IInspectable** plan) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NetworkAdapter(IInspectable** adaptador) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLocalUsage(INT64 desde, INT64 hasta, IInspectable** uso) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLocalUsagePerRoamingStates(INT64 desde, INT64 hasta, INT32 estados,
                                                                  IInspectable** uso) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NetworkSecuritySettings(IInspectable** ajustes) = 0;
};

struct EstaticosRed : IInspectable {  // INetworkInformationStatics
  virtual HRESULT STDMETHODCALLTYPE GetConnectionProfiles(IInspectable** perfiles) = 0;
  // The one method here that gives out a PerfilConexion by its own type.
  virtual HRESULT STDMETHODCALLTYPE GetInternetConnectionProfile(PerfilConexion** perfil) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLanIdentifiers(IInspectable** ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHostNames(IInspectable** nombres) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProxyConfigurationAsync(IInspectable* uri, IInspectable** operacion) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSortedEndpointPairs(IInspectable* pares, INT32 criterio,
                                                           IInspectable** ordenados) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NetworkStatusChanged(IInspectable* manejador, INT64* ficha) = 0;
  // Takes by value the eight-byte number that add_NetworkStatusChanged stored in *ficha, so the
  // caller must keep it for as long as it is subscribed.
  virtual HRESULT STDMETHODCALLTYPE remove_NetworkStatusChanged(INT64 ficha) = 0;
};

}  // namespace tovix::wrt
