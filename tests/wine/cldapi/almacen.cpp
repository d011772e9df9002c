#include "almacen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace tovix::cfs {

namespace {

// Gives nullopt only when the file cannot be opened; an empty file gives an empty string. Sharing
// delete access lets another process delete the record while it is open here.
std::optional<std::string> leer_entero(const std::wstring& ruta) {
  HANDLE h = CreateFileW(ruta.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string s;
  char b[4096];
  DWORD n = 0;
  while (ReadFile(h, b, sizeof b, &n, nullptr) && n > 0) s.append(b, n);
  CloseHandle(h);
  return s;
}

// A sibling "tmp" file renamed over the target, so that a reader never sees
// half a record.
DWORD escribir_entero(const std::wstring& ruta, const std::string& contenido) {
  // Lying in the same folder, the temporary file is on the same volume as its target. Its ending
  // also keeps a leftover out of the "*.txt" search in raices().
  std::wstring temporal = ruta + L".tmp";
  HANDLE h = CreateFileW(temporal.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD escrito = 0;
  BOOL ok = WriteFile(h, contenido.data(), static_cast<DWORD>(contenido.size()), &escrito, nullptr);
  // Taken before CloseHandle, which could replace the last error.
  DWORD error = ok ? 0 : GetLastError();
  // The handle shares nothing, so it has to be closed before the file can be renamed.
  CloseHandle(h);
  if (error == 0 && !MoveFileExW(temporal.c_str(), ruta.c_str(), MOVEFILE_REPLACE_EXISTING)) error = GetLastError();
  // On failure the earlier record, if there was one, stays as it was and only the temporary file
  // goes.
  if (error != 0) DeleteFileW(temporal.c_str());
  return error;
}

// Cuts each line at its first '=', so a value may itself contain one: "a=b=c" gives key "a" and
// value "b=c". Lines without '=' are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> campos(const std::string& texto) {
  std::map<std::string, std::string> m;
  size_t inicio = 0;
  while (inicio < texto.size()) {
    size_t fin = texto.find('\n', inicio);
    if (fin == std::string::npos) fin = texto.size();
    std::string linea = texto.substr(inicio, fin - inicio);
    if (!linea.empty() && linea.back() == '\r') linea.pop_back();
    size_t igual = linea.find('=');
    if (igual != std::string::npos) m[linea.substr(0, igual)] = linea.substr(igual + 1);
    // Steps over the newline. After a last line without one, this is size + 1, which also ends the
    // loop.
    inicio = fin + 1;
  }
  return m;
}

// An absent key reads as empty text, which numero turns into 0, so a record lacking a field still
// loads.
std::string campo(const std::map<std::string, std::string>& m, const char* clave) {
  auto it = m.find(clave);
  return it == m.end() ? std::string() : it->second;
}

// strtoull stops at the first character that is no digit of the base; empty text gives 0 and an
// overflow gives the largest 64-bit value.
std::uint64_t numero(const std::string& texto, int base = 10) { return std::strtoull(texto.c_str(), nullptr, base); }

std::string texto_de(std::wstring_view w) { return estrecho(w).value_or(std::string()); }

// CreateDirectoryW makes one level only, so the base comes first. Results are ignored because the
// folders normally exist already; a real failure shows when the file itself is opened.
std::wstring subcarpeta(const wchar_t* nombre) {
  std::wstring base = carpeta_almacen();
  CreateDirectoryW(base.c_str(), nullptr);
  std::wstring r = base + L"\\" + nombre;
  CreateDirectoryW(r.c_str(), nullptr);
  return r;
}

std::wstring archivo_raiz(std::wstring_view ruta) { return subcarpeta(L"raices") + L"\\" + huella(ruta) + L".txt"; }

// Volume 0x1a2b and index 0x2f give "00001a2b-000000000000002f.txt": 29 characters, well within
// the buffer. The item's name plays no part, so a rename keeps the same record file.
std::wstring archivo_marcador(const IdArchivo& id) {
  wchar_t b[48];
  std::swprintf(b, 48, L"%08lx-%016llx.txt", static_cast<unsigned long>(id.volumen),
                static_cast<unsigned long long>(id.indice));
  return subcarpeta(L"marcadores") + L"\\" + b;
}

std::optional<Raiz> leer_raiz(const std::wstring& archivo) {
  auto texto = leer_entero(archivo);
  if (!texto) return std::nullopt;
  auto m = campos(*texto);
  Raiz r;
  r.ruta = ancho(campo(m, "ruta"));
  // The path is the one field a root record cannot do without; the others fall back to empty or 0.
  if (r.ruta.empty()) return std::nullopt;
  r.proveedor = ancho(campo(m, "proveedor"));
  r.version = ancho(campo(m, "version"));
  r.id_proveedor = ancho(campo(m, "id_proveedor"));
  r.hidratacion = static_cast<USHORT>(numero(campo(m, "hidratacion")));
  r.modificador_hidratacion = static_cast<USHORT>(numero(campo(m, "modificador_hidratacion")));
  r.poblacion = static_cast<USHORT>(numero(campo(m, "poblacion")));
  r.modificador_poblacion = static_cast<USHORT>(numero(campo(m, "modificador_poblacion")));
  // Read in base 16 because guardar_raiz writes this field with %08lx; the other numbers are
  // decimal.
  r.en_sincronia = static_cast<DWORD>(numero(campo(m, "en_sincronia"), 16));
  r.enlaces = static_cast<DWORD>(numero(campo(m, "enlaces")));
  r.gestion = static_cast<DWORD>(numero(campo(m, "gestion")));
  // Identities are arbitrary bytes and may hold newlines or zeros, so they are kept in
  // hexadecimal. Text that does not decode leaves the identity empty.
  r.identidad_raiz = desde_hex(campo(m, "identidad_raiz")).value_or(std::string());
  r.identidad_archivo = desde_hex(campo(m, "identidad_archivo")).value_or(std::string());
  return r;
}

}  // namespace

// Waits up to 30 seconds. WAIT_ABANDONED also passes ownership: the previous owner ended without
// releasing. A Windows mutex may be taken again by the thread that owns it, so nested locks on one
// thread do not block.
CandadoAlmacen::CandadoAlmacen() {
  mutex_ = CreateMutexW(nullptr, FALSE, L"Local\\tovix-cf-almacen");
  if (mutex_) {
    DWORD r = WaitForSingleObject(mutex_, 30000);
    tomado_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
  }
}

// Windows lets only the owning thread release a mutex, so the object must be destroyed on the
// thread that built it.
CandadoAlmacen::~CandadoAlmacen() {
  if (mutex_) {
    if (tomado_) ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
}

std::wstring carpeta_almacen() {
  wchar_t b[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"ProgramData", b, MAX_PATH);
  // When the value does not fit, the call returns the size it needs, terminator included, so n >=
  // MAX_PATH means that b holds no usable text.
  std::wstring base = (n > 0 && n < MAX_PATH) ? std::wstring(b, n) : std::wstring(L"C:\\ProgramData");
  return base + L"\\tovix-cf";
}

std::vector<Raiz> raices() {
  std::vector<Raiz> lista;
  std::wstring carpeta = subcarpeta(L"raices");
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW((carpeta + L"\\*.txt").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return lista;
  do {
    if (auto r = leer_raiz(carpeta + L"\\" + d.cFileName)) lista.push_back(std::move(*r));
  } while (FindNextFileW(h, &d));
  FindClose(h);
  return lista;
}

// The file name is only a hash of the path, so the path stored inside is compared as well; another
// path with the same hash is not mistaken for this one.
std::optional<Raiz> raiz_registrada(std::wstring_view ruta) {
  auto r = leer_raiz(archivo_raiz(ruta));
  if (r && mismo_texto(r->ruta, ruta)) return r;
  return std::nullopt;
}

// Returns the first match. CfRegisterSyncRoot refuses overlapping roots, so the order of the
// search does not matter.
std::optional<Raiz> raiz_que_contiene(std::wstring_view ruta) {
  for (auto& r : raices())
    if (dentro_de(r.ruta, ruta)) return r;
  return std::nullopt;
}

DWORD guardar_raiz(const Raiz& r) {
  // The formatted block takes at most 152 characters with every number at its widest.
  char b[256];
  std::string s;
  s += "ruta=" + texto_de(r.ruta) + "\n";
  s += "proveedor=" + texto_de(r.proveedor) + "\n";
  s += "version=" + texto_de(r.version) + "\n";
  s += "id_proveedor=" + texto_de(r.id_proveedor) + "\n";
  std::snprintf(b, sizeof b,
                "hidratacion=%u\nmodificador_hidratacion=%u\npoblacion=%u\nmodificador_poblacion=%u\n"
                "en_sincronia=%08lx\nenlaces=%lu\ngestion=%lu\n",
                r.hidratacion, r.modificador_hidratacion, r.poblacion, r.modificador_poblacion,
                static_cast<unsigned long>(r.en_sincronia), static_cast<unsigned long>(r.enlaces),
                static_cast<unsigned long>(r.gestion));
  s += b;
  s += "identidad_raiz=" + hex(r.identidad_raiz) + "\n";
  s += "identidad_archivo=" + hex(r.identidad_archivo) + "\n";
  return escribir_entero(archivo_raiz(r.ruta), s);
}

// Removes the registration alone; CfUnregisterSyncRoot clears the placeholder records with
// revertir beforehand.
void quitar_raiz(std::wstring_view ruta) { DeleteFileW(archivo_raiz(ruta).c_str()); }

std::optional<Marcador> leer_marcador(const IdArchivo& id, std::wstring_view nombre_actual) {
  auto texto = leer_entero(archivo_marcador(id));
  if (!texto) return std::nullopt;
  auto m = campos(*texto);
  Marcador r;
  r.nombre = ancho(campo(m, "nombre"));
  // Name and kind must both match the item before the record is believed; otherwise the item
  // counts as a plain one.
  if (!mismo_texto(r.nombre, nombre_actual)) return std::nullopt;
  r.carpeta = campo(m, "tipo") == "carpeta";
  if (r.carpeta != id.carpeta) return std::nullopt;
  r.identidad = desde_hex(campo(m, "identidad")).value_or(std::string());
  r.en_sincronia = campo(m, "en_sincronia") == "1";
  r.hidratado = campo(m, "hidratado") == "1";
  r.tamano = numero(campo(m, "tamano"));
  r.fijado = static_cast<DWORD>(numero(campo(m, "fijado")));
  // Written to since the platform last knew it: no longer in sync.
  if (r.en_sincronia && !r.carpeta &&
      (numero(campo(m, "escrito")) != id.escrito || numero(campo(m, "tamano_disco")) != id.tamano))
    r.en_sincronia = false;
  // "a-b,c-d"
  std::string rangos = campo(m, "presentes");
  // For "0-4096,8192-12288" the first pass finds the comma at 6, adds [0, 4096) and goes on from
  // 7. A piece without '-' is skipped, and agregar_rango restores order and merging whatever the
  // text's order.
  for (std::size_t i = 0; i < rangos.size();) {
    std::size_t coma = rangos.find(',', i);
    if (coma == std::string::npos) coma = rangos.size();
    std::string uno = rangos.substr(i, coma - i);
    std::size_t guion = uno.find('-');
    if (guion != std::string::npos)
      agregar_rango(r.presentes, numero(uno.substr(0, guion)), numero(uno.substr(guion + 1)));
    i = coma + 1;
  }
  return r;
}

std::optional<Marcador> marcador_de(std::wstring_view ruta) {
  auto id = id_de(ruta);
  if (!id) return std::nullopt;
  return leer_marcador(*id, nombre_de(ruta));
}

// The file name and the write stamp come from `id`, but name and kind from `m`; if those do not
// describe the item, leer_marcador will refuse the record.
DWORD guardar_marcador(const IdArchivo& id, const Marcador& m) {
  std::string s;
  s += "nombre=" + texto_de(m.nombre) + "\n";
  s += std::string("tipo=") + (m.carpeta ? "carpeta" : "archivo") + "\n";
  s += "identidad=" + hex(m.identidad) + "\n";
  s += std::string("en_sincronia=") + (m.en_sincronia ? "1" : "0") + "\n";
  s += std::string("hidratado=") + (m.hidratado ? "1" : "0") + "\n";
  s += "tamano=" + std::to_string(m.tamano) + "\n";
  s += "fijado=" + std::to_string(m.fijado) + "\n";
  s += "escrito=" + std::to_string(id.escrito) + "\n";
  s += "tamano_disco=" + std::to_string(id.tamano) + "\n";
  s += "presentes=";
  for (std::size_t i = 0; i < m.presentes.size(); ++i)
    s += (i ? "," : "") + std::to_string(m.presentes[i].first) + "-" + std::to_string(m.presentes[i].second);
  s += "\n";
  return escribir_entero(archivo_marcador(id), s);
}

// Empty or inverted ranges are ignored. After sorting, a range can only join the last merged one.
// The test is <=, so touching ranges join too: [0, 4096) and [4096, 8192) become [0, 8192). The
// maximum matters when the new range lies inside the previous one.
void agregar_rango(Rangos& rangos, std::uint64_t inicio, std::uint64_t fin) {
  if (inicio >= fin) return;
  rangos.emplace_back(inicio, fin);
  std::sort(rangos.begin(), rangos.end());
  Rangos unidos;
  for (auto& r : rangos) {
    if (!unidos.empty() && r.first <= unidos.back().second)
      unidos.back().second = std::max(unidos.back().second, r.second);
    else
      unidos.push_back(r);
  }
  rangos = std::move(unidos);
}

// As the ranges are merged, a covered span lies inside a single one, so no pieces need adding up.
// An empty span counts as covered.
bool cubre(const Rangos& rangos, std::uint64_t inicio, std::uint64_t fin) {
  if (inicio >= fin) return true;
  for (auto& r : rangos)
    if (r.first <= inicio && fin <= r.second) return true;
  return false;
}

void borrar_marcador(const IdArchivo& id) { DeleteFileW(archivo_marcador(id).c_str()); }

namespace {

// Windows keeps an item's pin state among its attributes, so a new pin state
// is an attribute change that folder watches hear of. Wine keeps no such
// attribute (and reports no change of the last-access time): the archive
// attribute set the other way and back gives the watches the same notice
// and leaves the item as it was.
void anunciar_atributos(std::wstring_view ruta) {
  const std::wstring r = larga(std::wstring(ruta));
  const DWORD a = GetFileAttributesW(r.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  constexpr DWORD propios = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  auto poner = [&r](DWORD b) { SetFileAttributesW(r.c_str(), b ? b : FILE_ATTRIBUTE_NORMAL); };
  poner((a & propios) ^ FILE_ATTRIBUTE_ARCHIVE);
  poner(a & propios);
}

}  // namespace

DWORD fijar(std::wstring_view ruta, DWORD estado, bool recursivo, bool solo_debajo) {
  auto id = id_de(ruta);
  if (!id) return GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
  if (!solo_debajo) {
    auto m = leer_marcador(*id, nombre_de(ruta));
    if (m) {
      const bool cambia = m->fijado != estado;
      m->fijado = estado;
      if (DWORD e = guardar_marcador(*id, *m)) return e;
      if (cambia) anunciar_atributos(ruta);
    } else if (!recursivo) {
      return 376;  // ERROR_NOT_A_CLOUD_FILE
    }
  }
  if (!recursivo || !id->carpeta) return 0;
  const std::wstring base(ruta);
  WIN32_FIND_DATAW d{};
  HANDLE h = FindFirstFileW(larga(base + L"\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    const std::wstring_view nombre = d.cFileName;
    if (nombre == L"." || nombre == L".." || (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    fijar(base + L"\\" + d.cFileName, estado, true, false);
  } while (FindNextFileW(h, &d));
  FindClose(h);
  return 0;
}

namespace {

std::wstring archivo_etiqueta(const IdArchivo& id) {
  wchar_t b[48];
  std::swprintf(b, 48, L"%08lx-%016llx.txt", static_cast<unsigned long>(id.volumen),
                static_cast<unsigned long long>(id.indice));
  return subcarpeta(L"etiquetas") + L"\\" + b;
}

}  // namespace

DWORD guardar_etiqueta(std::wstring_view ruta, DWORD etiqueta) {
  auto id = id_de(ruta);
  if (!id) return GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
  char b[16];
  std::snprintf(b, sizeof b, "%08lx", static_cast<unsigned long>(etiqueta));
  return escribir_entero(archivo_etiqueta(*id), "nombre=" + texto_de(nombre_de(ruta)) + "\netiqueta=" + b + "\n");
}

std::optional<DWORD> etiqueta_de(std::wstring_view ruta) {
  auto id = id_de(ruta);
  if (!id) return std::nullopt;
  auto texto = leer_entero(archivo_etiqueta(*id));
  if (!texto) return std::nullopt;
  auto m = campos(*texto);
  // A file that merely reuses a deleted item's id has none.
  if (!mismo_texto(ancho(campo(m, "nombre")), nombre_de(ruta))) return std::nullopt;
  return static_cast<DWORD>(numero(campo(m, "etiqueta"), 16));
}

bool hay_etiquetas() {
  return GetFileAttributesW((carpeta_almacen() + L"\\etiquetas").c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Derived from the path alone, so any process can work out the name without asking the connected
// one.
std::wstring nombre_mutex_conexion(std::wstring_view ruta_raiz) {
  return L"Local\\tovix-cf-conexion-" + huella(ruta_raiz);
}

std::wstring nombre_tuberia(std::wstring_view ruta_raiz) { return L"\\\\.\\pipe\\tovix-cf-" + huella(ruta_raiz); }

// The mutex's existence is the sign, not its ownership. Windows removes it with its last handle,
// also when the process dies, so no stale sign remains.
bool raiz_conectada(std::wstring_view ruta_raiz) {
  HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, nombre_mutex_conexion(ruta_raiz).c_str());
  if (!h) return false;
  CloseHandle(h);
  return true;
}

}  // namespace tovix::cfs
