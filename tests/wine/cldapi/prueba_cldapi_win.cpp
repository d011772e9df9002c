// The stand-in cldapi.dll seen from a provider: loads it from the system
// folder as the program does, registers and connects a root with the same
// values, creates placeholders, and answers the callbacks that tovix-cf.exe
// raises (driven by scripts/probar.d/30-wine-cldapi). Each check prints
// "ok: ..." or "FALLO: ..."; callbacks print what they were given, for the
// script to compare.
//   prueba_cldapi_win servir <root> <stop file>   the whole scenario; it
//       disconnects when the stop file appears and unregisters when
//       "<stop file>-2" does
//   prueba_cldapi_win conectar <root>             one connection attempt
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cf_tipos.h"
#include "rutas.h"

using namespace tovix::cfs;

namespace {

// Checks a cldapi.dll through function pointers, comparing the HRESULT of each call with the one
// expected. wmain fills g_api first, because registration, connection and the callbacks all call
// through it. servir then registers and connects the root and runs the creation, naming, adoption
// and query checks, where later steps reuse files left by earlier ones. While it waits, the
// callbacks in TABLA answer through g_api.Execute, and the identity string stored in each
// placeholder selects how a fetch behaves. Output and the failure count are shared with the
// callbacks under g_salida.
struct Api {
  HRESULT(WINAPI* RegisterSyncRoot)(LPCWSTR, const CF_SYNC_REGISTRATION*, const CF_SYNC_POLICIES*, DWORD);
  HRESULT(WINAPI* UnregisterSyncRoot)(LPCWSTR);
  HRESULT(WINAPI* ConnectSyncRoot)(LPCWSTR, const CF_CALLBACK_REGISTRATION*, LPCVOID, DWORD, CF_CONNECTION_KEY*);
  HRESULT(WINAPI* DisconnectSyncRoot)(CF_CONNECTION_KEY);
  HRESULT(WINAPI* CreatePlaceholders)(LPCWSTR, CF_PLACEHOLDER_CREATE_INFO*, DWORD, DWORD, PDWORD);
  HRESULT(WINAPI* Execute)(const CF_OPERATION_INFO*, CF_OPERATION_PARAMETERS*);
  HRESULT(WINAPI* ConvertToPlaceholder)(HANDLE, LPCVOID, DWORD, DWORD, USN*, LPOVERLAPPED);
  HRESULT(WINAPI* SetInSyncState)(HANDLE, DWORD, DWORD, USN*);
  HRESULT(WINAPI* GetPlaceholderInfo)(HANDLE, DWORD, PVOID, DWORD, PDWORD);
  HRESULT(WINAPI* GetSyncRootInfoByPath)(LPCWSTR, DWORD, PVOID, DWORD, DWORD*);
  HRESULT(WINAPI* ReportProviderProgress)(CF_CONNECTION_KEY, CF_TRANSFER_KEY, LARGE_INTEGER, LARGE_INTEGER);
};

Api g_api{};
// Guards both standard output and the increments of g_fallos, since callbacks may run on threads
// other than the one in servir. It is not recursive, so no holder may call decir.
std::mutex g_salida;
int g_fallos = 0;

// 10485760 bytes. al_traer sends files of 1 MiB or more in 1 MiB chunks, so a fetch of the whole
// file takes ten transfers.
constexpr LONGLONG TAMANO_GRANDE = 10LL << 20;
// 12388 bytes: three full 4 KiB blocks and 100 bytes of a fourth, so the last transfer has a
// length that is not a multiple of 4096 and is valid only because it ends at the end of the file.
constexpr LONGLONG TAMANO_IMPAR = 3 * 4096 + 100;
constexpr LONGLONG TAMANO_DESALINEADO = 8192;
const HRESULT PEDIDO_INVALIDO = HRESULT_FROM_WIN32(ERROR_NUBE_PEDIDO_INVALIDO);

// The newline is joined to the text before the lock-protected write, so each line leaves in a
// single WriteFile and lines from concurrent callbacks do not mix.
void decir(const std::string& linea) {
  std::lock_guard l(g_salida);
  std::string s = linea + "\n";
  DWORD n = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
}

// decir takes and releases g_salida by itself, so the lock for the counter is taken only
// afterwards; holding it across the call would lock the same mutex twice.
void comprobar(bool ok, const std::string& que) {
  decir((ok ? "ok: " : "FALLO: ") + que);
  if (!ok) {
    std::lock_guard l(g_salida);
    ++g_fallos;
  }
}

std::string h(HRESULT r) { return hresult_texto(static_cast<DWORD>(r)); }
std::string u8(std::wstring_view w) { return estrecho(w).value_or("?"); }

template <class F>
void cargar(HMODULE m, F& destino, const char* nombre) {
  // F is deduced from the field of g_api, so the pointer gets that field's signature with nothing
  // to check it against the DLL. A missing export leaves null and counts as a failure.
  destino = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, nombre)));
  comprobar(destino != nullptr, std::string("exporta ") + nombre);
}

bool cargar_api() {
  // As the program: only the system folder, never a DLL beside the exe.
  HMODULE m = LoadLibraryExW(L"cldapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  comprobar(m != nullptr, "cldapi.dll cargada de la carpeta del sistema");
  if (!m) return false;
  cargar(m, g_api.RegisterSyncRoot, "CfRegisterSyncRoot");
  cargar(m, g_api.UnregisterSyncRoot, "CfUnregisterSyncRoot");
  cargar(m, g_api.ConnectSyncRoot, "CfConnectSyncRoot");
  cargar(m, g_api.DisconnectSyncRoot, "CfDisconnectSyncRoot");
  cargar(m, g_api.CreatePlaceholders, "CfCreatePlaceholders");
  cargar(m, g_api.Execute, "CfExecute");
  cargar(m, g_api.ConvertToPlaceholder, "CfConvertToPlaceholder");
  cargar(m, g_api.SetInSyncState, "CfSetInSyncState");
  cargar(m, g_api.GetPlaceholderInfo, "CfGetPlaceholderInfo");
  cargar(m, g_api.GetSyncRootInfoByPath, "CfGetSyncRootInfoByPath");
  cargar(m, g_api.ReportProviderProgress, "CfReportProviderProgress");
  // wmain calls this before any other check, so a nonzero count here can only come from loading.
  // Returning false then keeps the rest of the program from calling a null pointer.
  return g_fallos == 0;
}

// The byte at each offset of every fetched file: depends on the 4 KiB block
// too, so a chunk written at the wrong offset changes the hash.
char byte_en(LONGLONG i) { return static_cast<char>(i * 7 + (i >> 12)); }

// Every answer must carry the connection and transfer keys of the callback it belongs to, so they
// are copied from info. The request key is passed on only for acknowledgements; data transfers
// send 0.
CF_OPERATION_INFO operacion(const CF_CALLBACK_INFO* info, CF_OPERATION_TYPE tipo) {
  CF_OPERATION_INFO o{};
  o.StructSize = sizeof o;
  o.Type = tipo;
  o.ConnectionKey = info->ConnectionKey;
  o.TransferKey = info->TransferKey;
  o.RequestKey = tipo == CF_OPERATION_TYPE_TRANSFER_DATA ? 0 : info->RequestKey;
  return o;
}

// Returns the result of CfExecute unchecked, because callers use it both for transfers that must
// succeed and for ones that must be refused. datos points at the first byte to send, not at the
// start of the file, and may be null when estado reports a failure.
HRESULT transferir(const CF_CALLBACK_INFO* info, NTSTATUS estado, const void* datos, LONGLONG inicio, LONGLONG largo) {
  CF_OPERATION_INFO o = operacion(info, CF_OPERATION_TYPE_TRANSFER_DATA);
  CF_OPERATION_PARAMETERS p{};
  p.ParamSize = TAMANO_PARAMETROS_TRANSFERENCIA;
  p.TransferData.CompletionStatus = estado;
  p.TransferData.Buffer = datos;
  p.TransferData.Offset.QuadPart = inicio;
  p.TransferData.Length.QuadPart = largo;
  return g_api.Execute(&o, &p);
}

std::string identidad(const CF_CALLBACK_INFO* info) {
  // The identity is a counted block of bytes with no promised terminator, so the length has to be
  // passed. A null pointer gives an empty string.
  return info->FileIdentity ? std::string(static_cast<const char*>(info->FileIdentity), info->FileIdentityLength)
                            : std::string();
}

// Refuses every badly formed transfer, then gives up on the fetch.
void traer_desalineado(const CF_CALLBACK_INFO* info) {
  std::vector<char> b(static_cast<size_t>(TAMANO_DESALINEADO), 'x');
  struct Caso {
    LONGLONG inicio, largo;
    const char* que;
  };
  // The file is 8192 bytes long. Length 1000 stops at neither a block boundary nor the end, start
  // 100 is off a boundary, and 4096 + 8192 reaches 12288, which is 4096 past the end.
  const Caso malos[] = {
      {0, 1000, "largo sin alinear que no llega al final"},
      {100, 4096, "inicio sin alinear"},
      {4096, 8192, "rango que pasa del final"},
      {0, 0, "largo cero"},
  };
  for (const auto& c : malos) {
    HRESULT r = transferir(info, ESTADO_EXITO, b.data(), c.inicio, c.largo);
    comprobar(r == PEDIDO_INVALIDO, std::string("transferencia rechazada (") + c.que + "): " + h(r));
  }

  // Base for the header cases: a correct operation over the first 4096 bytes. Each case copies it
  // and spoils a single field or the parameter size, so a refusal can be traced to that one thing.
  CF_OPERATION_INFO o = operacion(info, CF_OPERATION_TYPE_TRANSFER_DATA);
  CF_OPERATION_PARAMETERS p{};
  p.TransferData.Buffer = b.data();
  p.TransferData.Length.QuadPart = 4096;
  struct CasoClave {
    CF_OPERATION_INFO info;
    ULONG tamano_parametros;
    HRESULT esperado;
    const char* que;
  };
  constexpr ULONG T = TAMANO_PARAMETROS_TRANSFERENCIA;
  CasoClave otra_clave{o, T, PEDIDO_INVALIDO, "clave de transferencia desconocida"};
  // XOR with a nonzero constant always gives a value different from the real key. The other key
  // stays correct, which is why an unknown transfer and an unknown connection can be told apart by
  // their error codes.
  otra_clave.info.TransferKey ^= 0x5A5A;
  CasoClave otra_conexion{o, T, HRESULT_FROM_WIN32(ERROR_NUBE_SIN_PROVEEDOR), "clave de conexión desconocida"};
  otra_conexion.info.ConnectionKey ^= 0x5A5A;
  CasoClave info_corta{o, T, E_INVALIDARG, "información de operación corta"};
  info_corta.info.StructSize = 16;
  CasoClave parametros_cortos{o, 12, E_INVALIDARG, "parámetros cortos"};
  // ParamSize is the member's, not the union's.
  CasoClave parametros_union{o, sizeof p, E_INVALIDARG, "parámetros del tamaño de la unión"};
  CasoClave parametros_acuse{o, TAMANO_PARAMETROS_ACUSE, E_INVALIDARG, "parámetros del tamaño de un acuse"};
  for (auto& c : {otra_clave, otra_conexion, info_corta, parametros_cortos, parametros_union, parametros_acuse}) {
    // p is shared by all the cases, so its size is set again on each turn; otherwise a bad size
    // would carry over into the next case.
    p.ParamSize = c.tamano_parametros;
    HRESULT r = g_api.Execute(&c.info, &p);
    comprobar(r == c.esperado, std::string("CfExecute rechaza ") + c.que + ": " + h(r));
  }

  // The refused transfers above leave the fetch unanswered, so this one ends it. It covers all
  // 8192 bytes with a failure status and no buffer, and the call itself must still return S_OK:
  // reporting a failure is a valid answer.
  HRESULT r = transferir(info, ESTADO_FALLIDO, nullptr, 0, TAMANO_DESALINEADO);
  comprobar(r == S_OK, "aviso de falla aceptado: " + h(r));
}

void WINAPI al_traer(const CF_CALLBACK_INFO* info, const CF_CALLBACK_PARAMETERS* p) {
  std::string nombre = u8(nombre_de(info->NormalizedPath));
  std::string id = identidad(info);
  LONGLONG tamano = info->FileSize.QuadPart;
  decir("traer " + nombre + ": identidad=" + id + " tamano=" + std::to_string(tamano) +
        " pedido=" + std::to_string(p->FetchData.RequiredFileOffset.QuadPart) + "+" +
        std::to_string(p->FetchData.RequiredLength.QuadPart) + " ruta=" + u8(info->NormalizedPath) +
        " pid=" + std::to_string(info->ProcessInfo ? info->ProcessInfo->ProcessId : 0));
  // These identities leave before any content is built. Both identity and size come from the
  // values given to entrada when the placeholder was created.
  if (id == "id-desalineado") return traer_desalineado(info);
  if (id == "id-mudo") return;  // never answers: the platform's time limit ends the fetch

  // The whole file is generated even for a partial request, so that a pointer into contenido at a
  // given file offset already has the right bytes.
  std::vector<char> contenido(static_cast<size_t>(tamano));
  for (LONGLONG i = 0; i < tamano; ++i) contenido[static_cast<size_t>(i)] = byte_en(i);
  // The range asked for, widened to 4 KiB and cut at the end of the file.
  const LONGLONG pedido = p->FetchData.RequiredFileOffset.QuadPart;
  // Rounds the start down and the end up to 4 KiB. A request of 5000+100 becomes 4096 to 8192. In
  // impar.bin a request of 12300+88 starts at 12288, and its end, rounded to 16384, is cut to the
  // file size of 12388.
  const LONGLONG desde = pedido / 4096 * 4096;
  const LONGLONG hasta = std::min(tamano, (pedido + p->FetchData.RequiredLength.QuadPart + 4095) / 4096 * 4096);
  if (id == "id-rango") {
    // Aligned, but outside the range asked for.
    const LONGLONG fuera = desde >= 4096 ? desde - 4096 : hasta;
    // Keeps the extra block inside the file, and so inside contenido. When the request covers the
    // whole file no such block exists and the check is skipped.
    if (fuera + 4096 <= tamano) {
      HRESULT r = transferir(info, ESTADO_EXITO, contenido.data() + fuera, fuera, 4096);
      comprobar(r == PEDIDO_INVALIDO, "transferencia rechazada (fuera del rango pedido): " + h(r));
    }
    // Progress is reported over the widened range, not the whole file, with nothing done yet. The
    // second report changes only the transfer key, so it must be refused for that reason alone.
    LARGE_INTEGER total, hecho;
    total.QuadPart = hasta - desde;
    hecho.QuadPart = 0;
    HRESULT r = g_api.ReportProviderProgress(info->ConnectionKey, info->TransferKey, total, hecho);
    comprobar(r == S_OK, "informe de progreso aceptado: " + h(r));
    r = g_api.ReportProviderProgress(info->ConnectionKey, info->TransferKey ^ 0x5A5A, total, hecho);
    comprobar(r == PEDIDO_INVALIDO, "informe de progreso de un pedido desconocido: " + h(r));
  }
  // Several aligned chunks, the last one ending at the end of the range.
  LONGLONG trozo = tamano >= (1 << 20) ? (1 << 20) : 4096;
  int transferencias = 0;
  for (LONGLONG inicio = desde; inicio < hasta; inicio += trozo) {
    // Slow: each pause is shorter than the time limit, all of them longer.
    if (id == "id-lento") Sleep(800);
    LONGLONG largo = std::min(trozo, hasta - inicio);
    HRESULT r = transferir(info, ESTADO_EXITO, contenido.data() + inicio, inicio, largo);
    // A failed transfer stops the fetch at once and counts as a failure. The line with the number
    // of transfers is then not printed, so its presence means that the whole range was accepted.
    if (FAILED(r)) {
      comprobar(false, "transferencia de " + nombre + " en " + std::to_string(inicio) + ": " + h(r));
      return;
    }
    ++transferencias;
  }
  decir("transferencias " + nombre + ": " + std::to_string(transferencias));
}

void WINAPI al_cancelar(const CF_CALLBACK_INFO* info, const CF_CALLBACK_PARAMETERS* p) {
  // A cancellation gets no answer through CfExecute; printing the range is all that happens here.
  // The range is read from the Cancel member of the parameters, not from FetchData as in al_traer.
  decir("cancelar " + u8(nombre_de(info->NormalizedPath)) + ": identidad=" + identidad(info) +
        " rango=" + std::to_string(p->Cancel.FetchData.FileOffset.QuadPart) + "+" +
        std::to_string(p->Cancel.FetchData.Length.QuadPart));
}

// Sends the verdict on a rename or a delete. Unlike a transfer, operacion gives it the request key
// of the callback. S_OK is expected even when estado denies the action, since it only says that
// the answer was accepted.
void acusar(const CF_CALLBACK_INFO* info, CF_OPERATION_TYPE tipo, NTSTATUS estado) {
  CF_OPERATION_INFO o = operacion(info, tipo);
  CF_OPERATION_PARAMETERS p{};
  p.ParamSize = TAMANO_PARAMETROS_ACUSE;
  p.AckRename.CompletionStatus = estado;  // same layout as AckDelete
  HRESULT r = g_api.Execute(&o, &p);
  comprobar(r == S_OK, "acuse aceptado: " + h(r));
}

void WINAPI al_renombrar(const CF_CALLBACK_INFO* info, const CF_CALLBACK_PARAMETERS* p) {
  // Building a wstring from a null pointer is undefined, so a missing target becomes an empty
  // string, which is then accepted because it does not contain the refusal word.
  std::wstring destino = p->Rename.TargetPath ? p->Rename.TargetPath : L"";
  char banderas[16];
  std::snprintf(banderas, sizeof banderas, "0x%lx", static_cast<unsigned long>(p->Rename.Flags));
  decir("renombrar: origen=" + u8(info->NormalizedPath) + " destino=" + u8(destino) + " banderas=" + banderas +
        " identidad=" + identidad(info) +
        " pid=" + std::to_string(info->ProcessInfo ? info->ProcessInfo->ProcessId : 0));
  // The target name decides, not the source, so the same placeholder can be renamed with success
  // or refused depending on where it goes.
  bool rechazar = nombre_de(destino).find(L"rechazar") != std::wstring::npos;
  acusar(info, CF_OPERATION_TYPE_ACK_RENAME, rechazar ? ESTADO_ACCESO_DENEGADO : ESTADO_EXITO);
}

void WINAPI al_borrar(const CF_CALLBACK_INFO* info, const CF_CALLBACK_PARAMETERS* p) {
  char banderas[16];
  std::snprintf(banderas, sizeof banderas, "0x%lx", static_cast<unsigned long>(p->Delete.Flags));
  decir("borrar: ruta=" + u8(info->NormalizedPath) + " banderas=" + banderas + " identidad=" + identidad(info));
  // The full path is searched here, so an item inside a folder whose name contains the word is
  // refused as well.
  bool rechazar = std::wstring(info->NormalizedPath).find(L"protegido") != std::wstring::npos;
  acusar(info, CF_OPERATION_TYPE_ACK_DELETE, rechazar ? ESTADO_ACCESO_DENEGADO : ESTADO_EXITO);
}

// CfConnectSyncRoot receives no count, so the entry of type NONE marks the end and must stay last.
// Callback types not listed here are not asked for.
const CF_CALLBACK_REGISTRATION TABLA[] = {
    {CF_CALLBACK_TYPE_FETCH_DATA, al_traer},
    {CF_CALLBACK_TYPE_CANCEL_FETCH_DATA, al_cancelar},
    {CF_CALLBACK_TYPE_NOTIFY_DELETE, al_borrar},
    {CF_CALLBACK_TYPE_NOTIFY_RENAME, al_renombrar},
    {CF_CALLBACK_TYPE_NONE, nullptr},
};

// The result holds bare pointers to nombre and to the bytes of id, so both must outlive the call
// that uses it. Passing a temporary string as id would leave FileIdentity dangling.
CF_PLACEHOLDER_CREATE_INFO entrada(const wchar_t* nombre, LONGLONG tamano, bool carpeta, const std::string& id) {
  CF_PLACEHOLDER_CREATE_INFO e{};
  e.RelativeFileName = nombre;
  e.FsMetadata.BasicInfo.FileAttributes = carpeta ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  e.FsMetadata.FileSize.QuadPart = tamano;
  e.FileIdentity = id.data();
  e.FileIdentityLength = static_cast<DWORD>(id.size());
  e.Flags = CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
  return e;
}

// Gives the logical size from the directory data without opening the file, so it does not ask for
// its content. A failure gives -1, which cannot equal an expected size, so a missing file fails
// the comparison.
LONGLONG tamano_en_disco(const std::wstring& ruta) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!GetFileAttributesExW(ruta.c_str(), GetFileExInfoStandard, &d)) return -1;
  return (static_cast<LONGLONG>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

bool escribir_archivo(const std::wstring& ruta, const std::string& contenido) {
  // CREATE_ALWAYS truncates an existing file, and share mode 0 makes the open fail while another
  // handle has it open for reading or writing. A short write counts as failure.
  HANDLE f = CreateFileW(ruta.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  BOOL ok = WriteFile(f, contenido.data(), static_cast<DWORD>(contenido.size()), &n, nullptr);
  CloseHandle(f);
  return ok && n == contenido.size();
}

void crear_marcadores(const std::wstring& raiz) {
  struct Item {
    const wchar_t* carpeta;
    const wchar_t* nombre;
    LONGLONG tamano;
    bool es_carpeta;
    const char* id;
  };
  // Folders come before their contents, because each call needs its base folder to exist already.
  // carpeta is either empty or starts with a backslash, as it is appended directly to raiz.
  const Item items[] = {
      {L"", L"carpeta", 0, true, "id-carpeta"},
      {L"\\carpeta", L"sub", 0, true, "id-sub"},
      {L"\\carpeta\\sub", L"vacio.txt", 0, false, "id-vacio"},
      {L"\\carpeta", L"impar.bin", TAMANO_IMPAR, false, "id-impar"},
      {L"", L"grande.bin", TAMANO_GRANDE, false, "id-grande"},
      {L"", L"desalineado.bin", TAMANO_DESALINEADO, false, "id-desalineado"},
      {L"", L"mudo.bin", 4096, false, "id-mudo"},
      {L"", L"rango.bin", 16 * 4096 + 100, false, "id-rango"},
      {L"", L"lento.bin", 4 * 4096, false, "id-lento"},
      {L"", L"renombrar.txt", 10, false, "id-renombrar"},
      {L"", L"mover.txt", 10, false, "id-mover"},
      {L"", L"fuera.txt", 10, false, "id-fuera"},
      {L"", L"borrable.txt", 10, false, "id-borrable"},
      {L"", L"protegido.txt", 10, false, "id-protegido"},
  };
  // One placeholder per call, flags and record as the program fills them.
  for (const auto& it : items) {
    // Keeps the identity bytes alive while e points at them, until CfCreatePlaceholders returns.
    std::string id = it.id;
    CF_PLACEHOLDER_CREATE_INFO e = entrada(it.nombre, it.tamano, it.es_carpeta, id);
    HRESULT r = g_api.CreatePlaceholders((raiz + it.carpeta).c_str(), &e, 1, CF_CREATE_FLAG_NONE, nullptr);
    // Both results matter: without STOP_ON_ERROR the call can return S_OK while the entry itself
    // failed.
    comprobar(r == S_OK && e.Result == S_OK,
              "marcador " + u8(std::wstring(it.carpeta) + L"\\" + it.nombre) + ": " + h(r) + " " + h(e.Result));
  }
  comprobar(tamano_en_disco(raiz + L"\\grande.bin") == TAMANO_GRANDE, "el marcador muestra su tamaño lógico");
}

// Needs grande.bin from crear_marcadores as the occupied name. It also leaves local.txt and the
// "-fuera" folder, which informacion, nombres_literales and adoptar use later.
void crear_con_fallas(const std::wstring& raiz) {
  const HRESULT ya_existe = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
  std::string id1 = "id-x", id2 = "id-y";

  // Without STOP_ON_ERROR every entry is tried; the call itself succeeds.
  CF_PLACEHOLDER_CREATE_INFO lote[2] = {entrada(L"grande.bin", 5, false, id1), entrada(L"nuevo.txt", 5, false, id2)};
  lote[1].Flags = 0;  // created out of sync
  // Starts at a value that neither call can produce, so a count that was not written shows up. The
  // count covers entries tried, not created: 2 for the first batch although one of them fails.
  DWORD procesadas = 99;
  HRESULT r = g_api.CreatePlaceholders(raiz.c_str(), lote, 2, CF_CREATE_FLAG_NONE, &procesadas);
  comprobar(r == S_OK && procesadas == 2 && lote[0].Result == ya_existe && lote[1].Result == S_OK,
            "lote con un nombre ocupado: " + h(r) + " " + std::to_string(procesadas) + " " + h(lote[0].Result) + " " +
                h(lote[1].Result));
  comprobar(tamano_en_disco(raiz + L"\\grande.bin") == TAMANO_GRANDE, "el elemento existente queda intacto");

  // STOP_ON_ERROR: the first failure ends the call with its result.
  CF_PLACEHOLDER_CREATE_INFO parar[2] = {entrada(L"grande.bin", 5, false, id1), entrada(L"otro.txt", 5, false, id2)};
  r = g_api.CreatePlaceholders(raiz.c_str(), parar, 2, CF_CREATE_FLAG_STOP_ON_ERROR, &procesadas);
  // A count of 1 includes the entry that failed, and the absence of otro.txt shows that the second
  // one was not attempted.
  comprobar(r == ya_existe && procesadas == 1 &&
                GetFileAttributesW((raiz + L"\\otro.txt").c_str()) == INVALID_FILE_ATTRIBUTES,
            "STOP_ON_ERROR corta en el primer fallo: " + h(r) + " " + std::to_string(procesadas));

  // A local file of that name is never replaced.
  escribir_archivo(raiz + L"\\local.txt", "mío");
  CF_PLACEHOLDER_CREATE_INFO local = entrada(L"local.txt", 40, false, id1);
  r = g_api.CreatePlaceholders(raiz.c_str(), &local, 1, CF_CREATE_FLAG_NONE, nullptr);
  // "mío" takes 4 bytes in UTF-8, and the placeholder asks for 40, so a replaced file would show a
  // different size.
  comprobar(r == S_OK && local.Result == ya_existe && tamano_en_disco(raiz + L"\\local.txt") == 4,
            "un archivo local del mismo nombre no se toca: " + h(local.Result));

  struct CasoNombre {
    const wchar_t* nombre;
    const char* que;
  };
  // What the volume refuses; a trailing dot or a device name it takes (below).
  const std::wstring largo(256, L'n');
  for (const auto& c : {CasoNombre{L"..", "\"..\""}, CasoNombre{L"a\\b", "con barra"}, CasoNombre{L"", "vacío"},
                        CasoNombre{L"a<b", "con <"}, CasoNombre{L"a|b", "con |"},
                        CasoNombre{L"a\x01b", "con un control"}, CasoNombre{largo.c_str(), "de 256 unidades"}}) {
    CF_PLACEHOLDER_CREATE_INFO e = entrada(c.nombre, 1, false, id1);
    r = g_api.CreatePlaceholders(raiz.c_str(), &e, 1, CF_CREATE_FLAG_NONE, nullptr);
    // The refusal is looked for in the entry, not in r, because without STOP_ON_ERROR a bad name
    // does not fail the call.
    comprobar(e.Result == HRESULT_FROM_WIN32(ERROR_INVALID_NAME), std::string("nombre ") + c.que + ": " + h(e.Result));
  }

  CF_PLACEHOLDER_CREATE_INFO sin_id = entrada(L"sin-id.txt", 1, false, std::string());
  // entrada took its pointer from a temporary string that is already gone, so it has to be
  // replaced before the call. The length is already 0.
  sin_id.FileIdentity = nullptr;
  g_api.CreatePlaceholders(raiz.c_str(), &sin_id, 1, CF_CREATE_FLAG_NONE, nullptr);
  comprobar(sin_id.Result == E_INVALIDARG, "un archivo sin identidad: " + h(sin_id.Result));

  // The name begins with the whole text of raiz, so a prefix comparison that ignored the path
  // separator would wrongly take this folder as inside the root.
  std::wstring fuera = raiz + L"-fuera";
  CreateDirectoryW(fuera.c_str(), nullptr);
  CF_PLACEHOLDER_CREATE_INFO e = entrada(L"a.txt", 1, false, id1);
  r = g_api.CreatePlaceholders(fuera.c_str(), &e, 1, CF_CREATE_FLAG_NONE, nullptr);
  comprobar(r == HRESULT_FROM_WIN32(ERROR_NUBE_FUERA_DE_RAIZ), "carpeta fuera de la raíz: " + h(r));

  r = g_api.CreatePlaceholders((raiz + L"\\no-existe").c_str(), &e, 1, CF_CREATE_FLAG_NONE, nullptr);
  comprobar(r == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || r == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
            "carpeta que no existe dentro de la raíz: " + h(r));
}

// Names Win32 paths would alter are created exactly as given, next to the
// items they would otherwise reach, which stay untouched.
void nombres_literales(const std::wstring& raiz) {
  CreateDirectoryW((raiz + L"\\Fotos").c_str(), nullptr);
  escribir_archivo(raiz + L"\\Fotos\\mia.jpg", "mía");
  escribir_archivo(raiz + L"\\Informe.txt", "del usuario");
  struct Caso {
    const wchar_t* nombre;
    bool carpeta;
  };
  // The first three names differ from the user's items only by a trailing dot or space, which
  // ordinary Win32 paths drop. The last two are device names.
  for (const auto& c : {Caso{L"Fotos.", true}, Caso{L"Informe.txt ", false}, Caso{L"Informe.txt.", false},
                        Caso{L"CON", false}, Caso{L"NUL.txt", false}}) {
    std::string id = "id-literal";
    CF_PLACEHOLDER_CREATE_INFO e = entrada(c.nombre, 7, c.carpeta, id);
    HRESULT r = g_api.CreatePlaceholders(raiz.c_str(), &e, 1, CF_CREATE_FLAG_NONE, nullptr);
    // The lookup goes through larga because a plain path would have "Fotos." resolve to "Fotos"
    // and report an item that exists anyway. The directory bit is compared too, so an item of the
    // wrong kind also fails.
    const DWORD a = GetFileAttributesW(larga(raiz + L"\\" + c.nombre).c_str());
    comprobar(r == S_OK && e.Result == S_OK && a != INVALID_FILE_ATTRIBUTES &&
                  ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) == c.carpeta,
              "nombre literal \"" + u8(c.nombre) + "\": " + h(e.Result));
  }
  // "del usuario" is 11 bytes and "mía" is 4 in UTF-8; a placeholder of size 7 in place of either
  // would be noticed.
  comprobar(tamano_en_disco(raiz + L"\\Informe.txt") == 11 && tamano_en_disco(raiz + L"\\Fotos\\mia.jpg") == 4,
            "los elementos del usuario de nombre parecido quedan intactos");

  // A link along the base path that leads out of the root (made by the
  // script: Wine cannot create one) puts the base out of the root.
  std::string id = "id-x";
  CF_PLACEHOLDER_CREATE_INFO e = entrada(L"por-el-enlace.txt", 1, false, id);
  HRESULT r = g_api.CreatePlaceholders((raiz + L"\\enlace-fuera").c_str(), &e, 1, CF_CREATE_FLAG_NONE, nullptr);
  comprobar(r == HRESULT_FROM_WIN32(ERROR_NUBE_FUERA_DE_RAIZ) &&
                GetFileAttributesW((raiz + L"-fuera\\por-el-enlace.txt").c_str()) == INVALID_FILE_ATTRIBUTES,
            "un enlace que sale de la raíz no recibe marcadores: " + h(r));
}

// CfGetPlaceholderInfo of one item: the result, the in-sync state, the
// identity and (standard class) the bytes on disk.
struct Info {
  // The defaults match no expected value, so a file that cannot be opened, or a field that the
  // requested class does not fill, makes the comparison fail instead of passing by chance.
  HRESULT r = E_FAIL;
  DWORD en_sync = 99;
  std::string identidad;
  LONGLONG en_disco = -1;
};
Info info_de(const std::wstring& ruta, DWORD clase, DWORD espacio = 4096) {
  Info i;
  // Only attribute access is requested, so no content is read. FILE_FLAG_BACKUP_SEMANTICS is what
  // allows a folder to be opened in the same way.
  HANDLE f = CreateFileW(ruta.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (f == INVALID_HANDLE_VALUE) return i;
  std::vector<char> b(espacio);
  DWORD n = 0;
  i.r = g_api.GetPlaceholderInfo(f, clase, b.data(), espacio, &n);
  CloseHandle(f);
  if (FAILED(i.r)) return i;
  if (clase == CF_PLACEHOLDER_INFO_BASIC) {
    CF_PLACEHOLDER_BASIC_INFO x{};
    // Only the fixed fields before FileIdentity are copied into x. The identity has variable
    // length and is taken straight from the buffer, using the length just copied.
    std::memcpy(&x, b.data(), offsetof(CF_PLACEHOLDER_BASIC_INFO, FileIdentity));
    i.en_sync = x.InSyncState;
    i.identidad.assign(b.data() + offsetof(CF_PLACEHOLDER_BASIC_INFO, FileIdentity), x.FileIdentityLength);
  } else {
    CF_PLACEHOLDER_STANDARD_INFO x{};
    std::memcpy(&x, b.data(), offsetof(CF_PLACEHOLDER_STANDARD_INFO, FileIdentity));
    i.en_sync = x.InSyncState;
    i.en_disco = x.OnDiskDataSize.QuadPart;
    i.identidad.assign(b.data() + offsetof(CF_PLACEHOLDER_STANDARD_INFO, FileIdentity), x.FileIdentityLength);
  }
  return i;
}

// Runs after crear_con_fallas and adoptar, which create local.txt and adoptado.txt.
void informacion(const std::wstring& raiz) {
  Info i = info_de(raiz + L"\\mover.txt", CF_PLACEHOLDER_INFO_BASIC);
  comprobar(i.r == S_OK && i.en_sync == CF_IN_SYNC_STATE_IN_SYNC && i.identidad == "id-mover",
            "info básica de un marcador: " + h(i.r) + " " + i.identidad);
  i = info_de(raiz + L"\\mover.txt", CF_PLACEHOLDER_INFO_STANDARD);
  comprobar(i.r == S_OK && i.en_disco == 0 && i.identidad == "id-mover",
            "info estándar: sin contenido, nada en disco: " + h(i.r));
  // With room for only 30 bytes the identity does not fit, and the call must say so instead of
  // passing off a cut identity as complete.
  i = info_de(raiz + L"\\mover.txt", CF_PLACEHOLDER_INFO_BASIC, 30);
  comprobar(i.r == HRESULT_FROM_WIN32(ERROR_MORE_DATA), "un espacio corto da ERROR_MORE_DATA: " + h(i.r));
  i = info_de(raiz + L"\\local.txt", CF_PLACEHOLDER_INFO_BASIC);
  comprobar(i.r == HRESULT_FROM_WIN32(ERROR_NUBE_NO_ES_MARCADOR), "un archivo que no es marcador: " + h(i.r));

  // Writing to a placeholder takes it out of sync, as the platform does.
  i = info_de(raiz + L"\\adoptado.txt", CF_PLACEHOLDER_INFO_STANDARD);
  // The 4 bytes are "hola", written by adoptar: converting a file keeps its content on disk,
  // unlike mover.txt, which was created without any and reports 0.
  comprobar(i.r == S_OK && i.en_sync == CF_IN_SYNC_STATE_IN_SYNC && i.en_disco == 4,
            "un archivo convertido está en sincronía con su contenido en disco: " + h(i.r));
  escribir_archivo(raiz + L"\\adoptado.txt", "editado por el usuario");
  i = info_de(raiz + L"\\adoptado.txt", CF_PLACEHOLDER_INFO_BASIC);
  // The edit must clear only the in-sync state. The identity has to survive it, as it is what ties
  // the file to its remote item.
  comprobar(i.r == S_OK && i.en_sync == CF_IN_SYNC_STATE_NOT_IN_SYNC && i.identidad == "id-adoptado",
            "escrito después, ya no está en sincronía: " + h(i.r));
}

void adoptar(const std::wstring& raiz) {
  escribir_archivo(raiz + L"\\adoptado.txt", "hola");
  HANDLE f = CreateFileW((raiz + L"\\adoptado.txt").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  std::string id = "id-adoptado";
  HRESULT r = g_api.ConvertToPlaceholder(f, id.data(), static_cast<DWORD>(id.size()), 0, nullptr, nullptr);
  comprobar(r == S_OK, "convertir un archivo en marcador: " + h(r));
  // The conversion was made with flags 0, which does not mark the file, so the state is set in a
  // separate step on the same handle.
  r = g_api.SetInSyncState(f, CF_IN_SYNC_STATE_IN_SYNC, 0, nullptr);
  comprobar(r == S_OK, "marcarlo sincronizado: " + h(r));
  // Has to happen before informacion, because escribir_archivo opens the file without sharing and
  // would fail while this handle is open.
  CloseHandle(f);

  escribir_archivo(raiz + L"\\plano.txt", "plano");
  f = CreateFileW((raiz + L"\\plano.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  r = g_api.SetInSyncState(f, CF_IN_SYNC_STATE_IN_SYNC, 0, nullptr);
  comprobar(r == HRESULT_FROM_WIN32(ERROR_NUBE_NO_ES_MARCADOR), "sincronizar un archivo que no es marcador: " + h(r));
  CloseHandle(f);

  // The folder was created by crear_con_fallas; without it neither the write nor the open would
  // succeed.
  std::wstring ajeno = raiz + L"-fuera\\ajeno.txt";
  escribir_archivo(ajeno, "x");
  f = CreateFileW(ajeno.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  r = g_api.ConvertToPlaceholder(f, id.data(), static_cast<DWORD>(id.size()), 0, nullptr, nullptr);
  comprobar(r == HRESULT_FROM_WIN32(ERROR_NUBE_FUERA_DE_RAIZ), "convertir fuera de la raíz: " + h(r));
  CloseHandle(f);
}

HRESULT conectar(const std::wstring& raiz, CF_CONNECTION_KEY& clave) {
  // No context pointer is passed, so the callbacks rely on info and on the globals. clave receives
  // the connection key, which the caller needs to disconnect.
  return g_api.ConnectSyncRoot(raiz.c_str(), TABLA, nullptr, CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH, &clave);
}

int servir(const std::wstring& raiz, const std::wstring& senal) {
  CreateDirectoryW(raiz.c_str(), nullptr);
  // The program's registration values.
  CF_SYNC_REGISTRATION registro{};
  registro.StructSize = sizeof registro;
  registro.ProviderName = L"Tovix";
  registro.ProviderVersion = L"0.5.3";
  registro.ProviderId = {0x6B1D2F4A, 0x9C3E, 0x4D7A, {0x8B, 0x5F, 0x1E, 0x2A, 0x3C, 0x4D, 0x5E, 0x6F}};
  CF_SYNC_POLICIES politicas{};
  politicas.StructSize = sizeof politicas;
  politicas.Hydration = {2, 0};
  politicas.Population = {3, 0};
  politicas.InSync = 0x00FFFFFF;

  // The two expected refusals, this update and the query after it, only make sense while the
  // folder is unregistered, so they must come before the real registration.
  HRESULT r = g_api.RegisterSyncRoot(raiz.c_str(), &registro, &politicas, CF_REGISTER_FLAG_UPDATE);
  comprobar(r == HRESULT_FROM_WIN32(ERROR_NUBE_FUERA_DE_RAIZ), "actualizar un registro que no existe: " + h(r));
  CF_SYNC_ROOT_BASIC_INFO basica{};
  DWORD largo = 0;
  r = g_api.GetSyncRootInfoByPath(raiz.c_str(), CF_SYNC_ROOT_INFO_BASIC, &basica, sizeof basica, &largo);
  comprobar(r == HRESULT_FROM_WIN32(ERROR_NUBE_FUERA_DE_RAIZ), "consultar una carpeta sin registrar: " + h(r));
  r = g_api.RegisterSyncRoot(raiz.c_str(), &registro, &politicas, CF_REGISTER_FLAG_NONE);
  comprobar(r == S_OK, "registrar la raíz: " + h(r));
  r = g_api.GetSyncRootInfoByPath(raiz.c_str(), CF_SYNC_ROOT_INFO_BASIC, &basica, sizeof basica, &largo);
  // The file id must be nonzero and the returned length exact, so a call that returns S_OK without
  // filling the structure is caught.
  comprobar(r == S_OK && largo == sizeof basica && basica.SyncRootFileId.QuadPart != 0,
            "consultar la raíz registrada: " + h(r));
  r = g_api.RegisterSyncRoot(raiz.c_str(), &registro, &politicas, CF_REGISTER_FLAG_UPDATE);
  comprobar(r == S_OK, "registrarla otra vez la actualiza: " + h(r));
  std::wstring anidada = raiz + L"\\anidada";
  CreateDirectoryW(anidada.c_str(), nullptr);
  r = g_api.RegisterSyncRoot(anidada.c_str(), &registro, &politicas, CF_REGISTER_FLAG_NONE);
  comprobar(r == PEDIDO_INVALIDO, "una raíz dentro de otra: " + h(r));
  // The folder is removed so that it does not remain among the root's contents while the later
  // checks and the script run.
  RemoveDirectoryW(anidada.c_str());

  CF_CONNECTION_KEY clave = 0, otra = 0;
  r = conectar(raiz, clave);
  comprobar(r == S_OK && clave != 0, "conectar: " + h(r));
  // The refused attempt writes to a separate variable, so the valid key in clave is kept for the
  // disconnection.
  r = conectar(raiz, otra);
  comprobar(r == HRESULT_FROM_WIN32(ERROR_NUBE_YA_CONECTADA), "una segunda conexión a la misma raíz: " + h(r));

  crear_marcadores(raiz);
  crear_con_fallas(raiz);
  nombres_literales(raiz);
  adoptar(raiz);
  informacion(raiz);
  // Printed only once the placeholders and files are in place, so it can be used as the signal to
  // start working on the root.
  decir("listo");

  // The script drives the callbacks through tovix-cf.exe, then asks us to stop.
  for (int i = 0; i < 6000 && GetFileAttributesW(senal.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);

  r = g_api.DisconnectSyncRoot(clave);
  comprobar(r == S_OK, "desconectar: " + h(r));
  comprobar(FAILED(g_api.DisconnectSyncRoot(clave)), "desconectar dos veces falla");
  decir("desconectado");
  std::wstring segunda = senal + L"-2";
  // Between the two stop files the root is registered but has no provider connected, so that state
  // can be observed from outside. The wait has the same ten-minute limit.
  for (int i = 0; i < 6000 && GetFileAttributesW(segunda.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  r = g_api.UnregisterSyncRoot(raiz.c_str());
  comprobar(r == S_OK, "quitar el registro: " + h(r));
  r = g_api.UnregisterSyncRoot(raiz.c_str());
  comprobar(r == HRESULT_FROM_WIN32(ERROR_NUBE_FUERA_DE_RAIZ), "quitar un registro que no existe: " + h(r));
  // The callbacks add to the same counter, so a failure inside one of them also changes the last
  // line and the exit status.
  decir(g_fallos ? "fin con fallos" : "fin");
  return g_fallos ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring orden = argc > 1 ? argv[1] : L"";
  // Happens before the arguments are examined, so a DLL that cannot be loaded gives 1 even when
  // the command line is wrong.
  if (!cargar_api()) return 1;
  if (orden == L"servir" && argc == 4) return servir(ruta_completa(argv[2]), argv[3]);
  if (orden == L"conectar" && argc == 3) {
    CF_CONNECTION_KEY clave = 0;
    // The result is printed and not judged: the exit status is 0 whether or not the connection was
    // accepted, so callers must read the line. The connection is not closed explicitly; the
    // process simply ends.
    decir("conectar: " + h(conectar(ruta_completa(argv[2]), clave)));
    return 0;
  }
  decir("uso: prueba_cldapi_win servir <raiz> <archivo de parada> | conectar <raiz>");
  return 2;
}
