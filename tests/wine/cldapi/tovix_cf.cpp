// tovix-cf.exe: does to the stand-in platform's placeholders what Explorer
// and applications do on Windows: reading a placeholder makes the connected
// process hydrate it, and renames, moves and deletions of placeholders are
// announced to it and go ahead only when it agrees. See README.md beside
// this file for the commands. Built for the tests only; never shipped.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "almacen.h"
#include "cf_tipos.h"
#include "rutas.h"
#include "tuberia.h"

using namespace tovix::cfs;

namespace {

// Each command returns one of these codes and wmain passes it on unchanged as the process exit
// code. borrar_item also compares its recursive results with SALIDA_HECHO to decide whether to go
// on.
constexpr int SALIDA_HECHO = 0;
constexpr int SALIDA_RECHAZADO = 1;    // refused by the provider, or the fetch failed
constexpr int SALIDA_USO = 2;          // bad usage or a local failure
constexpr int SALIDA_SIN_PROCESO = 3;  // a fetch was needed and no process is connected

struct Opciones {
  // Milliseconds, while -t takes seconds. The value travels in each request and also sets how long
  // preguntar waits.
  DWORD limite_ms = 60000;
  // Sent as the second field of each request; -p replaces it, so a command can be issued in the
  // name of another process.
  DWORD pid = GetCurrentProcessId();
  std::wstring salida;
  // Offset and length, not offset and end: "-r 100+50" gives {100, 50}, the bytes 100 to 149.
  // Absent means the whole file.
  std::optional<std::pair<LONGLONG, LONGLONG>> rango;  // -r desde+largo
  bool progreso = false;                               // -v
  // The command itself is argumentos[0], so the size checks in the commands count it: "leer
  // <ruta>" has size 2.
  std::vector<std::wstring> argumentos;
};

void escribir(DWORD canal, std::string_view texto) {
  std::string linea(texto);
  linea += '\n';
  DWORD n = 0;
  WriteFile(GetStdHandle(canal), linea.data(), static_cast<DWORD>(linea.size()), &n, nullptr);
}
void decir(std::string_view texto) { escribir(STD_OUTPUT_HANDLE, texto); }
// For messages only: a single unpaired surrogate turns the whole text into "?", so the result must
// not be used as a path.
std::string u8(std::wstring_view w) { return estrecho(w).value_or("?"); }

// Writes to stderr and hands back the code, so that callers can report and return in one
// statement. Calls that pass 0 and ignore the result use it as a mere warning.
int fallar(std::string_view texto, int codigo = SALIDA_USO) {
  escribir(STD_ERROR_HANDLE, std::string("tovix-cf: ") + std::string(texto));
  return codigo;
}

std::string texto_error(DWORD error) {
  wchar_t* b = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer it allocated, hence the cast of &b and the
  // LocalFree below. IGNORE_INSERTS is needed because no arguments are supplied for the %1 marks
  // some system messages contain.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 error, 0, reinterpret_cast<wchar_t*>(&b), 0, nullptr);
  std::string s = hresult_texto(HRESULT_FROM_WIN32(error));
  // b stays null when the system has no text for the code; the result is then just the hexadecimal
  // value.
  if (b) {
    // System messages end in a line break, which would split the one-line output, so the copy is
    // trimmed.
    std::wstring w(b);
    LocalFree(b);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.pop_back();
    s += " " + u8(w);
  }
  return s;
}

// Callers treat the four cases differently: Rechazado stops with its NTSTATUS, Fallo stops because
// the answer is unknown, and SinProceso stops a read but lets a rename or deletion go ahead.
enum class Respuesta { Aceptado, Rechazado, SinProceso, Fallo };

// Asks the process connected to the root; `estado` gets its NTSTATUS and
// `detalle` what follows it in the answer.
Respuesta preguntar(const Raiz& raiz, const Opciones& o, const std::vector<std::wstring>& pedido, NTSTATUS& estado,
                    std::wstring* detalle = nullptr) {
  DWORD error = 0;
  // Waits 15 seconds longer than the limit sent in the request, so that an answer given right at
  // that limit still arrives here.
  auto r = consultar(nombre_tuberia(raiz.ruta), unir(pedido), o.limite_ms + 15000, error);
  if (!r) {
    // No pipe of that name exists, which is taken to mean that nobody is connected to the root.
    // Other errors count as a failed conversation.
    if (error == ERROR_FILE_NOT_FOUND) return Respuesta::SinProceso;
    fallar("sin respuesta del proceso conectado: " + texto_error(error));
    return Respuesta::Fallo;
  }
  auto campos = partir(*r);
  // The first field is the status in hexadecimal. It is parsed as unsigned and then cast, so
  // "C0000022" becomes a negative NTSTATUS.
  estado = static_cast<NTSTATUS>(std::wcstoul(campos[0].c_str(), nullptr, 16));
  if (detalle && campos.size() > 1) *detalle = campos[1];
  // An NTSTATUS is negative when its top bit is set, so warnings (0x8...) count as refusals along
  // with errors (0xC...).
  return estado < 0 ? Respuesta::Rechazado : Respuesta::Aceptado;
}

// Builds the fields in a fixed order: command, pid, limit in milliseconds, then the paths. leer
// appends its range after these, so a new common field would shift what follows it.
std::vector<std::wstring> pedido(const wchar_t* orden, const Opciones& o, std::initializer_list<std::wstring> rutas) {
  std::vector<std::wstring> p{orden, std::to_wstring(o.pid), std::to_wstring(o.limite_ms)};
  // Literal forms, so that the provider's side reaches the same items.
  for (const auto& r : rutas) p.push_back(larga(r));
  return p;
}

// SHA-256 of one stream through CNG. A failed set-up leaves the handles null: agregar then does
// nothing and final gives "?", so a read still completes without a digest. final ends the hash, so
// call it once, after the last agregar.
class Sha256 {
 public:
  Sha256() {
    if (BCryptOpenAlgorithmProvider(&alg_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) alg_ = nullptr;
    if (alg_ && BCryptCreateHash(alg_, &hash_, nullptr, 0, nullptr, 0, 0) < 0) hash_ = nullptr;
  }
  ~Sha256() {
    // The hash goes before the provider it was created from.
    if (hash_) BCryptDestroyHash(hash_);
    if (alg_) BCryptCloseAlgorithmProvider(alg_, 0);
  }
  void agregar(const char* datos, DWORD n) {
    if (hash_) BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(datos)), n, 0);
  }
  std::string final() {
    unsigned char r[32] = {};
    if (!hash_ || BCryptFinishHash(hash_, r, sizeof r, 0) < 0) return "?";
    return hex(std::string_view(reinterpret_cast<const char*>(r), sizeof r));
  }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

// Asks the connected process for missing content first, and only opens and reads the file once
// that request is accepted. Prints the byte count and digest of what was really read.
int leer(const Opciones& o) {
  if (o.argumentos.size() != 2) return fallar("uso: leer <ruta> [-r <desde>+<largo>] [-o <archivo>] [-v]");
  std::wstring ruta = ruta_completa(o.argumentos[1]);
  DWORD atributos = GetFileAttributesW(larga(ruta).c_str());
  if (atributos == INVALID_FILE_ATTRIBUTES) return fallar("no existe: " + u8(ruta));
  if (atributos & FILE_ATTRIBUTE_DIRECTORY) return fallar("es una carpeta: " + u8(ruta));

  auto marcador = marcador_de(ruta);
  auto raiz = raiz_que_contiene(ruta);
  LONGLONG desde = 0, largo = -1;  // -1: to the end
  if (o.rango) {
    desde = o.rango->first;
    largo = o.rango->second;
    // -1 marks a file without a placeholder record, whose size is not checked here. Otherwise the
    // length is compared with what remains after the offset, which avoids overflow in desde +
    // largo: with size 100, "60+50" fails because 50 > 40.
    const LONGLONG tamano = marcador ? static_cast<LONGLONG>(marcador->tamano) : -1;
    if (desde < 0 || largo < 0 || (tamano >= 0 && (desde > tamano || largo > tamano - desde)))
      return fallar("rango fuera del archivo");
  }
  // No request is made for a plain file, one outside every root, a hydrated or empty placeholder,
  // or a range that is already present. Such reads work with no process connected.
  const bool pedir = marcador && raiz && !marcador->hidratado && marcador->tamano > 0 &&
                     !(o.rango && cubre(marcador->presentes, static_cast<std::uint64_t>(desde),
                                        static_cast<std::uint64_t>(desde + largo)));
  std::wstring detalle;
  if (pedir) {
    NTSTATUS estado = 0;
    auto p = pedido(L"leer", o, {ruta});
    // Two extra fields limit the request to the range; without them it is for the whole file.
    if (o.rango) {
      p.push_back(std::to_wstring(desde));
      p.push_back(std::to_wstring(largo));
    }
    switch (preguntar(*raiz, o, p, estado, &detalle)) {
      case Respuesta::Aceptado:
        break;
      case Respuesta::Rechazado:
        decir("falla " + hresult_texto(static_cast<DWORD>(estado)));
        return SALIDA_RECHAZADO;
      case Respuesta::SinProceso:
        decir("sin proceso conectado");
        return SALIDA_SIN_PROCESO;
      case Respuesta::Fallo:
        return SALIDA_USO;
    }
  }

  // Shares reading, writing and deletion, so this handle does not stop other processes from
  // changing, renaming or deleting the file meanwhile.
  HANDLE h = CreateFileW(larga(ruta).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fallar("no se pudo abrir: " + texto_error(GetLastError()));
  HANDLE copia = INVALID_HANDLE_VALUE;
  if (!o.salida.empty()) {
    copia = CreateFileW(o.salida.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (copia == INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return fallar("no se pudo crear " + u8(o.salida) + ": " + texto_error(GetLastError()));
    }
  }
  if (desde > 0) {
    LARGE_INTEGER posicion;
    posicion.QuadPart = desde;
    SetFilePointerEx(h, posicion, nullptr, FILE_BEGIN);
  }
  Sha256 sha;
  unsigned long long total = 0;
  std::vector<char> b(1 << 20);
  DWORD n = 0;
  bool ok = true;
  // Size of the next read: a full buffer when reading to the end, otherwise no more than is left
  // of the range. A length of 1500000 gives 1048576, then 451424, then 0, which ends the loop.
  auto cuanto = [&]() -> DWORD {
    if (largo < 0) return static_cast<DWORD>(b.size());
    return static_cast<DWORD>(std::min<unsigned long long>(b.size(), static_cast<unsigned long long>(largo) - total));
  };
  // Ends when the range is complete, when a read fails (ok becomes false) or at the end of the
  // file (success with n == 0).
  while (cuanto() > 0 && (ok = ReadFile(h, b.data(), cuanto(), &n, nullptr) != FALSE) && n > 0) {
    sha.agregar(b.data(), n);
    total += n;
    DWORD escrito = 0;
    if (copia != INVALID_HANDLE_VALUE && (!WriteFile(copia, b.data(), n, &escrito, nullptr) || escrito != n)) {
      ok = false;
      break;
    }
  }
  // Taken before the CloseHandle calls, which may replace the last error.
  DWORD error = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (copia != INVALID_HANDLE_VALUE) CloseHandle(copia);
  if (!ok) return fallar("no se pudo leer: " + texto_error(error));
  decir(std::to_string(total) + " " + sha.final());
  // "sin pedido" tells that the content was already there and nobody was asked.
  if (o.progreso) decir("progreso: " + (detalle.empty() ? std::string("sin pedido") : u8(detalle)));
  return SALIDA_HECHO;
}

// Items that leave the sync root stop being placeholders.
void olvidar_debajo(const std::wstring& carpeta) {
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW((larga(carpeta) + L"\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring nombre = d.cFileName;
    if (nombre == L"." || nombre == L"..") continue;
    std::wstring ruta = carpeta + L"\\" + nombre;
    // Links and junctions are not entered, since what lies behind them did not move with this
    // folder.
    if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      olvidar_debajo(ruta);
    // Records are looked up by file identity together with the name. The folder's own record is
    // left to the caller, which also holds the CandadoAlmacen.
    if (auto id = id_de(ruta); id && leer_marcador(*id, nombre)) borrar_marcador(*id);
  } while (FindNextFileW(h, &d));
  FindClose(h);
}

// The order matters: check for collisions, ask the provider, move, and only then update the
// record, so a refusal or failed move leaves the store as it was. A change of case alone ("A.txt"
// to "a.txt") is not a collision, because both names are the same item.
int renombrar(const Opciones& o) {
  if (o.argumentos.size() != 3) return fallar("uso: renombrar|mover <ruta> <nueva ruta>");
  std::wstring origen = ruta_completa(o.argumentos[1]);
  std::wstring destino = ruta_completa(o.argumentos[2]);
  if (GetFileAttributesW(larga(origen).c_str()) == INVALID_FILE_ATTRIBUTES) return fallar("no existe: " + u8(origen));
  // As Explorer, settle a name collision before anyone is asked.
  if (!mismo_texto(origen, destino) && GetFileAttributesW(larga(destino).c_str()) != INVALID_FILE_ATTRIBUTES)
    return fallar("ya existe: " + u8(destino));

  // Read before the move, because afterwards the old path no longer leads to the item and its
  // record could not be found.
  auto id = id_de(origen);
  auto marcador = id ? leer_marcador(*id, nombre_de(origen)) : std::nullopt;
  auto raiz = raiz_que_contiene(origen);
  // Only the root that holds the origin is asked. An item without a record, such as a plain file
  // moved into a root, is moved unannounced.
  if (marcador && raiz) {
    NTSTATUS estado = 0;
    switch (preguntar(*raiz, o, pedido(L"renombrar", o, {origen, destino}), estado)) {
      case Respuesta::Aceptado:
        break;
      case Respuesta::Rechazado:
        decir("rechazado " + hresult_texto(static_cast<DWORD>(estado)));
        return SALIDA_RECHAZADO;
      case Respuesta::SinProceso:
        fallar("sin proceso conectado: sigue sin avisar", 0);
        break;
      case Respuesta::Fallo:
        return SALIDA_USO;
    }
  }
  // COPY_ALLOWED lets a file go to another volume as a copy plus a deletion. The result then has a
  // new identity, which is why the identities are compared below.
  if (!MoveFileExW(larga(origen).c_str(), larga(destino).c_str(), MOVEFILE_COPY_ALLOWED))
    return fallar("no se pudo mover: " + texto_error(GetLastError()));
  if (marcador) {
    // Taken only now, so that the store is not locked while the provider is answering.
    CandadoAlmacen candado;
    auto nuevo = id_de(destino);
    if (nuevo && raiz_que_contiene(destino)) {
      marcador->nombre = nombre_de(destino);
      // A move within the volume keeps the identity, and saving just replaces the record with its
      // new name. With a new identity the old record has to be removed, or it would describe an
      // item that is gone.
      if (nuevo->indice != id->indice || nuevo->volumen != id->volumen) borrar_marcador(*id);
      guardar_marcador(*nuevo, *marcador);
    } else {
      borrar_marcador(*id);
      if (marcador->carpeta) olvidar_debajo(destino);
    }
  }
  decir("aceptado");
  return SALIDA_HECHO;
}

// Deletes like a recursive delete on Windows: the content first, each
// placeholder announced on its own, the folder last. A link or junction is
// removed itself: what it points to is never entered.
int borrar_item(const std::wstring& ruta, const Opciones& o) {
  // The first failure ends the whole recursion with its code; items deleted before that point stay
  // deleted.
  DWORD atributos = GetFileAttributesW(larga(ruta).c_str());
  if (atributos == INVALID_FILE_ATTRIBUTES) return fallar("no existe: " + u8(ruta));
  bool carpeta = (atributos & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (carpeta && !(atributos & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // The names are collected and the search closed before anything is deleted, so deletions do
    // not disturb the listing and no search handle keeps the folder open.
    std::vector<std::wstring> hijos;
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW((larga(ruta) + L"\\*").c_str(), &d);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::wstring nombre = d.cFileName;
        if (nombre != L"." && nombre != L"..") hijos.push_back(ruta + L"\\" + nombre);
      } while (FindNextFileW(h, &d));
      FindClose(h);
    }
    for (auto& hijo : hijos)
      if (int r = borrar_item(hijo, o); r != SALIDA_HECHO) return r;
  }
  // Identity and record are fetched while the item still exists; the record is dropped only after
  // the deletion succeeds.
  auto id = id_de(ruta);
  auto marcador = id ? leer_marcador(*id, nombre_de(ruta)) : std::nullopt;
  auto raiz = raiz_que_contiene(ruta);
  if (marcador && raiz) {
    NTSTATUS estado = 0;
    switch (preguntar(*raiz, o, pedido(L"borrar", o, {ruta}), estado)) {
      case Respuesta::Aceptado:
        break;
      case Respuesta::Rechazado:
        decir("rechazado " + hresult_texto(static_cast<DWORD>(estado)));
        // The refused item may lie deep inside the folder given on the command line, so its path
        // is reported as well.
        fallar("no se borró " + u8(ruta), 0);
        return SALIDA_RECHAZADO;
      case Respuesta::SinProceso:
        fallar("sin proceso conectado: sigue sin avisar", 0);
        break;
      case Respuesta::Fallo:
        return SALIDA_USO;
    }
  }
  // RemoveDirectoryW also serves for a link or junction to a folder: it removes the link and
  // leaves the target alone.
  BOOL ok = carpeta ? RemoveDirectoryW(larga(ruta).c_str()) : DeleteFileW(larga(ruta).c_str());
  if (!ok) return fallar("no se pudo borrar " + u8(ruta) + ": " + texto_error(GetLastError()));
  if (marcador) {
    CandadoAlmacen candado;
    borrar_marcador(*id);
  }
  return SALIDA_HECHO;
}

int borrar(const Opciones& o) {
  if (o.argumentos.size() != 2) return fallar("uso: borrar <ruta>");
  int r = borrar_item(ruta_completa(o.argumentos[1]), o);
  // Printed here and not in borrar_item, so a whole tree yields a single "aceptado".
  if (r == SALIDA_HECHO) decir("aceptado");
  return r;
}

// The identity as text when it is printable UTF-8, so that tests can compare
// it with the service id directly.
std::string identidad_legible(const std::string& bytes) {
  // Handled first because MultiByteToWideChar fails on a length of 0, which would make an empty
  // identity look binary.
  if (bytes.empty()) return "";
  // With no output buffer the call only counts; MB_ERR_INVALID_CHARS makes it return 0 for
  // malformed UTF-8.
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0) == 0)
    return "(binaria)";
  // A control character such as a line break would spoil the line-by-line output. The bytes are
  // read as unsigned so that those from 0x80 up, part of longer UTF-8 sequences, are not below
  // 0x20.
  for (unsigned char c : bytes)
    if (c < 0x20 || c == 0x7F) return "(binaria)";
  return bytes;
}

// Only queries, so no process needs to be connected. A path outside every root is still described,
// with "ninguna" as its root.
int info(const Opciones& o) {
  if (o.argumentos.size() != 2) return fallar("uso: info <ruta>");
  std::wstring ruta = ruta_completa(o.argumentos[1]);
  auto id = id_de(ruta);
  if (!id) return fallar("no existe: " + u8(ruta));
  auto raiz = raiz_que_contiene(ruta);
  auto m = leer_marcador(*id, nombre_de(ruta));
  decir("raiz: " + (raiz ? u8(raiz->ruta) : std::string("ninguna")));
  decir(std::string("marcador: ") + (m ? "si" : "no"));
  decir(std::string("tipo: ") + (id->carpeta ? "carpeta" : "archivo"));
  if (m) {
    decir("identidad: " + identidad_legible(m->identidad));
    decir("identidad_hex: " + hex(m->identidad));
    decir(std::string("en_sincronia: ") + (m->en_sincronia ? "si" : "no"));
    decir(std::string("hidratado: ") + (m->hidratado ? "si" : "no"));
    decir("fijado: " + std::to_string(m->fijado));
  }
  // The size in the placeholder's record takes precedence over the one the file system reports.
  decir("tamano: " + std::to_string(m ? m->tamano : id->tamano));
  return SALIDA_HECHO;
}

// As Explorer's "Always keep on this device" (fijado) and "Free up space"
// (liberado) do: the item and, for a folder, everything below it.
int fijar_estado(const Opciones& o) {
  if (o.argumentos.size() != 3) return fallar("uso: fijar <ruta> fijado|liberado|heredar|sin");
  const std::wstring& que = o.argumentos[2];
  // 99 only marks an unknown word for the next line; 0 cannot do so because it is the valid value
  // for "sin".
  DWORD estado = que == L"fijado" ? 1 : que == L"liberado" ? 2 : que == L"heredar" ? 4 : que == L"sin" ? 0 : 99;
  if (estado == 99) return fallar("estado desconocido: " + u8(que));
  std::wstring ruta = ruta_completa(o.argumentos[1]);
  if (!raiz_que_contiene(ruta)) return fallar("fuera de toda raíz: " + u8(ruta));
  // Held until the function returns, so the item and everything below it change under one lock.
  CandadoAlmacen candado;
  if (DWORD e = fijar(ruta, estado, true, false)) return fallar("no se pudo fijar: " + texto_error(e));
  decir("hecho");
  return SALIDA_HECHO;
}

// Gives a plain file a reparse tag (hex), as Windows's deduplication or
// compression would; the listings of a process that loaded the stand-in
// show it.
int etiquetar(const Opciones& o) {
  if (o.argumentos.size() != 3) return fallar("uso: etiquetar <ruta> <etiqueta en hexadecimal>");
  const std::wstring ruta = ruta_completa(o.argumentos[1]);
  // Base 16 accepts the tag with or without a leading "0x".
  const auto etiqueta = static_cast<DWORD>(std::wcstoul(o.argumentos[2].c_str(), nullptr, 16));
  CandadoAlmacen candado;
  if (DWORD e = guardar_etiqueta(ruta, etiqueta)) return fallar("no se pudo etiquetar: " + texto_error(e));
  decir("hecho");
  return SALIDA_HECHO;
}

int listar_raices() {
  // One line per root with tab-separated key=value fields after the path. With no roots registered
  // it prints nothing and still succeeds.
  for (auto& r : raices()) {
    decir(u8(r.ruta) + "\tproveedor=" + u8(r.proveedor) + "\tversion=" + u8(r.version) + "\tid=" + u8(r.id_proveedor) +
          "\thidratacion=" + std::to_string(r.hidratacion) + "\tpoblacion=" + std::to_string(r.poblacion) +
          "\tconectada=" + (raiz_conectada(r.ruta) ? "si" : "no"));
  }
  return SALIDA_HECHO;
}

int uso() {
  return fallar(
      "uso: tovix-cf [-t segundos] [-p pid] <orden>\n"
      "  leer <ruta> [-r d+n] [-o <archivo>] [-v]  hidrata (el rango) y escribe \"<tamaño> <sha256>\"\n"
      "  renombrar <ruta> <nueva>     avisa, y mueve si el proceso acepta\n"
      "  mover <ruta> <nueva>         igual que renombrar\n"
      "  borrar <ruta>                avisa, y borra si el proceso acepta\n"
      "  info <ruta>                  estado de marcador del elemento\n"
      "  fijar <ruta> <estado>        fijado|liberado|heredar|sin, con todo lo de debajo\n"
      "  etiquetar <ruta> <hex>       da al archivo esa etiqueta de reparse en los listados\n"
      "  raices                       raíces registradas");
}

}  // namespace

// Options may stand before or after the command, since everything else is gathered in order as
// arguments. An option that lacks its value also ends up there, so "leer a.txt -o" has three
// arguments and leer answers with its usage text.
int wmain(int argc, wchar_t** argv) {
  Opciones o;
  for (int i = 1; i < argc; ++i) {
    std::wstring_view a = argv[i];
    if (a == L"-v") {
      o.progreso = true;
    } else if ((a == L"-t" || a == L"-p" || a == L"-o" || a == L"-r") && i + 1 < argc) {
      std::wstring valor = argv[++i];
      if (a == L"-r") {
        auto mas = valor.find(L'+');
        if (mas == std::wstring::npos) return uso();
        // Splits at the first "+": the first number stops at that sign and the second starts just
        // after it.
        o.rango = std::make_pair(std::wcstoll(valor.c_str(), nullptr, 10),
                                 std::wcstoll(valor.c_str() + mas + 1, nullptr, 10));
      }
      if (a == L"-t") o.limite_ms = static_cast<DWORD>(std::wcstoul(valor.c_str(), nullptr, 10) * 1000);
      if (a == L"-p") o.pid = static_cast<DWORD>(std::wcstoul(valor.c_str(), nullptr, 10));
      if (a == L"-o") o.salida = valor;
    } else {
      o.argumentos.emplace_back(a);
    }
  }
  if (o.argumentos.empty()) return uso();
  // A limit of zero becomes one second, so "-t 0" still leaves the provider a moment to answer.
  if (o.limite_ms == 0) o.limite_ms = 1000;
  const std::wstring& orden = o.argumentos[0];
  if (orden == L"leer") return leer(o);
  if (orden == L"renombrar" || orden == L"mover") return renombrar(o);
  if (orden == L"borrar") return borrar(o);
  if (orden == L"info") return info(o);
  if (orden == L"fijar") return fijar_estado(o);
  if (orden == L"etiquetar") return etiquetar(o);
  if (orden == L"raices") return listar_raices();
  return uso();
}
