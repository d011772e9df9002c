// A stand-in cldapi.dll for running the program under Wine, which has no
// Cloud Files platform. It offers the functions the program calls, with the
// same inputs and results, over plain files:
// - registrations and placeholder records live in the store (almacen.h);
// - a placeholder is a real file of its logical size whose content is not
//   there yet (a sparse run of zeros) until a fetch writes the real bytes;
// - the process connected to a root serves a named pipe through which
//   tovix-cf.exe, acting as Explorer, raises FETCH_DATA, NOTIFY_RENAME and
//   NOTIFY_DELETE; each callback runs on a thread of its own, as the
//   platform's do, and is answered through CfExecute.
// Built for the tests only; never shipped.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "almacen.h"
#include "cf_tipos.h"
#include "rutas.h"
#include "tuberia.h"

using namespace tovix::cfs;

namespace {

using Reloj = std::chrono::steady_clock;

// 0 stays S_OK; other codes go into the Win32 facility, so 390 (0x186) becomes 0x80070186.
HRESULT hr_de(DWORD error) { return HRESULT_FROM_WIN32(error); }

// Ten characters plus the terminator, such as "0xC000CF1F". It forms the first line of each pipe
// answer.
std::wstring estado_texto(NTSTATUS estado) {
  wchar_t b[16];
  std::swprintf(b, 16, L"0x%08lX", static_cast<unsigned long>(estado));
  return b;
}

// Fixes which answer CfExecute accepts for a request: a transfer for Traer, the matching
// acknowledgement for the other two.
enum class TipoOperacion { Traer, Renombrar, Borrar };

// One callback in flight: what was handed to the provider (kept alive for as
// long as the provider may read it) and how it ended.
struct Operacion {
  TipoOperacion tipo = TipoOperacion::Traer;
  // The TransferKey given to the provider, and the key of this request in Conexion::operaciones.
  CF_TRANSFER_KEY clave = 0;
  std::wstring ruta;
  IdArchivo id;
  // The record as it was when the request began. transferir takes the in-sync state from it, and
  // the callback's identity pointer refers to its bytes.
  Marcador marcador;
  LONGLONG tamano = 0;
  // A fetch: the range asked for, and where its transfers may fall (the
  // range widened to 4 KiB, cut at the end of the file).
  LONGLONG pedido_inicio = 0, pedido_fin = 0, ventana_inicio = 0, ventana_fin = 0;
  Rangos cubierto;   // transferred by this fetch
  int informes = 0;  // CfReportProviderProgress calls
  LONGLONG informe_total = 0, informe_hecho = 0;

  // Guards terminada, resultado, actividad, cubierto and the progress fields. What describes the
  // request is filled in before the callback starts and only read afterwards.
  std::mutex m;
  std::condition_variable cambio;
  bool terminada = false;
  NTSTATUS resultado = ESTADO_EXITO;
  // When the request began or was last validly answered; ejecutar counts the time limit from here.
  Reloj::time_point actividad;

  // These strings back the raw pointers in proceso, info and parametros, so they must not change
  // once those pointers are set.
  std::wstring ruta_normalizada, ruta_destino, desconocido = L"UNKNOWN", vacio;
  CF_PROCESS_INFO proceso{};
  CF_CALLBACK_INFO info{};
  CF_CALLBACK_PARAMETERS parametros{};
};

// One connected root. The global table, the pipe server and the threads attending clients hold
// shared references, so a disconnect does not pull it away from a request still being answered.
struct Conexion {
  CF_CONNECTION_KEY clave = 0;
  Raiz raiz;
  // A copy of the caller's table without its end marker, so the caller's array is not needed after
  // connecting.
  std::vector<CF_CALLBACK_REGISTRATION> tabla;
  void* contexto = nullptr;
  HANDLE mutex_conexion = nullptr;  // held while connected: one connection per root
  // A manual-reset event: once set it stays set, so servir sees it both in its wait and in its
  // later check.
  HANDLE parar = nullptr;
  std::thread servidor;
  // Guards operaciones.
  std::mutex m;
  std::map<CF_TRANSFER_KEY, std::shared_ptr<Operacion>> operaciones;
  std::wstring volumen_guid, volumen_dos;
  DWORD serie = 0;
  LONGLONG id_raiz = 0;
};

// Guards g_conexiones. No other lock is taken while it is held, and it must not be held across a
// callback, since CfExecute needs it too.
std::mutex g_m;
std::map<CF_CONNECTION_KEY, std::shared_ptr<Conexion>> g_conexiones;
std::atomic<LONGLONG> g_claves{0};

// The process id fills the upper half and a counter the lower: for process 0x1A4 a count of 3
// gives 0x000001A400000003. Connection, transfer and request keys draw on the same counter, so
// within a process they differ from one another.
LONGLONG clave_nueva() { return (static_cast<LONGLONG>(GetCurrentProcessId()) << 32) | ++g_claves; }

// The reference is copied under the lock, so the connection stays alive for the caller even if it
// is disconnected right after.
std::shared_ptr<Conexion> conexion(CF_CONNECTION_KEY clave) {
  std::lock_guard l(g_m);
  auto it = g_conexiones.find(clave);
  return it == g_conexiones.end() ? nullptr : it->second;
}

// Null means that the provider did not register for this event; what follows from that differs
// between traer and avisar_cambio.
CF_CALLBACK buscar_callback(const Conexion& c, CF_CALLBACK_TYPE tipo) {
  for (auto& r : c.tabla)
    if (r.Type == tipo) return r.Callback;
  return nullptr;
}

// The first ending wins. An acknowledgement that comes after a timeout or a disconnect leaves the
// result alone.
void terminar(Operacion& op, NTSTATUS estado) {
  std::lock_guard l(op.m);
  if (op.terminada) return;
  op.terminada = true;
  op.resultado = estado;
  op.cambio.notify_all();
}

// A valid CfExecute (or progress report) restarts the time limit of the
// request it answers, and of no other.
void renovar_plazo(Operacion& op) {
  // No wake-up is sent: when its wait runs out, ejecutar works the deadline out again and waits on
  // if this time has moved.
  std::lock_guard l(op.m);
  op.actividad = Reloj::now();
}

// The request a provider names by its keys, if it is still pending.
std::shared_ptr<Operacion> pendiente(CF_CONNECTION_KEY conexion_clave, CF_TRANSFER_KEY clave,
                                     std::shared_ptr<Conexion>* conexion_de = nullptr) {
  // conexion() has released g_m by the time c->m is taken, so the two locks are never nested.
  auto c = conexion(conexion_clave);
  if (!c) return nullptr;
  if (conexion_de) *conexion_de = c;
  std::lock_guard l(c->m);
  auto it = c->operaciones.find(clave);
  return it == c->operaciones.end() ? nullptr : it->second;
}

// Opens the item for its attributes only; FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be
// opened. If the open or the query fails, the path is derived from the text instead.
std::wstring ruta_normalizada(const std::wstring& ruta) {
  HANDLE h =
      CreateFileW(larga(ruta).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  std::wstring r;
  if (h != INVALID_HANDLE_VALUE) {
    wchar_t b[4096];
    DWORD n = GetFinalPathNameByHandleW(h, b, 4096, FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
    // On success n leaves out the terminator; a value of 4096 or more is the size needed, and b is
    // not used.
    if (n > 0 && n < 4096) r.assign(b, n);
    CloseHandle(h);
  }
  return r.empty() ? ruta_de_volumen(ruta) : r;
}

// Builds everything a callback can read and enters the request in the connection's table. The
// caller still fills in the member of `parametros` that suits the type before passing it to
// ejecutar.
std::shared_ptr<Operacion> preparar(Conexion& c, TipoOperacion tipo, const std::wstring& ruta, DWORD pid,
                                    const IdArchivo& id, const Marcador& marcador) {
  auto op = std::make_shared<Operacion>();
  op->tipo = tipo;
  op->clave = clave_nueva();
  op->ruta = ruta;
  op->id = id;
  op->marcador = marcador;
  op->tamano = marcador.carpeta ? 0 : static_cast<LONGLONG>(marcador.tamano);
  op->ruta_normalizada = ruta_normalizada(ruta);
  op->actividad = Reloj::now();

  auto& p = op->proceso;
  p.StructSize = sizeof(CF_PROCESS_INFO);
  p.ProcessId = pid;
  p.ImagePath = op->desconocido.c_str();
  p.PackageName = op->vacio.c_str();
  p.ApplicationId = op->vacio.c_str();
  p.CommandLine = op->desconocido.c_str();
  DWORD sesion = 0;
  p.SessionId = ProcessIdToSessionId(pid, &sesion) ? sesion : 0;

  auto& i = op->info;
  i.StructSize = sizeof(CF_CALLBACK_INFO);
  i.ConnectionKey = c.clave;
  i.CallbackContext = c.contexto;
  i.VolumeGuidName = c.volumen_guid.c_str();
  i.VolumeDosName = c.volumen_dos.c_str();
  i.VolumeSerialNumber = c.serie;
  i.SyncRootFileId.QuadPart = c.id_raiz;
  i.SyncRootIdentity = c.raiz.identidad_raiz.empty() ? nullptr : c.raiz.identidad_raiz.data();
  i.SyncRootIdentityLength = static_cast<DWORD>(c.raiz.identidad_raiz.size());
  i.FileId.QuadPart = static_cast<LONGLONG>(id.indice);
  i.FileSize.QuadPart = op->tamano;
  // Points into op->marcador, not into the parameter: the copy lives as long as the request, while
  // the caller's record may not.
  i.FileIdentity = op->marcador.identidad.empty() ? nullptr : op->marcador.identidad.data();
  i.FileIdentityLength = static_cast<DWORD>(op->marcador.identidad.size());
  i.NormalizedPath = op->ruta_normalizada.c_str();
  i.TransferKey = op->clave;
  i.ProcessInfo = &op->proceso;
  // Filled in for the provider's benefit; lookups here go by TransferKey.
  i.RequestKey = clave_nueva();
  op->parametros.ParamSize = sizeof(CF_CALLBACK_PARAMETERS);

  // The request is in the table before its callback starts, so an answer sent from inside the
  // callback already finds it.
  std::lock_guard l(c.m);
  c.operaciones[op->clave] = op;
  return op;
}

// Calls the provider on a thread of its own and waits for the answer; the
// limit restarts with every valid CfExecute.
NTSTATUS ejecutar(Conexion& c, const std::shared_ptr<Operacion>& op, CF_CALLBACK callback, DWORD limite_ms) {
  // The thread holds its own reference to op, so the request's structures stay alive if this
  // function returns first after a timeout.
  std::thread([op, callback] { callback(&op->info, &op->parametros); }).detach();
  NTSTATUS resultado;
  bool vencida = false;
  {
    std::unique_lock l(op->m);
    while (!op->terminada) {
      // Worked out again on each pass. With a limit of 60 s, a valid transfer 50 s into the
      // request moves the deadline to 110 s.
      auto plazo = op->actividad + std::chrono::milliseconds(limite_ms);
      if (Reloj::now() >= plazo) {
        // Set directly, because terminar would lock op->m, which is already held here.
        op->terminada = true;
        op->resultado = ESTADO_TIEMPO_AGOTADO;
        vencida = true;
        break;
      }
      // May return for a notification, for the deadline or for no reason at all; the loop checks
      // the state each time.
      op->cambio.wait_until(l, plazo);
    }
    resultado = op->resultado;
  }
  {
    // Once out of the table, a late CfExecute is refused as unknown. op->m has been released
    // before c.m is taken.
    std::lock_guard l(c.m);
    c.operaciones.erase(op->clave);
  }
  // A fetch given up on is cancelled: the provider may stop working on it.
  CF_CALLBACK cancelar = buscar_callback(c, CF_CALLBACK_TYPE_CANCEL_FETCH_DATA);
  if (vencida && op->tipo == TipoOperacion::Traer && cancelar) {
    // A separate object is needed: the fetch callback may still be reading op->parametros, and
    // Cancel occupies the same union memory as FetchData.
    auto aviso = std::make_shared<Operacion>();
    aviso->info = op->info;
    aviso->ruta_normalizada = op->ruta_normalizada;
    aviso->info.NormalizedPath = aviso->ruta_normalizada.c_str();
    aviso->proceso = op->proceso;
    aviso->info.ProcessInfo = &aviso->proceso;
    aviso->parametros.ParamSize = sizeof(CF_CALLBACK_PARAMETERS);
    aviso->parametros.Cancel.FetchData.FileOffset.QuadPart = op->pedido_inicio;
    // A length, not an end: a request for [4096, 12288) is cancelled as offset 4096, length 8192.
    aviso->parametros.Cancel.FetchData.Length.QuadPart = op->pedido_fin - op->pedido_inicio;
    std::thread([aviso, cancelar] { cancelar(&aviso->info, &aviso->parametros); }).detach();
  }
  return resultado;
}

// Raises FETCH_DATA for [desde, desde + largo) of the file (the whole file
// when `largo` is negative); `informe` gets what the provider reported.
NTSTATUS traer(Conexion& c, const std::wstring& ruta, DWORD pid, DWORD limite_ms, LONGLONG desde, LONGLONG largo,
               std::wstring& informe) {
  // Folders have no content to fetch and count as a bad parameter, whereas a file without a record
  // is a success with nothing to do.
  auto id = id_de(ruta);
  if (!id || id->carpeta) return ESTADO_PARAMETRO;
  auto m = leer_marcador(*id, nombre_de(ruta));
  if (!m) return ESTADO_EXITO;  // a plain file
  const LONGLONG tamano = static_cast<LONGLONG>(m->tamano);
  // Any negative length means the whole file, and the offset given with it is ignored.
  if (largo < 0) {
    desde = 0;
    largo = tamano;
  }
  // Compared by subtraction so that desde + largo cannot overflow. For a file of 5000 bytes,
  // offset 4096 allows at most 904.
  if (desde < 0 || desde > tamano || largo > tamano - desde) return ESTADO_PARAMETRO;
  if (m->hidratado || largo == 0 ||
      cubre(m->presentes, static_cast<std::uint64_t>(desde), static_cast<std::uint64_t>(desde + largo)))
    return ESTADO_EXITO;  // nothing to fetch
  CF_CALLBACK cb = buscar_callback(c, CF_CALLBACK_TYPE_FETCH_DATA);
  // Bytes are missing and nobody can supply them, so this is a failure, unlike an unregistered
  // notification in avisar_cambio.
  if (!cb) return ESTADO_NUBE_FALLIDO;
  auto op = preparar(c, TipoOperacion::Traer, ruta, pid, *id, *m);
  op->pedido_inicio = desde;
  op->pedido_fin = desde + largo;
  // For [5000, 5100) in a file of 10000 bytes the window is [4096, 8192). For [9000, 10000) it is
  // [8192, 10000), as the rounded end of 12288 is cut to the file size.
  op->ventana_inicio = desde / ALINEACION * ALINEACION;
  op->ventana_fin = std::min(tamano, (desde + largo + ALINEACION - 1) / ALINEACION * ALINEACION);
  auto& f = op->parametros.FetchData;
  // The range the reader needs; no optional range is offered.
  f.RequiredFileOffset.QuadPart = desde;
  f.RequiredLength.QuadPart = largo;
  f.OptionalFileOffset.QuadPart = desde;
  f.OptionalLength.QuadPart = largo;
  // Blocks until the provider has covered the range, has given up, has been disconnected or has
  // run out of time.
  NTSTATUS r = ejecutar(c, op, cb, limite_ms);
  // The provider's threads write the progress under this lock. The report is filled in after a
  // failure too.
  std::lock_guard l(op->m);
  informe = L"informes=" + std::to_wstring(op->informes) + L" hecho=" + std::to_wstring(op->informe_hecho) +
            L" total=" + std::to_wstring(op->informe_total);
  return r;
}

// Asks the provider about a rename or a deletion and returns its verdict; the item itself is not
// touched here.
NTSTATUS avisar_cambio(Conexion& c, TipoOperacion tipo, const std::wstring& ruta, const std::wstring& destino,
                       DWORD pid, DWORD limite_ms) {
  auto id = id_de(ruta);
  if (!id) return ESTADO_PARAMETRO;
  auto m = leer_marcador(*id, nombre_de(ruta));
  if (!m) return ESTADO_EXITO;  // only placeholders are announced
  bool renombrar = tipo == TipoOperacion::Renombrar;
  CF_CALLBACK cb = buscar_callback(c, renombrar ? CF_CALLBACK_TYPE_NOTIFY_RENAME : CF_CALLBACK_TYPE_NOTIFY_DELETE);
  // Without a registered callback there is nobody to object, so the change is allowed.
  if (!cb) return ESTADO_EXITO;
  auto op = preparar(c, tipo, ruta, pid, *id, *m);
  if (renombrar) {
    // Kept in op because TargetPath points into it while the callback runs.
    op->ruta_destino = ruta_de_volumen(destino);
    DWORD banderas = CF_CALLBACK_RENAME_FLAG_SOURCE_IN_SCOPE;
    if (m->carpeta) banderas |= CF_CALLBACK_RENAME_FLAG_IS_DIRECTORY;
    if (dentro_de(c.raiz.ruta, destino)) banderas |= CF_CALLBACK_RENAME_FLAG_TARGET_IN_SCOPE;
    op->parametros.Rename.Flags = banderas;
    op->parametros.Rename.TargetPath = op->ruta_destino.c_str();
  } else {
    op->parametros.Delete.Flags = m->carpeta ? CF_CALLBACK_DELETE_FLAG_IS_DIRECTORY : 0;
  }
  return ejecutar(c, op, cb, limite_ms);
}

// Handles one request, split into fields: order, process id, limit in milliseconds, path, then any
// extras. The status is the first line of the answer. Even "hola" has to send four fields.
std::wstring responder(Conexion& c, const std::vector<std::wstring>& campos) {
  if (campos.size() < 4) return estado_texto(ESTADO_PARAMETRO);
  const std::wstring& orden = campos[0];
  DWORD pid = static_cast<DWORD>(std::wcstoul(campos[1].c_str(), nullptr, 10));
  DWORD limite = static_cast<DWORD>(std::wcstoul(campos[2].c_str(), nullptr, 10));
  // Text that is no number reads as 0 and becomes 100 ms; the upper bound is ten minutes.
  limite = std::clamp<DWORD>(limite, 100, 600000);
  // Answered before the path is looked at, so any fourth field will do. The second line is the id
  // of the serving process.
  if (orden == L"hola") return estado_texto(ESTADO_EXITO) + L"\n" + std::to_wstring(GetCurrentProcessId());
  std::wstring ruta = ruta_completa(campos[3]);
  // Requests name items of this root only.
  if (!dentro_de(c.raiz.ruta, ruta) || mismo_texto(c.raiz.ruta, ruta)) return estado_texto(ESTADO_PARAMETRO);
  if (orden == L"leer") {
    // Optional fields: offset and length of the range to read.
    LONGLONG desde = 0, largo = -1;
    // Offset and length count only as a pair; with just one of them the whole file is read.
    if (campos.size() >= 6) {
      desde = std::wcstoll(campos[4].c_str(), nullptr, 10);
      largo = std::wcstoll(campos[5].c_str(), nullptr, 10);
    }
    std::wstring informe;
    NTSTATUS r = traer(c, ruta, pid, limite, desde, largo, informe);
    return estado_texto(r) + L"\n" + informe;
  }
  if (orden == L"borrar") return estado_texto(avisar_cambio(c, TipoOperacion::Borrar, ruta, {}, pid, limite));
  if (orden == L"renombrar" && campos.size() >= 5)
    return estado_texto(avisar_cambio(c, TipoOperacion::Renombrar, ruta, ruta_completa(campos[4]), pid, limite));
  return estado_texto(ESTADO_PARAMETRO);
}

// Serves one client on its own thread: request in, answer out, then wait for the client to close.
// The shared reference keeps the connection object alive meanwhile.
void atender(std::shared_ptr<Conexion> c, HANDLE h) {
  auto pedido = leer_mensaje(h, 10000);
  std::wstring respuesta = pedido ? responder(*c, partir(*pedido)) : estado_texto(ESTADO_PARAMETRO);
  if (escribir_mensaje(h, respuesta, 10000)) {
    // Keep our end open until the client has read the answer and closed.
    leer_mensaje(h, 10000);
  }
  // Disconnecting discards whatever the client has not read yet, so it comes after the wait above.
  DisconnectNamedPipe(h);
  CloseHandle(h);
}

// Overlapped mode lets servir wait for a client and the stop event together. Unlimited instances
// allow a new client to connect while earlier ones are still being served.
HANDLE crear_instancia(const std::wstring& nombre) {
  return CreateNamedPipeW(nombre.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                          PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
}

// Each pass waits for one client, hands the instance to an atender thread and creates the next. It
// ends when `parar` is set or no new instance can be created.
void servir(std::shared_ptr<Conexion> c, HANDLE instancia) {
  std::wstring nombre = nombre_tuberia(c->raiz.ruta);
  HANDLE conectado = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  while (instancia != INVALID_HANDLE_VALUE) {
    OVERLAPPED ov{};
    ov.hEvent = conectado;
    // One manual-reset event is reused for all connections, so the signal from the last one has to
    // be cleared.
    ResetEvent(conectado);
    DWORD n = 0;
    bool listo = ConnectNamedPipe(instancia, &ov) != FALSE;
    DWORD error = listo ? 0 : GetLastError();
    // A client that connects between the creation of the instance and ConnectNamedPipe makes the
    // call return FALSE, although the pipe is ready for use.
    if (error == ERROR_PIPE_CONNECTED) {
      listo = true;
    } else if (error == ERROR_IO_PENDING) {
      // If both are signalled, the lower index is reported: the client is served first and the
      // check further down then ends the loop.
      HANDLE esperas[2] = {conectado, c->parar};
      if (WaitForMultipleObjects(2, esperas, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(instancia, &ov);
        // Waits until the cancelled operation is really over; the system may write to ov until
        // then, and ov lives on this stack.
        GetOverlappedResult(instancia, &ov, &n, TRUE);
        CloseHandle(instancia);
        break;
      }
      listo = GetOverlappedResult(instancia, &ov, &n, FALSE) != FALSE;
    }
    if (listo) {
      // From here the thread owns the instance and closes it.
      std::thread(atender, c, instancia).detach();
    } else {
      CloseHandle(instancia);
    }
    if (WaitForSingleObject(c->parar, 0) == WAIT_OBJECT_0) break;
    instancia = crear_instancia(nombre);
  }
  CloseHandle(conectado);
}

// Takes one TRANSFER_DATA answer: checks the range, writes the bytes to the file, updates the
// record and ends the request once the range asked for is covered. A refused range leaves the
// request pending, so the provider can send a correct one.
HRESULT transferir(Operacion& op, const CF_OPERATION_PARAMETERS& p) {
  const auto& t = p.TransferData;
  // NTSTATUS failures are negative. With any other status the parameters are treated as data.
  if (t.CompletionStatus < 0) {
    // The provider gives up: the fetch ends as failed.
    terminar(op, t.CompletionStatus);
    return S_OK;
  }
  // The checks compare inicio with tamano - largo instead of adding the two, so a huge offset
  // cannot overflow.
  LONGLONG inicio = t.Offset.QuadPart, largo = t.Length.QuadPart;
  if (!t.Buffer) return E_INVALIDARG;
  // Ranges start on a 4 KiB boundary and end on one, or at the end of the file.
  if (inicio < 0 || largo <= 0 || inicio > op.tamano - largo) return hr_de(ERROR_NUBE_PEDIDO_INVALIDO);
  // In a file of 10000 bytes [8192, 10000) passes because it ends with the file, while [8192,
  // 9000) is refused.
  if (inicio % ALINEACION != 0 || (largo % ALINEACION != 0 && inicio + largo != op.tamano))
    return hr_de(ERROR_NUBE_PEDIDO_INVALIDO);
  // Within the range asked for (widened to 4 KiB).
  if (inicio < op.ventana_inicio || inicio + largo > op.ventana_fin) return hr_de(ERROR_NUBE_PEDIDO_INVALIDO);
  {
    // A request that has already ended is refused before anything is written.
    std::lock_guard l(op.m);
    if (op.terminada) return hr_de(ERROR_NUBE_PEDIDO_INVALIDO);
  }
  HANDLE h = CreateFileW(larga(op.ruta).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return hr_de(GetLastError());
  LARGE_INTEGER posicion;
  posicion.QuadPart = inicio;
  DWORD error = SetFilePointerEx(h, posicion, nullptr, FILE_BEGIN) ? 0 : GetLastError();
  const char* datos = static_cast<const char*>(t.Buffer);
  for (LONGLONG hecho = 0; error == 0 && hecho < largo;) {
    // WriteFile counts in a DWORD, so long ranges go out in pieces of at most 64 MiB.
    DWORD trozo = static_cast<DWORD>(std::min<LONGLONG>(largo - hecho, 1 << 26));
    DWORD escrito = 0;
    if (!WriteFile(h, datos + hecho, trozo, &escrito, nullptr) || escrito == 0) error = GetLastError();
    hecho += escrito;
  }
  // Closed before the record is updated, so that id_de below describes the file as it stands after
  // the write.
  CloseHandle(h);
  if (error != 0) return hr_de(error);

  // What arrived stays, whatever becomes of this fetch; the file counts as
  // hydrated once all of it is there.
  {
    // Held from load to save: another transfer updating the same record in between would otherwise
    // lose its ranges or ours.
    CandadoAlmacen candado;
    // Fetching does not change the in-sync state: the bytes now on disk
    // are the ones the platform knows.
    auto ahora = id_de(op.ruta);
    if (auto m = leer_marcador(op.id, nombre_de(op.ruta)); m && ahora && !m->hidratado) {
      agregar_rango(m->presentes, static_cast<std::uint64_t>(inicio), static_cast<std::uint64_t>(inicio + largo));
      if (cubre(m->presentes, 0, m->tamano)) {
        m->hidratado = true;
        // Once `hidratado` is set it stands for the whole file, and the list of parts is no longer
        // needed.
        m->presentes.clear();
      }
      // op.id holds the write time from the start of the request, so after an earlier piece has
      // restamped the record, leer_marcador would report it out of sync. The state captured at the
      // start is put back instead.
      m->en_sincronia = op.marcador.en_sincronia;
      guardar_marcador(*ahora, *m);
    }
  }
  // Worked out under op.m but acted on outside it, because terminar takes the same lock.
  bool completa;
  {
    std::lock_guard l(op.m);
    agregar_rango(op.cubierto, static_cast<std::uint64_t>(inicio), static_cast<std::uint64_t>(inicio + largo));
    // Measured against the range asked for, not the widened window: for [5000, 5100) a single
    // transfer of [4096, 8192) completes the request.
    completa =
        cubre(op.cubierto, static_cast<std::uint64_t>(op.pedido_inicio), static_cast<std::uint64_t>(op.pedido_fin));
  }
  if (completa) terminar(op, ESTADO_EXITO);
  return S_OK;
}

// Placeholder records go away with the sync root: a hydrated file or any
// folder becomes a plain one, a file without its content is deleted.
void revertir(const std::wstring& carpeta) {
  // Works from the bottom up: a folder's contents are handled before its own record is dropped.
  // Plain items are left alone.
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW((larga(carpeta) + L"\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring nombre = d.cFileName;
    if (nombre == L"." || nombre == L"..") continue;
    std::wstring ruta = carpeta + L"\\" + nombre;
    bool es_carpeta = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Links are not entered, so nothing outside the root is touched.
    if (es_carpeta && !(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) revertir(ruta);
    auto id = id_de(ruta);
    if (!id) continue;
    auto m = leer_marcador(*id, nombre);
    if (!m) continue;
    // A partly fetched file counts as unhydrated and is deleted too. If the deletion fails, the
    // record stays with the file.
    if (!m->carpeta && !m->hidratado && !DeleteFileW(larga(ruta).c_str())) continue;
    borrar_marcador(*id);
  } while (FindNextFileW(h, &d));
  FindClose(h);
}

// Braces, dashes and 32 digits make 38 characters, which fit the buffer with the terminator.
std::wstring texto_guid(const GUID& g) {
  wchar_t b[40];
  std::swprintf(b, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned long>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return b;
}

// What the volume itself refuses in a name: the reserved characters, control
// characters and more than 255 units. A trailing "." or " " and device
// names such as CON are valid names there (only Win32 path parsing alters
// them), so they are created exactly as given.
bool nombre_valido(const wchar_t* nombre) {
  if (!nombre || !*nombre) return false;
  std::wstring_view n(nombre);
  if (n == L"." || n == L".." || n.size() > 255) return false;
  for (wchar_t c : n)
    if (c < 0x20) return false;
  // Refusing both separators also limits a name to one component, so an entry cannot land in
  // another folder than the base.
  return n.find_first_of(L"\\/:*?\"<>|") == std::wstring_view::npos;
}

// Creates one item and its record. The order matters: file and size, then times, then the record
// stamped with them, and the attributes last.
HRESULT crear_marcador(const std::wstring& base, CF_PLACEHOLDER_CREATE_INFO& e) {
  if (!nombre_valido(e.RelativeFileName)) return hr_de(ERROR_INVALID_NAME);
  bool carpeta = (e.FsMetadata.BasicInfo.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (e.FileIdentityLength > MAX_IDENTIDAD_ARCHIVO || (e.FileIdentityLength > 0 && !e.FileIdentity))
    return E_INVALIDARG;
  if (!carpeta && e.FileIdentityLength == 0) return E_INVALIDARG;  // files need an identity
  constexpr DWORD conocidas = CF_PLACEHOLDER_CREATE_FLAG_DISABLE_ON_DEMAND_POPULATION |
                              CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC | CF_PLACEHOLDER_CREATE_FLAG_ALWAYS_FULL;
  if (e.Flags & ~conocidas) return hr_de(ERROR_NOT_SUPPORTED);  // superseding is not offered here
  if (!carpeta && e.FsMetadata.FileSize.QuadPart < 0) return E_INVALIDARG;

  std::wstring ruta = base + L"\\" + e.RelativeFileName;
  const std::wstring literal = larga(ruta);
  // An existing name fails, whatever it is, as a create-new does on the volume.
  if (GetFileAttributesW(literal.c_str()) != INVALID_FILE_ATTRIBUTES) return hr_de(ERROR_ALREADY_EXISTS);
  if (carpeta) {
    if (!CreateDirectoryW(literal.c_str(), nullptr)) return hr_de(GetLastError());
  } else {
    // CREATE_NEW also catches a file that appeared after the check above; its error is mapped so
    // that both cases look the same to the caller.
    HANDLE h = CreateFileW(literal.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      return hr_de(error == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : error);
    }
    DWORD error = 0;
    // Extending the file sets its logical size without supplying content; the unwritten bytes read
    // as zeros.
    if (!SetFilePointerEx(h, e.FsMetadata.FileSize, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) error = GetLastError();
    CloseHandle(h);
    if (error != 0) {
      DeleteFileW(literal.c_str());
      return hr_de(error);
    }
  }
  const auto& b = e.FsMetadata.BasicInfo;
  // All four times at zero means that the caller gave none, and the new item keeps its own.
  if (b.CreationTime.QuadPart || b.LastAccessTime.QuadPart || b.LastWriteTime.QuadPart || b.ChangeTime.QuadPart) {
    HANDLE h = CreateFileW(literal.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      // A copy, as the array belongs to the caller and its attributes are needed again at the end.
      // Failing to set the times does not fail the creation.
      FILE_BASIC_INFO tiempos = b;
      tiempos.FileAttributes = 0;  // leave the attributes alone
      SetFileInformationByHandle(h, FileBasicInfo, &tiempos, sizeof tiempos);
      CloseHandle(h);
    }
  }
  // Taken after the times are set: an id read earlier would put the old write time in the record,
  // and the next read would report the file as changed.
  auto id = id_de(ruta);
  Marcador m;
  m.nombre = e.RelativeFileName;
  m.carpeta = carpeta;
  if (e.FileIdentityLength) m.identidad.assign(static_cast<const char*>(e.FileIdentity), e.FileIdentityLength);
  m.en_sincronia = (e.Flags & CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC) != 0;
  // This holds for an empty file as well; traer still succeeds for it, since there are 0 bytes to
  // fetch.
  m.hidratado = false;
  m.tamano = carpeta ? 0 : static_cast<std::uint64_t>(e.FsMetadata.FileSize.QuadPart);
  DWORD error = id ? 0 : GetLastError();
  if (error == 0) {
    CandadoAlmacen candado;
    error = guardar_marcador(*id, m);
  }
  if (error != 0) {
    // Without its record the item would pass for a plain file, so the creation is undone.
    carpeta ? RemoveDirectoryW(literal.c_str()) : DeleteFileW(literal.c_str());
    return hr_de(error);
  }
  // The directory bit cannot be set through SetFileAttributesW, and NORMAL is valid only on its
  // own. Setting the rest last keeps a read-only attribute from hindering the earlier steps or the
  // undo.
  constexpr DWORD propios = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL;
  if (b.FileAttributes & ~propios) SetFileAttributesW(literal.c_str(), b.FileAttributes & ~propios);
  return S_OK;
}

// The result goes through ruta_completa, as do the paths given as text, so that both can be
// compared with the stored roots.
std::optional<std::wstring> ruta_de_handle(HANDLE h) {
  wchar_t b[4096];
  DWORD n = GetFinalPathNameByHandleW(h, b, 4096, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= 4096) return std::nullopt;
  return ruta_completa(std::wstring(b, n));
}

}  // namespace

extern "C" {

// Checks the arguments, then the folder, then the store, and writes the record last, so a refused
// call changes nothing.
HRESULT WINAPI CfRegisterSyncRoot(LPCWSTR SyncRootPath, const CF_SYNC_REGISTRATION* Registration,
                                  const CF_SYNC_POLICIES* Policies, DWORD RegisterFlags) {
  if (!SyncRootPath || !Registration || !Policies) return E_INVALIDARG;
  // A larger StructSize is accepted; only one too small to hold the fields read here is refused.
  if (Registration->StructSize < sizeof(CF_SYNC_REGISTRATION) || Policies->StructSize < sizeof(CF_SYNC_POLICIES))
    return E_INVALIDARG;
  const auto& r = *Registration;
  if (!r.ProviderName || std::wcslen(r.ProviderName) > 255 ||
      (r.ProviderVersion && std::wcslen(r.ProviderVersion) > 255))
    return E_INVALIDARG;
  if (r.SyncRootIdentityLength > MAX_IDENTIDAD_RAIZ || r.FileIdentityLength > MAX_IDENTIDAD_ARCHIVO ||
      (r.SyncRootIdentityLength && !r.SyncRootIdentity) || (r.FileIdentityLength && !r.FileIdentity))
    return E_INVALIDARG;
  // Three flag bits are admitted; the code below acts on CF_REGISTER_FLAG_UPDATE only.
  if (RegisterFlags & ~0x7u) return E_INVALIDARG;

  std::wstring ruta = ruta_completa(SyncRootPath);
  DWORD atributos = GetFileAttributesW(larga(ruta).c_str());
  if (atributos == INVALID_FILE_ATTRIBUTES) return hr_de(GetLastError());
  if (!(atributos & FILE_ATTRIBUTE_DIRECTORY)) return hr_de(ERROR_DIRECTORY);

  // Held until the return, so the overlap check and the save are one step for processes that take
  // this lock.
  CandadoAlmacen candado;
  // The update flag modifies an existing registration and creates none.
  if ((RegisterFlags & CF_REGISTER_FLAG_UPDATE) && !raiz_registrada(ruta)) return hr_de(ERROR_NUBE_FUERA_DE_RAIZ);
  // Sync root trees never overlap.
  for (auto& otra : raices())
    if (!mismo_texto(otra.ruta, ruta) && (dentro_de(otra.ruta, ruta) || dentro_de(ruta, otra.ruta)))
      return hr_de(ERROR_NUBE_PEDIDO_INVALIDO);
  // Built from nothing, so registering the same path again replaces every field, with or without
  // the update flag.
  Raiz nueva;
  nueva.ruta = ruta;
  nueva.proveedor = r.ProviderName;
  // A null version is allowed, but a wstring cannot be built from a null pointer.
  nueva.version = r.ProviderVersion ? r.ProviderVersion : L"";
  nueva.id_proveedor = texto_guid(r.ProviderId);
  nueva.hidratacion = Policies->Hydration.Primary;
  nueva.modificador_hidratacion = Policies->Hydration.Modifier;
  nueva.poblacion = Policies->Population.Primary;
  nueva.modificador_poblacion = Policies->Population.Modifier;
  nueva.en_sincronia = Policies->InSync;
  nueva.enlaces = Policies->HardLink;
  nueva.gestion = Policies->PlaceholderManagement;
  if (r.SyncRootIdentityLength)
    nueva.identidad_raiz.assign(static_cast<const char*>(r.SyncRootIdentity), r.SyncRootIdentityLength);
  if (r.FileIdentityLength)
    nueva.identidad_archivo.assign(static_cast<const char*>(r.FileIdentity), r.FileIdentityLength);
  DWORD error = guardar_raiz(nueva);
  return error ? hr_de(error) : S_OK;
}

// Accepts any path inside a root and gives the file id of the root folder, not of the path itself.
HRESULT WINAPI CfGetSyncRootInfoByPath(LPCWSTR FilePath, DWORD InfoClass, PVOID InfoBuffer, DWORD InfoBufferLength,
                                       DWORD* ReturnedLength) {
  if (ReturnedLength) *ReturnedLength = 0;
  if (!FilePath || !InfoBuffer) return E_INVALIDARG;
  if (InfoClass != CF_SYNC_ROOT_INFO_BASIC) return hr_de(ERROR_NOT_SUPPORTED);  // only the basic class is offered
  if (InfoBufferLength < sizeof(CF_SYNC_ROOT_BASIC_INFO)) return hr_de(ERROR_INSUFFICIENT_BUFFER);
  auto raiz = raiz_que_contiene(ruta_completa(FilePath));
  if (!raiz) return hr_de(ERROR_NUBE_FUERA_DE_RAIZ);
  auto id = id_de(raiz->ruta);
  if (!id) return hr_de(GetLastError());
  static_cast<CF_SYNC_ROOT_BASIC_INFO*>(InfoBuffer)->SyncRootFileId.QuadPart = static_cast<LONGLONG>(id->indice);
  if (ReturnedLength) *ReturnedLength = sizeof(CF_SYNC_ROOT_BASIC_INFO);
  return S_OK;
}

// Turns the tree back into plain items and then drops the registration, all under one lock.
HRESULT WINAPI CfUnregisterSyncRoot(LPCWSTR SyncRootPath) {
  if (!SyncRootPath) return E_INVALIDARG;
  std::wstring ruta = ruta_completa(SyncRootPath);
  CandadoAlmacen candado;
  if (!raiz_registrada(ruta)) return hr_de(ERROR_NUBE_FUERA_DE_RAIZ);
  // A live connection could still be writing files and records in this tree, so the provider has
  // to disconnect first.
  if (raiz_conectada(ruta)) return hr_de(ERROR_NUBE_PEDIDO_INVALIDO);
  // Done before quitar_raiz: if the process ends partway, the root is still registered and the
  // call can be repeated.
  revertir(ruta);
  quitar_raiz(ruta);
  return S_OK;
}

// Ties a registered root to this process. The name mutex ensures one connection per root, the pipe
// takes requests, and the table leads from keys back to the connection.
HRESULT WINAPI CfConnectSyncRoot(LPCWSTR SyncRootPath, const CF_CALLBACK_REGISTRATION* CallbackTable,
                                 LPCVOID CallbackContext, DWORD ConnectFlags, CF_CONNECTION_KEY* ConnectionKey) {
  (void)ConnectFlags;  // paths and process ids are always given
  if (!SyncRootPath || !CallbackTable || !ConnectionKey) return E_INVALIDARG;
  std::wstring ruta = ruta_completa(SyncRootPath);
  auto raiz = raiz_registrada(ruta);
  if (!raiz) return hr_de(ERROR_NUBE_FUERA_DE_RAIZ);

  auto c = std::make_shared<Conexion>();
  for (int i = 0;; ++i) {
    // The marker must be among the first 64 entries, which leaves room for 63 callbacks and bounds
    // the read of a table without one.
    if (i == 64) return E_INVALIDARG;  // no end marker
    if (CallbackTable[i].Type == CF_CALLBACK_TYPE_NONE) break;
    if (!CallbackTable[i].Callback) return E_INVALIDARG;
    c->tabla.push_back(CallbackTable[i]);
  }

  // CreateMutexW also succeeds when the name exists and tells so only through the last error,
  // which is therefore read before any other call. The mutex is never owned; its existence is what
  // counts.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nombre_mutex_conexion(ruta).c_str());
  if (!mutex) return hr_de(GetLastError());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Keeping this handle would make the root look connected after the other process has left.
    CloseHandle(mutex);
    return hr_de(ERROR_NUBE_YA_CONECTADA);
  }
  // The first pipe instance exists before the call returns, so a request
  // made right after connecting finds it.
  HANDLE instancia = crear_instancia(nombre_tuberia(ruta));
  if (instancia == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // Closing the mutex frees the root for another attempt; the error was saved first because
    // CloseHandle could change it.
    CloseHandle(mutex);
    return hr_de(error);
  }

  // The connection is filled in before its server thread starts, because servir and responder read
  // these fields without a lock.
  c->clave = clave_nueva();
  c->raiz = *raiz;
  c->contexto = const_cast<void*>(CallbackContext);
  c->mutex_conexion = mutex;
  c->parar = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // "C:\Nube" gives "C:"; a path without a drive letter gives an empty name.
  c->volumen_dos = ruta.size() >= 2 && ruta[1] == L':' ? ruta.substr(0, 2) : L"";
  // The volume functions need the trailing backslash. The GUID name comes back with one too, which
  // is taken off below.
  std::wstring volumen = c->volumen_dos + L"\\";
  wchar_t guid[64];
  if (GetVolumeNameForVolumeMountPointW(volumen.c_str(), guid, 64)) {
    c->volumen_guid = guid;
    if (!c->volumen_guid.empty() && c->volumen_guid.back() == L'\\') c->volumen_guid.pop_back();
  } else {
    c->volumen_guid = L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}";
  }
  GetVolumeInformationW(volumen.c_str(), nullptr, 0, &c->serie, nullptr, nullptr, nullptr, 0);
  if (auto id = id_de(ruta)) c->id_raiz = static_cast<LONGLONG>(id->indice);

  // servir takes over the pipe instance and closes it or hands it on.
  c->servidor = std::thread(servir, c, instancia);
  {
    std::lock_guard l(g_m);
    g_conexiones[c->clave] = c;
  }
  *ConnectionKey = c->clave;
  return S_OK;
}

// Undoes the connection in order: no new lookups, no new clients, pending requests ended, and only
// then the handles closed.
HRESULT WINAPI CfDisconnectSyncRoot(CF_CONNECTION_KEY ConnectionKey) {
  std::shared_ptr<Conexion> c;
  {
    std::lock_guard l(g_m);
    auto it = g_conexiones.find(ConnectionKey);
    if (it == g_conexiones.end()) return E_INVALIDARG;
    c = it->second;
    // Once the key is out of the table, CfExecute finds no connection, and a second disconnect
    // gets E_INVALIDARG.
    g_conexiones.erase(it);
  }
  SetEvent(c->parar);
  // The server waits on `parar`, so that handle may be closed only after the thread has ended.
  if (c->servidor.joinable()) c->servidor.join();
  std::vector<std::shared_ptr<Operacion>> pendientes;
  {
    std::lock_guard l(c->m);
    // Copied out so that terminar, which takes each request's own lock, runs without c->m.
    for (auto& [clave, op] : c->operaciones) pendientes.push_back(op);
    c->operaciones.clear();
  }
  // Wakes the threads waiting in ejecutar, which then return this status to whoever asked.
  for (auto& op : pendientes) terminar(*op, ESTADO_SIN_PROVEEDOR);
  // From here the root no longer counts as connected. The pipe server has already stopped, so a
  // new connection does not meet the old one's loop.
  CloseHandle(c->mutex_conexion);
  CloseHandle(c->parar);
  return S_OK;
}

namespace {

// For tests of what a program does when a folder changes in the middle of
// its work: when %ProgramData%\tovix-cf\pausa.txt names (in UTF-8) the
// placeholder just made, the call writes pausa.listo beside it and returns
// only once the test removed pausa.txt (at most 60 s), having meanwhile
// done what the program's next step must cope with (on Wine, swapping a
// folder for a link: Wine cannot make one from a Windows program).
void pausa_tras(const wchar_t* nombre) {
  const std::wstring pausa = carpeta_almacen() + L"\\pausa.txt";
  HANDLE f = CreateFileW(pausa.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  char b[1024];
  DWORD leidos = 0;
  const bool ok = ReadFile(f, b, sizeof b, &leidos, nullptr);
  CloseHandle(f);
  if (!ok || ancho(std::string_view(b, leidos)) != nombre) return;
  HANDLE listo =
      CreateFileW((carpeta_almacen() + L"\\pausa.listo").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (listo != INVALID_HANDLE_VALUE) CloseHandle(listo);
  for (int i = 0; i < 600 && GetFileAttributesW(pausa.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
}

}  // namespace

// ---- reparse tags given by tests -------------------------------------------
// Wine cannot give a file a reparse tag, so the process that loads the
// stand-in sees through its directory listings the tags a test gave
// (`tovix-cf etiquetar`): the program's own calls to FindFirstFileExW and
// FindNextFileW are routed through here, which adds the reparse attribute
// and the tag (dwReserved0) to those entries. Nothing else changes.
namespace {

using PrimeroW = HANDLE(WINAPI*)(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD);
using SiguienteW = BOOL(WINAPI*)(HANDLE, LPWIN32_FIND_DATAW);
using CerrarW = BOOL(WINAPI*)(HANDLE);
PrimeroW primero_real = nullptr;
SiguienteW siguiente_real = nullptr;
CerrarW cerrar_real = nullptr;
std::mutex m_busquedas;
std::map<HANDLE, std::wstring> busquedas;  // a search -> the folder it lists

std::wstring carpeta_de_busqueda(LPCWSTR patron) {
  std::wstring p = patron ? patron : L"";
  const auto barra = p.find_last_of(L"\\/");
  return barra == std::wstring::npos ? std::wstring() : p.substr(0, barra);
}

void etiquetar(const std::wstring& carpeta, WIN32_FIND_DATAW& d) {
  if (std::wcscmp(d.cFileName, L".") == 0 || std::wcscmp(d.cFileName, L"..") == 0) return;
  if (auto e = etiqueta_de(ruta_completa(carpeta + L"\\" + d.cFileName))) {
    d.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    d.dwReserved0 = *e;
  }
}

HANDLE WINAPI primero(LPCWSTR nombre, FINDEX_INFO_LEVELS nivel, LPVOID datos, FINDEX_SEARCH_OPS operacion,
                      LPVOID filtro, DWORD flags) {
  HANDLE h = primero_real(nombre, nivel, datos, operacion, filtro, flags);
  if (h == INVALID_HANDLE_VALUE || !hay_etiquetas()) return h;
  const std::wstring carpeta = carpeta_de_busqueda(nombre);
  etiquetar(carpeta, *static_cast<WIN32_FIND_DATAW*>(datos));
  std::lock_guard l(m_busquedas);
  busquedas[h] = carpeta;
  return h;
}

BOOL WINAPI siguiente(HANDLE h, LPWIN32_FIND_DATAW d) {
  if (!siguiente_real(h, d)) return FALSE;
  std::wstring carpeta;
  {
    std::lock_guard l(m_busquedas);
    auto it = busquedas.find(h);
    if (it == busquedas.end()) return TRUE;
    carpeta = it->second;
  }
  etiquetar(carpeta, *d);
  return TRUE;
}

BOOL WINAPI cerrar(HANDLE h) {
  {
    std::lock_guard l(m_busquedas);
    busquedas.erase(h);
  }
  return cerrar_real(h);
}

// Points the module's imports of those three functions at the ones above.
void desviar_busquedas(HMODULE modulo) {
  HMODULE k = GetModuleHandleW(L"kernel32.dll");
  if (!modulo || !k) return;
  primero_real = reinterpret_cast<PrimeroW>(reinterpret_cast<void*>(GetProcAddress(k, "FindFirstFileExW")));
  siguiente_real = reinterpret_cast<SiguienteW>(reinterpret_cast<void*>(GetProcAddress(k, "FindNextFileW")));
  cerrar_real = reinterpret_cast<CerrarW>(reinterpret_cast<void*>(GetProcAddress(k, "FindClose")));
  if (!primero_real || !siguiente_real || !cerrar_real) return;
  auto* base = reinterpret_cast<BYTE*>(modulo);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir.VirtualAddress) return;
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
    if (!imp->OriginalFirstThunk) continue;
    auto* nombres = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
    auto* iat = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    for (; nombres->u1.AddressOfData; ++nombres, ++iat) {
      if (IMAGE_SNAP_BY_ORDINAL(nombres->u1.Ordinal)) continue;
      const char* n = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + nombres->u1.AddressOfData)->Name;
      void* nuevo = std::strcmp(n, "FindFirstFileExW") == 0 ? reinterpret_cast<void*>(&primero)
                    : std::strcmp(n, "FindNextFileW") == 0  ? reinterpret_cast<void*>(&siguiente)
                    : std::strcmp(n, "FindClose") == 0      ? reinterpret_cast<void*>(&cerrar)
                                                            : nullptr;
      if (!nuevo) continue;
      DWORD antes = 0;
      if (!VirtualProtect(&iat->u1.Function, sizeof iat->u1.Function, PAGE_READWRITE, &antes)) continue;
      iat->u1.Function = reinterpret_cast<ULONG_PTR>(nuevo);
      VirtualProtect(&iat->u1.Function, sizeof iat->u1.Function, antes, &antes);
    }
  }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD motivo, LPVOID) {
  if (motivo == DLL_PROCESS_ATTACH) desviar_busquedas(GetModuleHandleW(nullptr));
  return TRUE;
}

HRESULT WINAPI CfCreatePlaceholders(LPCWSTR BaseDirectoryPath, CF_PLACEHOLDER_CREATE_INFO* PlaceholderArray,
                                    DWORD PlaceholderCount, DWORD CreateFlags, PDWORD EntriesProcessed) {
  if (EntriesProcessed) *EntriesProcessed = 0;
  if (!BaseDirectoryPath || (PlaceholderCount && !PlaceholderArray)) return E_INVALIDARG;
  std::wstring base = ruta_completa(BaseDirectoryPath);
  if (!raiz_que_contiene(base)) return hr_de(ERROR_NUBE_FUERA_DE_RAIZ);
  DWORD atributos = GetFileAttributesW(larga(base).c_str());
  if (atributos == INVALID_FILE_ATTRIBUTES) return hr_de(GetLastError());
  if (!(atributos & FILE_ATTRIBUTE_DIRECTORY)) return hr_de(ERROR_DIRECTORY);
  // The platform works on the folder the path opens: a link or junction
  // along it that leads out of every root puts the base out of the root.
  auto real = ruta_real(base);
  if (!real || !raiz_que_contiene(*real)) return hr_de(ERROR_NUBE_FUERA_DE_RAIZ);
  base = *real;
  for (DWORD i = 0; i < PlaceholderCount; ++i) {
    auto& e = PlaceholderArray[i];
    e.Result = crear_marcador(base, e);
    e.CreateUsn = 0;
    if (SUCCEEDED(e.Result) && e.RelativeFileName) pausa_tras(e.RelativeFileName);
    if (EntriesProcessed) *EntriesProcessed = i + 1;
    if (FAILED(e.Result) && (CreateFlags & CF_CREATE_FLAG_STOP_ON_ERROR)) return e.Result;
  }
  return S_OK;
}

// The provider's answer to a callback. The two keys lead to the pending request, the operation
// must suit its type, and an accepted answer also restarts the time limit.
HRESULT WINAPI CfExecute(const CF_OPERATION_INFO* OpInfo, CF_OPERATION_PARAMETERS* OpParams) {
  if (!OpInfo || !OpParams) return E_INVALIDARG;
  // The structure may end before RequestKey, that is at 40 bytes, since that field is not read
  // here.
  if (OpInfo->StructSize < offsetof(CF_OPERATION_INFO, RequestKey)) return E_INVALIDARG;
  auto c = conexion(OpInfo->ConnectionKey);
  if (!c) return hr_de(ERROR_NUBE_SIN_PROVEEDOR);
  std::shared_ptr<Operacion> op;
  {
    // Held for the lookup only: the file writes in transferir would otherwise stall every other
    // request of this connection.
    std::lock_guard l(c->m);
    auto it = c->operaciones.find(OpInfo->TransferKey);
    if (it != c->operaciones.end()) op = it->second;
  }
  if (!op) return hr_de(ERROR_NUBE_PEDIDO_INVALIDO);  // unknown, finished or timed-out request

  HRESULT hr;
  switch (OpInfo->Type) {
    case CF_OPERATION_TYPE_TRANSFER_DATA:
      if (op->tipo != TipoOperacion::Traer) return hr_de(ERROR_NUBE_PEDIDO_INVALIDO);
      // An exact match, not a minimum: passing the size of the whole structure, 48 instead of 40,
      // is refused.
      if (OpParams->ParamSize != TAMANO_PARAMETROS_TRANSFERENCIA) return E_INVALIDARG;
      hr = transferir(*op, *OpParams);
      break;
    case CF_OPERATION_TYPE_ACK_RENAME:
    case CF_OPERATION_TYPE_ACK_DELETE: {
      auto esperado = OpInfo->Type == CF_OPERATION_TYPE_ACK_RENAME ? TipoOperacion::Renombrar : TipoOperacion::Borrar;
      if (op->tipo != esperado) return hr_de(ERROR_NUBE_PEDIDO_INVALIDO);
      if (OpParams->ParamSize != TAMANO_PARAMETROS_ACUSE) return E_INVALIDARG;
      // Serves deletions as well, since AckDelete has the same layout. The status is passed on
      // unchanged, so a negative one is the provider's refusal.
      terminar(*op, OpParams->AckRename.CompletionStatus);
      hr = S_OK;
      break;
    }
    default:
      return hr_de(ERROR_NOT_SUPPORTED);
  }
  // Only accepted answers count; a provider that keeps sending invalid ranges still runs out of
  // time.
  if (SUCCEEDED(hr)) renovar_plazo(*op);
  return hr;
}

// Keeps a slow fetch alive without sending data: a valid report restarts the limit, and its
// numbers end up in the text traer returns.
HRESULT WINAPI CfReportProviderProgress(CF_CONNECTION_KEY ConnectionKey, CF_TRANSFER_KEY TransferKey,
                                        LARGE_INTEGER ProviderProgressTotal, LARGE_INTEGER ProviderProgressCompleted) {
  auto op = pendiente(ConnectionKey, TransferKey);
  if (!op || op->tipo != TipoOperacion::Traer) return hr_de(ERROR_NUBE_PEDIDO_INVALIDO);
  if (ProviderProgressTotal.QuadPart < 0 || ProviderProgressCompleted.QuadPart < 0 ||
      ProviderProgressCompleted.QuadPart > ProviderProgressTotal.QuadPart)
    return E_INVALIDARG;
  {
    // The block releases op->m before renovar_plazo, which locks the same mutex.
    std::lock_guard l(op->m);
    if (op->terminada) return hr_de(ERROR_NUBE_PEDIDO_INVALIDO);
    ++op->informes;
    op->informe_total = ProviderProgressTotal.QuadPart;
    op->informe_hecho = ProviderProgressCompleted.QuadPart;
  }
  renovar_plazo(*op);
  return S_OK;
}

// Turns an existing item into a placeholder around the content it already has, optionally dropping
// that content.
HRESULT WINAPI CfConvertToPlaceholder(HANDLE FileHandle, LPCVOID FileIdentity, DWORD FileIdentityLength,
                                      DWORD ConvertFlags, USN* ConvertUsn, LPOVERLAPPED Overlapped) {
  (void)Overlapped;  // always done synchronously
  if (!FileHandle || FileHandle == INVALID_HANDLE_VALUE) return E_HANDLE;
  if (FileIdentityLength > MAX_IDENTIDAD_ARCHIVO || (FileIdentityLength && !FileIdentity)) return E_INVALIDARG;
  auto ruta = ruta_de_handle(FileHandle);
  if (!ruta) return hr_de(GetLastError());
  if (!raiz_que_contiene(*ruta)) return hr_de(ERROR_NUBE_FUERA_DE_RAIZ);
  auto id = id_de(*ruta);
  if (!id) return hr_de(GetLastError());
  Marcador m;
  m.nombre = nombre_de(*ruta);
  m.carpeta = id->carpeta;
  if (FileIdentityLength) m.identidad.assign(static_cast<const char*>(FileIdentity), FileIdentityLength);
  m.en_sincronia = (ConvertFlags & CF_CONVERT_FLAG_MARK_IN_SYNC) != 0;
  // The bytes on disk are the item's real ones, so it starts out complete unless dehydrated below.
  m.hidratado = true;
  m.tamano = m.carpeta ? 0 : id->tamano;
  if ((ConvertFlags & CF_CONVERT_FLAG_DEHYDRATE) && !m.carpeta) {
    // Drop the content but keep the logical size.
    HANDLE h = CreateFileW(larga(*ruta).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return hr_de(GetLastError());
    // Cut to nothing and then extended again: for 5000 bytes the file goes to 0 and back to 5000,
    // now all zeros. The second handle means that the caller's own need not allow writing.
    LARGE_INTEGER cero{}, tamano{};
    tamano.QuadPart = static_cast<LONGLONG>(m.tamano);
    bool ok = SetFilePointerEx(h, cero, nullptr, FILE_BEGIN) && SetEndOfFile(h) &&
              SetFilePointerEx(h, tamano, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    DWORD error = ok ? 0 : GetLastError();
    CloseHandle(h);
    if (error) return hr_de(error);
    m.hidratado = false;
    // Cutting the file changed its write time, so the id is read again before it is stamped into
    // the record.
    id = id_de(*ruta);
    if (!id) return hr_de(GetLastError());
  }
  CandadoAlmacen candado;
  // Replaces any record the item already had, which also puts its pin state back to 0.
  DWORD error = guardar_marcador(*id, m);
  if (error) return hr_de(error);
  if (ConvertUsn) *ConvertUsn = 0;
  return S_OK;
}

// Changes only the in-sync mark of an existing record, under the store lock from load to save.
HRESULT WINAPI CfSetInSyncState(HANDLE FileHandle, DWORD InSyncState, DWORD InSyncFlags, USN* InSyncUsn) {
  (void)InSyncFlags;
  (void)InSyncUsn;
  if (!FileHandle || FileHandle == INVALID_HANDLE_VALUE) return E_HANDLE;
  if (InSyncState != CF_IN_SYNC_STATE_NOT_IN_SYNC && InSyncState != CF_IN_SYNC_STATE_IN_SYNC) return E_INVALIDARG;
  auto ruta = ruta_de_handle(FileHandle);
  if (!ruta) return hr_de(GetLastError());
  auto raiz = raiz_que_contiene(*ruta);
  if (!raiz) return hr_de(ERROR_NUBE_FUERA_DE_RAIZ);
  if (mismo_texto(raiz->ruta, *ruta)) return S_OK;  // the root's own state is not kept
  auto id = id_de(*ruta);
  if (!id) return hr_de(GetLastError());
  CandadoAlmacen candado;
  auto m = leer_marcador(*id, nombre_de(*ruta));
  if (!m) return hr_de(ERROR_NUBE_NO_ES_MARCADOR);
  m->en_sincronia = InSyncState == CF_IN_SYNC_STATE_IN_SYNC;
  // Saving also stamps the current write time and size, so a mark of in sync refers to the bytes
  // present now; a later write clears it again.
  DWORD error = guardar_marcador(*id, *m);
  return error ? hr_de(error) : S_OK;
}

// Explorer's "Always keep on this device" and "Free up space" set these; the
// provider then hydrates or dehydrates. The state is kept in the record.
HRESULT WINAPI CfSetPinState(HANDLE FileHandle, DWORD PinState, DWORD PinFlags, LPOVERLAPPED Overlapped) {
  (void)Overlapped;  // always done synchronously
  if (!FileHandle || FileHandle == INVALID_HANDLE_VALUE) return E_HANDLE;
  if (PinState > CF_PIN_STATE_INHERIT) return E_INVALIDARG;
  auto ruta = ruta_de_handle(FileHandle);
  if (!ruta) return hr_de(GetLastError());
  if (!raiz_que_contiene(*ruta)) return hr_de(ERROR_NUBE_FUERA_DE_RAIZ);
  // The "only below" flag implies recursion; otherwise fijar would skip the item and then stop.
  const bool solo_debajo = (PinFlags & CF_SET_PIN_FLAG_RECURSE_ONLY) != 0;
  const bool recursivo = solo_debajo || (PinFlags & CF_SET_PIN_FLAG_RECURSE) != 0;
  // Held for the whole walk, so other users of the store wait until a large tree is done.
  CandadoAlmacen candado;
  DWORD error = fijar(*ruta, PinState, recursivo, solo_debajo);
  return error ? hr_de(error) : S_OK;
}

// Brings the range's content down through the provider connected in this
// process (the stand-in reaches no other process's provider this way), as
// a read by tovix-cf would.
HRESULT WINAPI CfHydratePlaceholder(HANDLE FileHandle, LARGE_INTEGER StartingOffset, LARGE_INTEGER Length,
                                    DWORD HydrateFlags, LPOVERLAPPED Overlapped) {
  (void)Overlapped;
  if (!FileHandle || FileHandle == INVALID_HANDLE_VALUE) return E_HANDLE;
  if (HydrateFlags != 0) return E_INVALIDARG;
  auto ruta = ruta_de_handle(FileHandle);
  if (!ruta) return hr_de(GetLastError());
  auto raiz = raiz_que_contiene(*ruta);
  if (!raiz) return hr_de(ERROR_NUBE_FUERA_DE_RAIZ);
  if (!marcador_de(*ruta)) return hr_de(ERROR_NUBE_NO_ES_MARCADOR);
  std::shared_ptr<Conexion> c;
  {
    // No key is passed in, so the connection is found by its root path. The lock ends with this
    // block: the provider's CfExecute needs g_m while traer waits for it.
    std::lock_guard l(g_m);
    for (auto& [clave, x] : g_conexiones)
      if (mismo_texto(x->raiz.ruta, raiz->ruta)) c = x;
  }
  if (!c) return hr_de(ERROR_NUBE_SIN_PROVEEDOR);
  std::wstring informe;
  // Any negative length is taken as the whole file, in which case traer also resets the offset to
  // 0.
  const LONGLONG largo = Length.QuadPart < 0 ? -1 : Length.QuadPart;
  // The 60 seconds run from the last valid answer, so a long transfer may take more in total.
  NTSTATUS r = traer(*c, *ruta, GetCurrentProcessId(), 60000, StartingOffset.QuadPart, largo, informe);
  // HRESULT_FROM_NT adds the NT facility bit: 0xC000CF1F becomes 0xD000CF1F.
  return r == ESTADO_EXITO ? S_OK : HRESULT_FROM_NT(r);
}

// Drops the whole content of a file placeholder that is in sync, keeping
// its logical size; a file with changes not in sync keeps it. The caller's
// handle must allow writing (the platform asks for an exclusive one, so no
// reader sees the bytes go): the content is cut through it.
HRESULT WINAPI CfDehydratePlaceholder(HANDLE FileHandle, LARGE_INTEGER StartingOffset, LARGE_INTEGER Length,
                                      DWORD DehydrateFlags, LPOVERLAPPED Overlapped) {
  (void)DehydrateFlags;
  (void)Overlapped;
  if (!FileHandle || FileHandle == INVALID_HANDLE_VALUE) return E_HANDLE;
  auto ruta = ruta_de_handle(FileHandle);
  if (!ruta) return hr_de(GetLastError());
  if (!raiz_que_contiene(*ruta)) return hr_de(ERROR_NUBE_FUERA_DE_RAIZ);
  auto id = id_de(*ruta);
  if (!id) return hr_de(GetLastError());
  // Taken before the record is read, so that the in-sync check and the save refer to the same
  // state.
  CandadoAlmacen candado;
  auto m = leer_marcador(*id, nombre_de(*ruta));
  if (!m) return hr_de(ERROR_NUBE_NO_ES_MARCADOR);
  if (m->carpeta) return E_INVALIDARG;
  // Only the whole file is offered.
  if (StartingOffset.QuadPart != 0 || (Length.QuadPart != -1 && Length.QuadPart != static_cast<LONGLONG>(m->tamano)))
    return E_INVALIDARG;
  // leer_marcador has already compared write time and size, so a file edited since the last save
  // is refused here and keeps its only copy of the changes.
  if (!m->en_sincronia) return hr_de(ERROR_NUBE_NO_EN_SINCRONIA);
  LARGE_INTEGER cero{}, tamano{};
  tamano.QuadPart = static_cast<LONGLONG>(m->tamano);
  // Cutting to 0 discards the bytes, and extending restores the logical size. This also leaves the
  // caller's file pointer at the end of the file.
  bool ok = SetFilePointerEx(FileHandle, cero, nullptr, FILE_BEGIN) && SetEndOfFile(FileHandle) &&
            SetFilePointerEx(FileHandle, tamano, nullptr, FILE_BEGIN) && SetEndOfFile(FileHandle);
  if (!ok) return hr_de(GetLastError());
  m->hidratado = false;
  m->presentes.clear();
  // Without a fresh id the record would keep the old write time, and the next read would report
  // the emptied file as not in sync.
  id = id_de(*ruta);
  if (!id) return hr_de(GetLastError());
  DWORD error = guardar_marcador(*id, *m);
  return error ? hr_de(error) : S_OK;
}

// Only reads: basic or standard information of a placeholder, as much as
// fits, with ERROR_MORE_DATA when the identity does not.
HRESULT WINAPI CfGetPlaceholderInfo(HANDLE FileHandle, DWORD InfoClass, PVOID InfoBuffer, DWORD InfoBufferLength,
                                    PDWORD ReturnedLength) {
  if (ReturnedLength) *ReturnedLength = 0;
  if (!FileHandle || FileHandle == INVALID_HANDLE_VALUE) return E_HANDLE;
  if (InfoClass != CF_PLACEHOLDER_INFO_BASIC && InfoClass != CF_PLACEHOLDER_INFO_STANDARD) return E_INVALIDARG;
  if (!InfoBuffer && InfoBufferLength) return E_INVALIDARG;
  auto ruta = ruta_de_handle(FileHandle);
  if (!ruta) return hr_de(GetLastError());
  auto raiz = raiz_que_contiene(*ruta);
  if (!raiz) return hr_de(ERROR_NUBE_NO_ES_MARCADOR);
  auto id = id_de(*ruta);
  if (!id) return hr_de(GetLastError());
  auto m = leer_marcador(*id, nombre_de(*ruta));
  if (!m) return hr_de(ERROR_NUBE_NO_ES_MARCADOR);
  // Stays 0 if the root folder cannot be read; the rest of the information is still given.
  LONGLONG id_raiz = 0;
  if (auto r = id_de(raiz->ruta)) id_raiz = static_cast<LONGLONG>(r->indice);

  std::string datos;
  // Copies the head only up to where the identity starts, 28 or 60 bytes, leaving out the one-byte
  // array and the padding so that the real identity can follow directly.
  auto poner = [&datos](const auto& cabeza, std::size_t inicio_identidad) {
    datos.assign(reinterpret_cast<const char*>(&cabeza), inicio_identidad);
  };
  const DWORD sincronia = m->en_sincronia ? CF_IN_SYNC_STATE_IN_SYNC : CF_IN_SYNC_STATE_NOT_IN_SYNC;
  if (InfoClass == CF_PLACEHOLDER_INFO_BASIC) {
    CF_PLACEHOLDER_BASIC_INFO b{};
    b.PinState = m->fijado;
    b.InSyncState = sincronia;
    b.FileId.QuadPart = static_cast<LONGLONG>(id->indice);
    b.SyncRootFileId.QuadPart = id_raiz;
    b.FileIdentityLength = static_cast<ULONG>(m->identidad.size());
    poner(b, offsetof(CF_PLACEHOLDER_BASIC_INFO, FileIdentity));
  } else {
    CF_PLACEHOLDER_STANDARD_INFO e{};
    // A file without its content has none of its bytes on disk.
    e.OnDiskDataSize.QuadPart = m->carpeta || !m->hidratado ? 0 : static_cast<LONGLONG>(id->tamano);
    // What is on disk counts as either validated or modified, never both: 5000 hydrated bytes
    // appear here while in sync and in the next field otherwise.
    e.ValidatedDataSize.QuadPart = m->en_sincronia ? e.OnDiskDataSize.QuadPart : 0;
    e.ModifiedDataSize.QuadPart = m->en_sincronia ? 0 : e.OnDiskDataSize.QuadPart;
    e.PinState = m->fijado;
    e.InSyncState = sincronia;
    e.FileId.QuadPart = static_cast<LONGLONG>(id->indice);
    e.SyncRootFileId.QuadPart = id_raiz;
    e.FileIdentityLength = static_cast<ULONG>(m->identidad.size());
    poner(e, offsetof(CF_PLACEHOLDER_STANDARD_INFO, FileIdentity));
  }
  datos += m->identidad;
  // With a basic head of 28 bytes and an identity of 36, a 40-byte buffer receives the head and 12
  // identity bytes, with ERROR_MORE_DATA. A null buffer of length 0 gets the same error and
  // nothing copied.
  const DWORD n = static_cast<DWORD>(std::min<std::size_t>(datos.size(), InfoBufferLength));
  if (n) std::memcpy(InfoBuffer, datos.data(), n);
  // Counts the bytes copied, not those needed; FileIdentityLength in the head tells a caller how
  // much room to offer next time.
  if (ReturnedLength) *ReturnedLength = n;
  return n < datos.size() ? hr_de(ERROR_MORE_DATA) : S_OK;
}

}  // extern "C"
