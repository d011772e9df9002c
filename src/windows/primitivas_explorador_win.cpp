#include "windows/primitivas_explorador_win.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "comun/archivos.h"
#include "comun/fechas.h"
#include "comun/rutas.h"
#include "comun/sistema_win.h"
#include "comun/unicode.h"
#include "motor/lado_reglas.h"
#include "windows/cloudfiles_win.h"

namespace tovix {

namespace {

constexpr DWORD CONVERTIR_EN_SYNC = 0x1;  // CF_CONVERT_FLAG_MARK_IN_SYNC
constexpr DWORD EN_SYNC = 1;              // CF_IN_SYNC_STATE_IN_SYNC
constexpr DWORD INFO_ESTANDAR = 1;        // CF_PLACEHOLDER_INFO_STANDARD
constexpr DWORD MAX_IDENTIDAD = 4096;     // the platform's identity limit

// The head of CF_PLACEHOLDER_STANDARD_INFO; the identity bytes follow it.
struct InfoEstandar {
  LARGE_INTEGER OnDiskDataSize;
  LARGE_INTEGER ValidatedDataSize;
  LARGE_INTEGER ModifiedDataSize;
  LARGE_INTEGER PropertiesSize;
  DWORD PinState;
  DWORD InSyncState;
  LARGE_INTEGER FileId;
  LARGE_INTEGER SyncRootFileId;
  ULONG FileIdentityLength;
};
static_assert(offsetof(InfoEstandar, FileIdentityLength) == 56);
constexpr std::size_t INICIO_IDENTIDAD = 60;

// The item itself, never what a link names (on Windows; Wine follows Unix
// links anyway, which the final-path check catches).
ManijaArchivo abrir_item(const std::wstring& ruta, DWORD acceso) {
  return ManijaArchivo(CreateFileW(ruta.c_str(), acceso, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr));
}

// Where the system says an open item is: its volume and its path from the
// volume's root. (Not GetFinalPathNameByHandleW: Wine's fails on paths over
// 260 characters.)
std::optional<Lugar> lugar_de(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION i{};
  if (!GetFileInformationByHandle(h, &i)) return std::nullopt;
  std::vector<unsigned char> b(sizeof(FILE_NAME_INFO) + 65536 * sizeof(wchar_t));
  if (!GetFileInformationByHandleEx(h, FileNameInfo, b.data(), static_cast<DWORD>(b.size()))) return std::nullopt;
  const auto* n = reinterpret_cast<const FILE_NAME_INFO*>(b.data());
  Lugar l{i.dwVolumeSerialNumber, std::wstring(n->FileName, n->FileNameLength / sizeof(wchar_t))};
  while (l.ruta.size() > 1 && l.ruta.back() == L'\\') l.ruta.pop_back();
  return l;
}

bool mismo_lugar(const std::optional<Lugar>& a, const Lugar& b) {
  if (!a || a->volumen != b.volumen || a->ruta.size() != b.ruta.size()) return false;
  if (b.ruta.empty()) return true;
  return CompareStringOrdinal(a->ruta.data(), static_cast<int>(a->ruta.size()), b.ruta.data(),
                              static_cast<int>(b.ruta.size()), TRUE) == CSTR_EQUAL;
}

// The item's attributes and reparse tag as its folder's entry has them
// (the item itself, never what a link names); false with the last error set.
bool atributos_de(const std::wstring& ruta, DWORD& atributos, DWORD& etiqueta) {
  WIN32_FIND_DATAW d{};
  HANDLE h = FindFirstFileExW(ruta.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  atributos = d.dwFileAttributes;
  etiqueta = (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? d.dwReserved0 : 0;
  return true;
}

std::string nombre_utf8(const wchar_t* nombre) {
  std::u16string u(reinterpret_cast<const char16_t*>(nombre));
  return utf8_de_utf16(u);  // unpaired surrogates become U+FFFD
}

// Reads exactly `largo` bytes from the handle's position.
Resultado<std::string> leer_exacto(HANDLE h, std::uint64_t largo) {
  std::string out(static_cast<std::size_t>(largo), '\0');
  std::uint64_t hecho = 0;
  while (hecho < largo) {
    const DWORD pedir = static_cast<DWORD>(std::min<std::uint64_t>(largo - hecho, 1u << 24));
    DWORD leidos = 0;
    if (!ReadFile(h, out.data() + hecho, pedir, &leidos, nullptr)) return fallar(falla_ultimo_error());
    if (leidos == 0) return fallar(Falla::disco("el archivo termina antes de lo pedido"));
    hecho += leidos;
  }
  return out;
}

}  // namespace

PrimitivasExplorador::PrimitivasExplorador(std::filesystem::path carpeta) : carpeta_(std::move(carpeta)) {
  // The sync folder as the system resolves it; unknown (nothing matches)
  // while it cannot be opened.
  ManijaArchivo m = abrir_item(ruta_larga_w(carpeta_), FILE_READ_ATTRIBUTES);
  if (static_cast<bool>(m)) {
    if (auto l = lugar_de(m.get())) carpeta_real_ = *l;
  }
}

std::wstring PrimitivasExplorador::local(const std::string& ruta) const {
  std::filesystem::path p = carpeta_;
  std::size_t inicio = 0;
  while (inicio < ruta.size()) {
    std::size_t fin = ruta.find('/', inicio);
    if (fin == std::string::npos) fin = ruta.size();
    p /= ruta_de_utf8(std::string_view(ruta).substr(inicio, fin - inicio));
    inicio = fin + 1;
  }
  return ruta_larga_w(p);
}

Lugar PrimitivasExplorador::esperada(const std::string& ruta) const {
  Lugar l = carpeta_real_;
  if (!ruta.empty()) {
    std::wstring resto = a_wide(ruta);
    std::replace(resto.begin(), resto.end(), L'/', L'\\');
    l.ruta += L"\\" + resto;
  }
  return l;
}

namespace {

// One directory entry as the rules see it. `esperada`: where the entry must
// resolve to when nothing along it is a link.
EntradaLocal entrada_de(const WIN32_FIND_DATAW& d, const std::wstring& literal, const Lugar& esperada) {
  EntradaLocal e;
  e.nombre = nombre_utf8(d.cFileName);
  // dwReserved0 holds the reparse tag when the entry is a reparse point.
  e.clase =
      clase_de_windows(d.dwFileAttributes, (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? d.dwReserved0 : 0);
  if (e.clase != ClaseEntrada::Carpeta && e.clase != ClaseEntrada::Archivo) return e;
  const bool carpeta = e.clase == ClaseEntrada::Carpeta;
  e.tamano = carpeta ? 0 : (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  e.modificado = static_cast<std::int64_t>((static_cast<std::uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) |
                                           d.ftLastWriteTime.dwLowDateTime);

  // A link the directory entry does not show (a Unix one under Wine) still
  // opens somewhere else.
  ManijaArchivo m = abrir_item(literal, FILE_READ_ATTRIBUTES);
  if (!static_cast<bool>(m)) {
    // Gone meanwhile, or a link to nothing: nothing to take for an item.
    e = EntradaLocal{e.nombre, ClaseEntrada::Otro};
    return e;
  }
  if (!mismo_lugar(lugar_de(m.get()), esperada)) {
    e = EntradaLocal{e.nombre, ClaseEntrada::Enlace};
    return e;
  }
  const auto& f = cf::funciones();
  if (!f.GetPlaceholderInfo) return e;
  std::vector<unsigned char> buf(INICIO_IDENTIDAD + MAX_IDENTIDAD);
  DWORD devuelto = 0;
  if (FAILED(f.GetPlaceholderInfo(m.get(), INFO_ESTANDAR, buf.data(), static_cast<DWORD>(buf.size()), &devuelto)) ||
      devuelto < INICIO_IDENTIDAD)
    return e;
  InfoEstandar info{};
  std::memcpy(&info, buf.data(), sizeof info);
  e.es_marcador = true;
  const std::size_t largo =
      std::min<std::size_t>({info.FileIdentityLength, MAX_IDENTIDAD, devuelto - INICIO_IDENTIDAD});
  e.identidad = std::string(reinterpret_cast<const char*>(buf.data() + INICIO_IDENTIDAD), largo);
  e.en_sync = info.InSyncState == EN_SYNC;
  e.fijado = info.PinState;
  e.con_contenido = carpeta || static_cast<std::uint64_t>(info.OnDiskDataSize.QuadPart) >= e.tamano;
  return e;
}

}  // namespace

Hecho PrimitivasExplorador::traer_o_liberar(const std::string& ruta, bool traer) {
  const auto& f = cf::funciones();
  auto funcion = traer ? f.HydratePlaceholder : f.DehydratePlaceholder;
  if (!funcion)
    return fallar(Falla::disco(traer ? "la API de Cloud Files no está disponible (CfHydratePlaceholder)"
                                     : "la API de Cloud Files no está disponible (CfDehydratePlaceholder)"));
  // Freeing the bytes needs the file to itself, so that no reader sees
  // them go; bringing them needs only its attributes.
  ManijaArchivo m(CreateFileW(local(ruta).c_str(), traer ? FILE_READ_ATTRIBUTES : GENERIC_READ | GENERIC_WRITE,
                              traer ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!static_cast<bool>(m)) return fallar(falla_ultimo_error());
  // Never through a link: the item must be where the path says.
  if (!mismo_lugar(lugar_de(m.get()), esperada(ruta))) return fallar(Falla::disco("no está en la carpeta de Tovix"));
  LARGE_INTEGER desde{}, hasta{};
  hasta.QuadPart = -1;  // to the end of the file
  if (HRESULT hr = funcion(m.get(), desde, hasta, 0, nullptr); FAILED(hr)) return fallar(cf::falla_de_hresult(hr));
  return {};
}

Resultado<std::vector<EntradaLocal>> PrimitivasExplorador::listar(const std::string& carpeta) const {
  const std::wstring dir = local(carpeta);
  const Lugar dir_esperada = esperada(carpeta);
  WIN32_FIND_DATAW d{};
  HANDLE h = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return fallar(falla_ultimo_error());
  std::vector<WIN32_FIND_DATAW> hallados;
  do {
    if (std::wcscmp(d.cFileName, L".") == 0 || std::wcscmp(d.cFileName, L"..") == 0) continue;
    hallados.push_back(d);
  } while (FindNextFileW(h, &d));
  const DWORD e = GetLastError();
  FindClose(h);
  if (e != ERROR_NO_MORE_FILES) return fallar(falla_de_error(e));
  std::vector<EntradaLocal> out;
  out.reserve(hallados.size());
  for (const auto& x : hallados)
    out.push_back(
        entrada_de(x, dir + L"\\" + x.cFileName, Lugar{dir_esperada.volumen, dir_esperada.ruta + L"\\" + x.cFileName}));
  return out;
}

Resultado<std::optional<EntradaLocal>> PrimitivasExplorador::ver(const std::string& ruta) const {
  const std::wstring literal = local(ruta);
  WIN32_FIND_DATAW d{};
  HANDLE h = FindFirstFileExW(literal.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME)
      return std::optional<EntradaLocal>();
    return fallar(falla_de_error(e));
  }
  FindClose(h);
  // A name is matched exactly, never as a pattern.
  if (nombre_utf8(d.cFileName) != nombre_de(ruta)) return std::optional<EntradaLocal>();
  return std::optional<EntradaLocal>(entrada_de(d, literal, esperada(ruta)));
}

Hecho PrimitivasExplorador::crear(const std::string& ruta, const Nodo& nodo, bool carpeta) {
  auto crear = cf::exigir(cf::funciones().CreatePlaceholders, "CfCreatePlaceholders");
  if (!crear) return fallar(crear.error());
  const std::wstring padre = local(padre_de(ruta));
  const std::wstring nombre = a_wide(nombre_de(ruta));
  cf::PLACEHOLDER_CREATE_INFO info{};
  info.RelativeFileName = nombre.c_str();
  info.FsMetadata.BasicInfo.FileAttributes = carpeta ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  info.FsMetadata.FileSize.QuadPart = carpeta ? 0 : static_cast<LONGLONG>(nodo.tamano);
  {
    // The service's date, else the time of creation: 0 shows as no date.
    FILETIME ahora{};
    GetSystemTimeAsFileTime(&ahora);
    const LONGLONG fecha = fecha_de_marcador(
        nodo.version,
        static_cast<LONGLONG>((static_cast<ULONGLONG>(ahora.dwHighDateTime) << 32) | ahora.dwLowDateTime));
    auto& b = info.FsMetadata.BasicInfo;
    b.CreationTime.QuadPart = b.LastAccessTime.QuadPart = b.LastWriteTime.QuadPart = b.ChangeTime.QuadPart = fecha;
  }
  info.FileIdentity = nodo.id.data();
  info.FileIdentityLength = static_cast<DWORD>(nodo.id.size());
  info.Flags = cf::PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
  const HRESULT hr = (*crear)(padre.c_str(), &info, 1, cf::CREATE_FLAG_NONE, nullptr);
  if (FAILED(hr)) return fallar(cf::falla_de_hresult(hr));
  if (FAILED(info.Result)) return fallar(cf::falla_de_hresult(info.Result));
  return {};
}

Hecho PrimitivasExplorador::crear_carpeta(const std::string& ruta, const Nodo& nodo) { return crear(ruta, nodo, true); }

Hecho PrimitivasExplorador::crear_archivo(const std::string& ruta, const Nodo& nodo) {
  return crear(ruta, nodo, false);
}

Hecho PrimitivasExplorador::adoptar(const std::string& ruta, const EntradaLocal& hay, const Nodo& nodo) {
  if (hay.clase != ClaseEntrada::Carpeta && hay.clase != ClaseEntrada::Archivo)
    return fallar(falla_de_error(ERROR_ALREADY_EXISTS));
  ManijaArchivo m =
      abrir_item(local(ruta), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_READ_DATA | FILE_WRITE_DATA);
  if (!static_cast<bool>(m)) return fallar(falla_ultimo_error());
  // What is converted is the item at that very path, not one a link reaches.
  if (!mismo_lugar(lugar_de(m.get()), esperada(ruta))) return fallar(falla_de_error(ERROR_ALREADY_EXISTS));
  const auto& f = cf::funciones();
  HRESULT hr = S_OK;
  if (hay.es_marcador) {
    // Already a placeholder: only one carrying this very id is marked in sync.
    if (hay.identidad != nodo.id) return fallar(falla_de_error(ERROR_ALREADY_EXISTS));
    auto poner = cf::exigir(f.SetInSyncState, "CfSetInSyncState");
    if (!poner) return fallar(poner.error());
    hr = (*poner)(m.get(), EN_SYNC, 0, nullptr);
  } else {
    auto convertir = cf::exigir(f.ConvertToPlaceholder, "CfConvertToPlaceholder");
    if (!convertir) return fallar(convertir.error());
    hr = (*convertir)(m.get(), nodo.id.data(), static_cast<DWORD>(nodo.id.size()), CONVERTIR_EN_SYNC, nullptr, nullptr);
  }
  if (FAILED(hr)) return fallar(cf::falla_de_hresult(hr));
  return {};
}

Hecho PrimitivasExplorador::borrar_archivo(const std::string& ruta) {
  const std::wstring literal = local(ruta);
  DWORD a = 0, etiqueta = 0;
  if (!atributos_de(literal, a, etiqueta)) return fallar(falla_ultimo_error());
  // A link to a folder is removed as a folder: the link itself goes, never
  // what it names. A real folder is never removed here.
  const bool es_carpeta = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool enlace = clase_de_windows(a, etiqueta) == ClaseEntrada::Enlace;
  const BOOL ok = es_carpeta ? (enlace ? RemoveDirectoryW(literal.c_str()) : FALSE) : DeleteFileW(literal.c_str());
  if (!ok) return fallar(es_carpeta && !enlace ? falla_de_error(ERROR_ACCESS_DENIED) : falla_ultimo_error());
  return {};
}

Hecho PrimitivasExplorador::borrar_carpeta_vacia(const std::string& ruta) {
  const std::wstring literal = local(ruta);
  DWORD a = 0, etiqueta = 0;
  if (!atributos_de(literal, a, etiqueta)) return fallar(falla_ultimo_error());
  // A folder placeholder is a reparse point too: only a link is refused.
  if (clase_de_windows(a, etiqueta) != ClaseEntrada::Carpeta) return fallar(falla_de_error(ERROR_DIRECTORY));
  if (!RemoveDirectoryW(literal.c_str())) return fallar(falla_ultimo_error());
  return {};
}

Hecho PrimitivasExplorador::renombrar(const std::string& carpeta, const std::string& desde, const std::string& hacia) {
  // No MOVEFILE_REPLACE_EXISTING: a taken name fails.
  if (!MoveFileExW(local(unir(carpeta, desde)).c_str(), local(unir(carpeta, hacia)).c_str(), 0))
    return fallar(falla_ultimo_error());
  return {};
}

Hecho PrimitivasExplorador::carpetas_reales(const std::string& carpeta) const {
  if (carpeta.empty()) return {};
  const std::wstring literal = local(carpeta);
  DWORD a = 0, etiqueta = 0;
  if (!atributos_de(literal, a, etiqueta)) return fallar(falla_ultimo_error());
  ManijaArchivo m = abrir_item(literal, FILE_READ_ATTRIBUTES);
  if (!m) return fallar(falla_ultimo_error());
  // A junction or link there is itself a reparse point; one further up
  // puts the folder somewhere else.
  if (clase_de_windows(a, etiqueta) != ClaseEntrada::Carpeta || !mismo_lugar(lugar_de(m.get()), esperada(carpeta)))
    return fallar(Falla::disco("no está en la carpeta de Tovix: " + carpeta +
                               " ya no es una carpeta (un enlace u otra cosa ocupa su lugar)"));
  return {};
}

Resultado<std::string> PrimitivasExplorador::leer(const std::string& ruta, std::uint64_t desde,
                                                  std::optional<std::uint64_t> largo) const {
  ManijaArchivo m(CreateFileW(local(ruta).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!static_cast<bool>(m)) return fallar(falla_ultimo_error());
  // Never the content of something outside the sync folder.
  if (!mismo_lugar(lugar_de(m.get()), esperada(ruta)))
    return fallar(Falla::disco("es un enlace: no se lee lo que nombra"));
  // The size first: a length asked for (from a part plan) never sizes a
  // buffer the file cannot fill.
  LARGE_INTEGER tam{};
  if (!GetFileSizeEx(m.get(), &tam)) return fallar(falla_ultimo_error());
  const auto hay = static_cast<std::uint64_t>(tam.QuadPart);
  if (hay < desde || (largo && *largo > hay - desde))
    return fallar(Falla::disco("el archivo termina antes de lo pedido"));
  if (!largo) largo = hay - desde;
  LARGE_INTEGER pos{};
  pos.QuadPart = static_cast<LONGLONG>(desde);
  if (!SetFilePointerEx(m.get(), pos, nullptr, FILE_BEGIN)) return fallar(falla_ultimo_error());
  return leer_exacto(m.get(), *largo);
}

}  // namespace tovix
