#pragma once
// What the stand-in platform remembers between processes and sessions, kept
// as small text files under %ProgramData%\tovix-cf:
//   raices\<hash>.txt       one registered sync root each
//   marcadores\<vol>-<n>.txt one placeholder each, keyed by the item's file id
//   etiquetas\<vol>-<n>.txt  a reparse tag given to a plain file, the same way
// The file id follows an item through renames and moves; a record also keeps
// the item's name, so that a file that merely reuses a deleted item's id is
// not taken for a placeholder.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rutas.h"

namespace tovix::cfs {

struct Raiz {
  std::wstring ruta;
  std::wstring proveedor;
  std::wstring version;
  std::wstring id_proveedor;  // "{...}"
  USHORT hidratacion = 0, modificador_hidratacion = 0;
  USHORT poblacion = 0, modificador_poblacion = 0;
  DWORD en_sincronia = 0, enlaces = 0, gestion = 0;
  std::string identidad_raiz;
  std::string identidad_archivo;
};

// Byte ranges [inicio, fin), sorted and merged.
using Rangos = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
void agregar_rango(Rangos& rangos, std::uint64_t inicio, std::uint64_t fin);
bool cubre(const Rangos& rangos, std::uint64_t inicio, std::uint64_t fin);

struct Marcador {
  std::wstring nombre;
  bool carpeta = false;
  std::string identidad;
  bool en_sincronia = false;
  bool hidratado = false;  // the whole content is there
  std::uint64_t tamano = 0;
  Rangos presentes;  // the parts whose content is there, while not hydrated
  DWORD fijado = 0;  // pin state (CF_PIN_STATE)
};
// A placeholder stays in sync only while its bytes are those the platform
// last knew: guardar_marcador keeps the file's write time and size as of
// the call, and leer_marcador reports a file that changed since as no
// longer in sync, as the platform does when an application writes to it.

// Serialises load-modify-save of the store across processes.
class CandadoAlmacen {
 public:
  CandadoAlmacen();
  ~CandadoAlmacen();
  CandadoAlmacen(const CandadoAlmacen&) = delete;
  CandadoAlmacen& operator=(const CandadoAlmacen&) = delete;

 private:
  HANDLE mutex_ = nullptr;
  bool tomado_ = false;
};

std::wstring carpeta_almacen();

std::vector<Raiz> raices();
std::optional<Raiz> raiz_registrada(std::wstring_view ruta);    // the root registered at exactly this path
std::optional<Raiz> raiz_que_contiene(std::wstring_view ruta);  // the root this path lies in
DWORD guardar_raiz(const Raiz& raiz);                           // 0 or a Win32 error
void quitar_raiz(std::wstring_view ruta);

std::optional<Marcador> leer_marcador(const IdArchivo& id, std::wstring_view nombre_actual);
// The record of the item at this path, when it is a placeholder.
std::optional<Marcador> marcador_de(std::wstring_view ruta);
// `id` must be fresh (id_de after the last write of the caller's own).
DWORD guardar_marcador(const IdArchivo& id, const Marcador& marcador);
void borrar_marcador(const IdArchivo& id);

// Sets the pin state of the placeholder at `ruta` (unless `solo_debajo`)
// and, when `recursivo`, of every placeholder below it; items that are not
// placeholders, and links, are passed over. 0 or a Win32 error (the item
// itself not a placeholder, when it was to be set).
DWORD fijar(std::wstring_view ruta, DWORD estado, bool recursivo, bool solo_debajo);

// Reparse tags a test gives plain files (Wine cannot set one): kept per
// file id like placeholder records, in etiquetas\<vol>-<n>.txt, and shown
// by the directory listings of a process that loaded the stand-in.
DWORD guardar_etiqueta(std::wstring_view ruta, DWORD etiqueta);  // 0 or a Win32 error
std::optional<DWORD> etiqueta_de(std::wstring_view ruta);
bool hay_etiquetas();  // any tag given at all (a cheap look)

// Whether a process is connected to the root (it holds the root's mutex).
bool raiz_conectada(std::wstring_view ruta_raiz);
std::wstring nombre_mutex_conexion(std::wstring_view ruta_raiz);
std::wstring nombre_tuberia(std::wstring_view ruta_raiz);

}  // namespace tovix::cfs
