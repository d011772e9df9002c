#pragma once
// The "Only on this PC" window's decisions, free of Windows: the rows it
// shows from the engine's files in the data folder (the items only on this
// PC, the journal, the held removals), in the user's language, and the two
// copies its buttons make. ventana_solo_aqui_win.cpp shows them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comun/carpeta_datos.h"
#include "comun/falla.h"
#include "comun/idioma.h"
#include "escritorio/entrar.h"
#include "escritorio/textos.h"

namespace tovix {

// The engine's files in the data folder (comun/carpeta_datos.h).
inline constexpr const char* NOMBRE_SOLO_AQUI = guardados::SOLO_AQUI.nombre;
inline constexpr const char* NOMBRE_ACTIVIDAD = guardados::ACTIVIDAD.nombre;
inline constexpr const char* NOMBRE_ACTIVIDAD_ANTERIOR = guardados::ACTIVIDAD_ANTERIOR.nombre;
inline constexpr const char* NOMBRE_RETENIDOS = guardados::RETENIDOS.nombre;

// The window's tabs, in their order.
enum class PestanaSoloAqui : std::uint8_t { SoloAqui = 0, Actividad = 1, Retenidos = 2 };

// Why an item is only on this PC, as solo-aqui.json names it.
enum class MotivoFila : std::uint8_t { Editado, CarpetaLocal, Nombre, SubidaFallida, EnEspera, Copia, Otro };
MotivoFila motivo_de_texto(std::string_view motivo);

// A relative path as the window shows it: its name, and its folder from the
// sync folder's name down, with Windows's separator ("Tovix\Año 2026").
struct NombreYCarpeta {
  std::string nombre;
  std::string carpeta;
};
NombreYCarpeta nombre_y_carpeta(std::string_view ruta, std::string_view raiz);

struct FilaSoloAqui {
  std::string ruta;  // relative, "/"-separated, as stored
  MotivoFila motivo = MotivoFila::Otro;
  std::string nombre, carpeta, texto_motivo;
  std::string fecha;  // local "yyyy-mm-dd hh:mm", or empty
  friend bool operator==(const FilaSoloAqui&, const FilaSoloAqui&) = default;
};
struct ListaSoloAqui {
  std::vector<FilaSoloAqui> filas;
  std::size_t total = 0;  // every item, listed or not
};

// The rows of solo-aqui.json. `desfase` is local time minus UTC, in
// seconds. An element without a path is left out; text that is not the
// file's object is a RespuestaIlegible failure.
Resultado<ListaSoloAqui> leer_solo_aqui(std::string_view json, Idioma idioma, std::int64_t desfase);

struct FilaActividad {
  std::string hora;  // local "yyyy-mm-dd hh:mm"
  std::string accion;
  std::string archivo;  // Windows separators; a move shows "from → to"
  friend bool operator==(const FilaActividad&, const FilaActividad&) = default;
};

// The journal's lines, newest first: the current file's from its end, then
// the rotated file's, at most `maximo`. A line that cannot be read is left out.
std::vector<FilaActividad> leer_actividad(std::string_view actual, std::string_view anterior, Idioma idioma,
                                          std::int64_t desfase, std::size_t maximo);

struct FilaRetenido {
  std::string ruta;
  bool reemplazar = false;  // else the file would be deleted
  std::string nombre, carpeta, cambio;
  friend bool operator==(const FilaRetenido&, const FilaRetenido&) = default;
};
struct ListaRetenidos {
  std::vector<FilaRetenido> filas;
  std::size_t total = 0;
};
Resultado<ListaRetenidos> leer_retenidos(std::string_view json, Idioma idioma);

// Local "yyyy-mm-dd hh:mm" for Unix seconds already moved to local time,
// and the stamp of the copies' names, "yyyy-mm-dd hhmm".
std::string texto_de_fecha(std::int64_t segundos_locales);
std::string sello_de_copia(std::int64_t segundos_locales);

// Whether a stored relative path names a place inside the sync folder: no
// empty, "." or ".." part, no drive, no backslash, not absolute.
bool ruta_relativa_segura(std::string_view ruta);

// "{name} (editado {sello}){.ext}", with " (n)" before the extension from
// the second try on. A leading dot does not start an extension.
std::string nombre_editado(std::string_view nombre, std::string_view sello, unsigned intento);

// "Upload as a new file": copies the changed file at `ruta` beside itself
// under the first free nombre_editado name, byte for byte, and returns the
// copy's relative path. The copy is written in `carpeta_temporal` (outside
// the sync folder, so that no pass sees it half written) and then moved in.
Resultado<std::string> copiar_como_nuevo(const std::filesystem::path& carpeta_sincronizada, std::string_view ruta,
                                         std::string_view sello, const std::filesystem::path& carpeta_temporal);

// "Keep a copy, then apply": copies the held files (and the files below a
// held folder) into a new folder "Tovix (copia {sello})" in `destino_padre`,
// keeping their relative paths, byte for byte. The folder must lie outside
// the sync folder; a name taken gets " (n)". A held path no longer on the
// disk has nothing to keep. Any failure stops it: the caller applies
// nothing then. Returns the folder made.
Resultado<std::filesystem::path> guardar_copia(const std::filesystem::path& carpeta_sincronizada,
                                               const std::filesystem::path& destino_padre,
                                               std::span<const std::string> rutas, std::string_view sello);

// Whether `ruta` is `carpeta` or lies below it (paths compared as given,
// after normalisation, case-blind on ASCII for Windows's sake).
bool dentro_de(const std::filesystem::path& ruta, const std::filesystem::path& carpeta);

// --- The window's controls and their places ------------------------------

// Control ids; Close is IDCANCEL, so Esc closes the window.
inline constexpr int ID_PESTANAS = 201;
inline constexpr int ID_INTRO = 202;
inline constexpr int ID_AVISO = 203;
inline constexpr int ID_LISTA_SOLO_AQUI = 210;
inline constexpr int ID_LISTA_ACTIVIDAD = 211;
inline constexpr int ID_LISTA_RETENIDOS = 212;
inline constexpr int ID_MOSTRAR = 220;
inline constexpr int ID_SUBIR_NUEVO = 221;
inline constexpr int ID_APLICAR = 222;
inline constexpr int ID_COPIA_APLICAR = 223;
inline constexpr int ID_CERRAR = 2;  // IDCANCEL

// The window's client size at 96 DPI when it opens, and the least it shrinks to.
inline constexpr int ANCHO_SOLO_AQUI = 780, ALTO_SOLO_AQUI = 500;
inline constexpr int ANCHO_MINIMO_SOLO_AQUI = 600, ALTO_MINIMO_SOLO_AQUI = 380;

enum class PiezaSoloAqui : std::uint8_t {
  Pestanas,
  Intro,
  ListaSoloAqui,
  ListaActividad,
  ListaRetenidos,
  Aviso,
  Mostrar,
  SubirNuevo,
  Aplicar,
  CopiaAplicar,
  Cerrar,
};
inline constexpr std::size_t NUM_PIEZAS_SOLO_AQUI = 11;

struct Rectangulo {
  int x = 0, y = 0, ancho = 0, alto = 0;
  friend bool operator==(const Rectangulo&, const Rectangulo&) = default;
};

struct DisposicionSoloAqui {
  std::array<Rectangulo, NUM_PIEZAS_SOLO_AQUI> piezas;
  Rectangulo& operator[](PiezaSoloAqui p) { return piezas[static_cast<std::size_t>(p)]; }
  const Rectangulo& operator[](PiezaSoloAqui p) const { return piezas[static_cast<std::size_t>(p)]; }
};

// The places in a client area of `ancho` by `alto` pixels at `dpi`: the tab
// strip on top, the tab's text, its list, the notice line and the buttons
// (the tab's on the left, Close on the right), every text fitting.
DisposicionSoloAqui disponer_solo_aqui(Idioma idioma, const Medidor& medidor, int dpi, int ancho, int alto);

// Which controls a tab shows (the strip, the text, the notice line and
// Close are always shown).
bool visible_en_pestana(PiezaSoloAqui pieza, PestanaSoloAqui pestana);

// A list's columns: header text and width in pixels for a list `ancho`
// wide, where a date ("2027-01-05 09:41") takes `ancho_fecha` pixels.
struct Columna {
  std::string_view titulo;
  int ancho;
};
std::vector<Columna> columnas_de(const TextosSoloAqui& t, PestanaSoloAqui pestana, int ancho, int dpi, int ancho_fecha);
// The text a date column is measured with.
inline constexpr std::string_view MUESTRA_FECHA = "0000-00-00 00:00";

// The text above a tab's list: what it holds, or that it is empty.
std::string intro_de(const TextosSoloAqui& t, PestanaSoloAqui pestana, std::size_t listados, std::size_t total);

// The Explorer arguments that open a folder with the item selected.
std::wstring argumentos_seleccionar(const std::wstring& ruta);

}  // namespace tovix
