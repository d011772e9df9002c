#include "windows/lado_explorador_win.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "comun/archivos.h"
#include "comun/sistema_win.h"
#include "comun/unicode.h"
#include "windows/cloudfiles_win.h"
#include "windows/explorador.h"
#include "windows/fechas.h"

namespace tovix {

namespace {

// The calls that adopt an item already on disk. Loaded apart from the
// connection's calls: only this side uses them, and only when a path is
// found taken.
struct FuncionesAdopcion {
  HRESULT(WINAPI* ConvertToPlaceholder)(HANDLE, LPCVOID, DWORD, DWORD, LONGLONG*, LPOVERLAPPED) = nullptr;
  HRESULT(WINAPI* SetInSyncState)(HANDLE, DWORD, DWORD, LONGLONG*) = nullptr;
  HRESULT(WINAPI* GetPlaceholderInfo)(HANDLE, DWORD, PVOID, DWORD, PDWORD) = nullptr;
};

constexpr DWORD CONVERTIR_EN_SYNC = 0x1;               // CF_CONVERT_FLAG_MARK_IN_SYNC
constexpr DWORD EN_SYNC = 1;                           // CF_IN_SYNC_STATE_IN_SYNC
constexpr DWORD INFO_BASICA = 0;                       // CF_PLACEHOLDER_INFO_BASIC
constexpr DWORD MAX_IDENTIDAD = 4096;                  // the platform's identity limit
constexpr DWORD BIT_SUSTITUTO_DE_NOMBRE = 0x20000000;  // links and junctions

// The head of CF_PLACEHOLDER_BASIC_INFO; the identity bytes follow it.
struct InfoBasica {
  DWORD PinState;
  DWORD InSyncState;
  LARGE_INTEGER FileId;
  LARGE_INTEGER SyncRootFileId;
  ULONG FileIdentityLength;
};
static_assert(offsetof(InfoBasica, FileIdentityLength) == 24);
constexpr std::size_t INICIO_IDENTIDAD = 28;

const FuncionesAdopcion& adopcion() {
  static const FuncionesAdopcion f = [] {
    FuncionesAdopcion r;
    HMODULE m = LoadLibraryExW(L"cldapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return r;
    auto cargar = [m](auto& destino, const char* nombre) {
      destino = reinterpret_cast<std::remove_reference_t<decltype(destino)>>(
          reinterpret_cast<void*>(GetProcAddress(m, nombre)));
    };
    cargar(r.ConvertToPlaceholder, "CfConvertToPlaceholder");
    cargar(r.SetInSyncState, "CfSetInSyncState");
    cargar(r.GetPlaceholderInfo, "CfGetPlaceholderInfo");
    return r;
  }();
  return f;
}

struct Manija {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Manija(HANDLE x) : h(x) {}
  ~Manija() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  Manija(const Manija&) = delete;
  Manija& operator=(const Manija&) = delete;
  bool valida() const { return h != INVALID_HANDLE_VALUE; }
};

bool es_sustituto(const WIN32_FIND_DATAW& d) {
  return (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && (d.dwReserved0 & BIT_SUSTITUTO_DE_NOMBRE);
}
bool es_carpeta_para_bajar(const WIN32_FIND_DATAW& d) {
  return (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !es_sustituto(d);
}
std::uint64_t tamano_de(const WIN32_FIND_DATAW& d) {
  return (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

// The directory entry of one path, without following it.
std::optional<WIN32_FIND_DATAW> entrada(const std::wstring& ruta) {
  WIN32_FIND_DATAW d{};
  HANDLE h = FindFirstFileExW(ruta.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  FindClose(h);
  return d;
}

// Every call reaches exactly the named item: "Fotos." is never "Fotos",
// "NUL.txt" never a device, and paths may pass 260 characters.
std::wstring texto_w(const std::filesystem::path& p) { return ruta_larga_w(p); }

std::string nombre_utf8(const wchar_t* nombre) {
  std::u16string u(reinterpret_cast<const char16_t*>(nombre));
  return utf8_de_utf16(u);  // unpaired surrogates become U+FFFD
}

// Makes an existing matching item the node's placeholder, in sync.
Hecho adoptar(const std::wstring& ruta, const WIN32_FIND_DATAW& d, bool carpeta, const Nodo& nodo) {
  Existente e;
  e.tipo = es_sustituto(d)                                   ? Existente::Tipo::Otro
           : (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Existente::Tipo::Carpeta
                                                             : Existente::Tipo::Archivo;
  e.tamano = tamano_de(d);
  if (e.tipo == Existente::Tipo::Otro) return fallar(falla_de_error(ERROR_ALREADY_EXISTS));

  Manija m(CreateFileW(ruta.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_READ_DATA | FILE_WRITE_DATA,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!m.valida()) return fallar(falla_ultimo_error());

  const auto& f = adopcion();
  if (f.GetPlaceholderInfo) {
    std::vector<unsigned char> buf(INICIO_IDENTIDAD + MAX_IDENTIDAD);
    DWORD devuelto = 0;
    if (SUCCEEDED(f.GetPlaceholderInfo(m.h, INFO_BASICA, buf.data(), static_cast<DWORD>(buf.size()), &devuelto))) {
      InfoBasica info{};
      std::memcpy(&info, buf.data(), sizeof info);
      e.es_marcador = true;
      const std::size_t largo = std::min<std::size_t>(info.FileIdentityLength, MAX_IDENTIDAD);
      e.identidad = std::string(reinterpret_cast<const char*>(buf.data() + INICIO_IDENTIDAD), largo);
    }
  }

  HRESULT hr = S_OK;
  switch (decidir_adopcion(carpeta, e, nodo)) {
    case Adopcion::Rechazar:
      return fallar(falla_de_error(ERROR_ALREADY_EXISTS));
    case Adopcion::MarcarEnSync: {
      auto poner = cf::exigir(f.SetInSyncState, "CfSetInSyncState");
      if (!poner) return fallar(poner.error());
      hr = (*poner)(m.h, EN_SYNC, 0, nullptr);
      break;
    }
    case Adopcion::Convertir: {
      // Without a way to read placeholder facts, a placeholder that accepts
      // the in-sync mark is one already: converting it again could drop
      // what the platform knows of its content.
      if (!f.GetPlaceholderInfo && f.SetInSyncState && SUCCEEDED(f.SetInSyncState(m.h, EN_SYNC, 0, nullptr))) return {};
      auto convertir = cf::exigir(f.ConvertToPlaceholder, "CfConvertToPlaceholder");
      if (!convertir) return fallar(convertir.error());
      hr = (*convertir)(m.h, nodo.id.data(), static_cast<DWORD>(nodo.id.size()), CONVERTIR_EN_SYNC, nullptr, nullptr);
      break;
    }
  }
  if (FAILED(hr)) return fallar(cf::falla_de_hresult(hr));
  return {};
}

// Deletes a folder and everything in it; links inside are removed, never followed.
Hecho borrar_arbol(const std::wstring& carpeta) {
  WIN32_FIND_DATAW d{};
  HANDLE h = FindFirstFileExW((carpeta + L"\\*").c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_NO_MORE_FILES) return fallar(falla_de_error(e));
  } else {
    std::vector<WIN32_FIND_DATAW> entradas;
    do {
      if (std::wcscmp(d.cFileName, L".") == 0 || std::wcscmp(d.cFileName, L"..") == 0) continue;
      entradas.push_back(d);
    } while (FindNextFileW(h, &d));
    const DWORD e = GetLastError();
    FindClose(h);
    if (e != ERROR_NO_MORE_FILES) return fallar(falla_de_error(e));
    for (const auto& x : entradas) {
      const std::wstring hijo = carpeta + L"\\" + x.cFileName;
      if (es_carpeta_para_bajar(x)) {
        auto r = borrar_arbol(hijo);
        if (!r) return r;
      } else if (x.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!RemoveDirectoryW(hijo.c_str())) return fallar(falla_ultimo_error());
      } else if (!DeleteFileW(hijo.c_str())) {
        return fallar(falla_ultimo_error());
      }
    }
  }
  if (!RemoveDirectoryW(carpeta.c_str())) return fallar(falla_ultimo_error());
  return {};
}

Manija abrir_para_leer(const std::wstring& ruta) {
  return Manija(CreateFileW(ruta.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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

LadoExplorador::LadoExplorador(std::filesystem::path carpeta, std::set<std::string> conocidos,
                               std::filesystem::path pendientes)
    : carpeta_(std::move(carpeta)), conocidos_(std::move(conocidos)), pendientes_(std::move(pendientes)) {}

Hecho LadoExplorador::crear_placeholder(const std::string& ruta, const Nodo& nodo, bool carpeta) {
  auto local = ruta_local(carpeta_, ruta);
  if (!local) return fallar(local.error());
  auto crear = cf::exigir(cf::funciones().CreatePlaceholders, "CfCreatePlaceholders");
  if (!crear) return fallar(crear.error());

  const std::wstring padre = texto_w(local->parent_path());
  const std::wstring nombre = local->filename().wstring();
  cf::PLACEHOLDER_CREATE_INFO info{};
  info.RelativeFileName = nombre.c_str();
  info.FsMetadata.BasicInfo.FileAttributes = carpeta ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  info.FsMetadata.FileSize.QuadPart = carpeta ? 0 : static_cast<LONGLONG>(nodo.tamano);
  {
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
  if (SUCCEEDED(hr) && SUCCEEDED(info.Result)) return {};

  // The name taken: an upload of ours, or a tree whose state was lost.
  const std::wstring completa = texto_w(*local);
  if (auto d = entrada(completa)) return adoptar(completa, *d, carpeta, nodo);
  return fallar(cf::falla_de_hresult(FAILED(hr) ? hr : info.Result));
}

Hecho LadoExplorador::crear_carpeta_local(const std::string& ruta, const Nodo& nodo) {
  return crear_placeholder(ruta, nodo, true);
}

Hecho LadoExplorador::crear_archivo_local(const std::string& ruta, const Nodo& nodo) {
  return crear_placeholder(ruta, nodo, false);
}

Hecho LadoExplorador::reponer_archivo_local(const std::string& ruta, const Nodo& nodo) {
  auto local = ruta_local(carpeta_, ruta);
  if (!local) return fallar(local.error());
  const std::wstring w = texto_w(*local);
  auto d = entrada(w);
  if (!d) return fallar(falla_ultimo_error());
  if (d->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fallar(falla_de_error(ERROR_ACCESS_DENIED));
  if (!DeleteFileW(w.c_str())) return fallar(falla_ultimo_error());
  return crear_placeholder(ruta, nodo, false);
}

Hecho LadoExplorador::borrar_local(const std::string& ruta) {
  auto local = ruta_local(carpeta_, ruta);
  if (!local) return fallar(local.error());
  const std::wstring w = texto_w(*local);
  auto d = entrada(w);
  if (!d) return fallar(falla_ultimo_error());
  if (es_carpeta_para_bajar(*d)) return borrar_arbol(w);
  if (d->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (!RemoveDirectoryW(w.c_str())) return fallar(falla_ultimo_error());
    return {};
  }
  if (!DeleteFileW(w.c_str())) return fallar(falla_ultimo_error());
  return {};
}

Resultado<std::vector<ArchivoNuevo>> LadoExplorador::listar_nuevos() const {
  std::vector<ArchivoNuevo> out;
  struct Hallado {
    std::string nombre;
    WIN32_FIND_DATAW d;
  };
  auto listar = [&](auto&& self, const std::wstring& dir, const std::string& prefijo) -> Hecho {
    WIN32_FIND_DATAW d{};
    HANDLE h = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return fallar(falla_ultimo_error());
    std::vector<Hallado> hallados;
    do {
      if (std::wcscmp(d.cFileName, L".") == 0 || std::wcscmp(d.cFileName, L"..") == 0) continue;
      hallados.push_back({nombre_utf8(d.cFileName), d});
    } while (FindNextFileW(h, &d));
    const DWORD e = GetLastError();
    FindClose(h);
    if (e != ERROR_NO_MORE_FILES) return fallar(falla_de_error(e));
    // Name order, so that a listing does not depend on the file system.
    std::sort(hallados.begin(), hallados.end(), [](const Hallado& a, const Hallado& b) { return a.nombre < b.nombre; });
    for (const auto& x : hallados) {
      std::string rel = prefijo.empty() ? x.nombre : prefijo + "/" + x.nombre;
      if (es_carpeta_para_bajar(x.d)) {
        auto r = self(self, dir + L"\\" + x.d.cFileName, rel);
        if (!r) return r;
        continue;
      }
      if (conocidos_.contains(minusculas(rel))) continue;
      out.push_back({std::move(rel), tamano_de(x.d)});
    }
    return {};
  };
  auto r = listar(listar, texto_w(carpeta_), "");
  if (!r) return fallar(r.error());
  return out;
}

Resultado<std::string> LadoExplorador::leer_entero(const std::string& ruta) const {
  auto local = ruta_local(carpeta_, ruta);
  if (!local) return fallar(local.error());
  Manija m = abrir_para_leer(texto_w(*local));
  if (!m.valida()) return fallar(falla_ultimo_error());
  LARGE_INTEGER tam{};
  if (!GetFileSizeEx(m.h, &tam)) return fallar(falla_ultimo_error());
  return leer_exacto(m.h, static_cast<std::uint64_t>(tam.QuadPart));
}

Resultado<std::string> LadoExplorador::leer_trozo(const std::string& ruta, std::uint64_t desde,
                                                  std::uint64_t largo) const {
  auto local = ruta_local(carpeta_, ruta);
  if (!local) return fallar(local.error());
  Manija m = abrir_para_leer(texto_w(*local));
  if (!m.valida()) return fallar(falla_ultimo_error());
  LARGE_INTEGER pos{};
  pos.QuadPart = static_cast<LONGLONG>(desde);
  if (!SetFilePointerEx(m.h, pos, nullptr, FILE_BEGIN)) return fallar(falla_ultimo_error());
  return leer_exacto(m.h, largo);
}

}  // namespace tovix
