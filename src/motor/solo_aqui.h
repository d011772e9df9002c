#pragma once
// What only this PC holds, what a pass held back, and what sync did: the
// rules that decide them and the data-folder files that carry them to the
// tray and to the user.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/carpeta_datos.h"
#include "comun/falla.h"
#include "motor/lado_local.h"

namespace tovix {

// Files in the data folder.
inline constexpr const char* ARCHIVO_SOLO_AQUI = guardados::SOLO_AQUI.nombre;
inline constexpr const char* ARCHIVO_RETENIDOS = guardados::RETENIDOS.nombre;
inline constexpr const char* ARCHIVO_ACTIVIDAD = guardados::ACTIVIDAD.nombre;
inline constexpr const char* ARCHIVO_ACTIVIDAD_ANTERIOR = guardados::ACTIVIDAD_ANTERIOR.nombre;

// "2027-01-05T03:10:00Z".
std::string fecha_iso(std::int64_t segundos_unix);

// ---- The ledger: every local item whose exact bytes the service lacks ----

enum class MotivoSoloAqui : std::uint8_t {
  Editado,        // a synced file changed on this PC (changes are never uploaded)
  CarpetaLocal,   // a folder the service does not have (files below it are counted in it)
  Nombre,         // a name the service or Windows refuses
  SubidaFallida,  // its upload failed (detalle: the failure's text)
  EnEspera,       // uploads are paused or refused ("planLleno")
  Copia,          // a conflict copy not uploaded yet
};
std::string_view codigo_de(MotivoSoloAqui m);
std::optional<MotivoSoloAqui> motivo_de_codigo(std::string_view codigo);

struct ElementoSoloAqui {
  std::string ruta;
  MotivoSoloAqui motivo = MotivoSoloAqui::Editado;
  std::string detalle;                // CarpetaLocal: the number of files; SubidaFallida: the failure
  std::optional<std::int64_t> fecha;  // the file's last write, when known
  friend bool operator==(const ElementoSoloAqui&, const ElementoSoloAqui&) = default;
};

// What became of one upload candidate of the pass.
enum class FinSubida : std::uint8_t { Subida, EnEspera, Fallida, NombreRechazado };
struct CandidatoSubida {
  std::string ruta;
  FinSubida fin = FinSubida::EnEspera;
  std::string texto;  // the failure, for Fallida and NombreRechazado
};

// Whether a file's name is that of a conflict copy the engine made.
bool es_nombre_de_copia(std::string_view nombre);

// Pure: the ledger after a pass, sorted by ruta. `recorrido` is the walk the
// pass began with; `carpeta_remota` tells whether a lower-case path is a
// folder of the service; `candidatos` are the pass's upload candidates with
// their outcome; `copias` the conflict copies its steps made.
std::vector<ElementoSoloAqui> solo_aqui_de(const Recorrido& recorrido,
                                           const std::function<bool(std::string_view minus)>& carpeta_remota,
                                           const std::vector<CandidatoSubida>& candidatos,
                                           const std::vector<CopiaConflicto>& copias);

// The document of solo-aqui.json: {"actualizado", "total", "elementos"}, at
// most `maximo` elements (total counts all).
inline constexpr std::size_t kMaximoSoloAqui = 10'000;
std::string texto_solo_aqui(const std::vector<ElementoSoloAqui>& elementos, std::int64_t hora,
                            std::size_t maximo = kMaximoSoloAqui);
// The elements of such a document; empty when it is not one.
std::vector<ElementoSoloAqui> leer_texto_solo_aqui(std::string_view texto);

// ---- The guard against mass removal ----

// A pass holds its deletions and replacements of files with content on
// this PC when it would remove more than `maximo` of them, or more than
// half of them when there are at least `minimo_para_mitad`.
struct UmbralesRetencion {
  std::size_t maximo = 50;
  std::size_t minimo_para_mitad = 20;
};
bool retener(std::size_t quitados, std::size_t con_contenido, const UmbralesRetencion& u = {});

struct Retenido {
  std::string ruta;
  bool reemplazar = false;  // false: a deletion
  friend bool operator==(const Retenido&, const Retenido&) = default;
};
// retenidos.json: {"actualizado", "total", "elementos": [{"ruta", "accion"}]}.
std::string texto_retenidos(const std::vector<Retenido>& retenidos, std::int64_t hora);

// ---- The journal: one line per action taken ----
//
// actividad.jsonl, one compact object per line:
//   {"hora": UTC ISO 8601, "accion": ..., "ruta": ..., "motivo": ...[, "a": ...]}
// accion:
//   creado                an item of the service was put here
//   reemplazado           a file replaced because the service's copy changed
//   borrado               deleted because the service deleted it
//   copia_conflicto       the user's item kept aside ("a": where it went)
//   subido                a new file of this PC uploaded
//   adoptado              a file found here made the service's item in place
//   renombrado, movido    an Explorer rename or move carried to the service ("a": the new path)
//   borrado_explorador    an Explorer delete carried to the service
//   rechazado_explorador  an Explorer change the service refused
//   fijado, liberado      kept on this device / space freed
//   retenido              a removal held by the guard
enum class AccionActividad : std::uint8_t {
  Creado,
  Reemplazado,
  Borrado,
  CopiaConflicto,
  Subido,
  Adoptado,
  Renombrado,
  Movido,
  BorradoExplorador,
  RechazadoExplorador,
  Fijado,
  Liberado,
  Retenido,
};
std::string_view codigo_de(AccionActividad a);

struct Actividad {
  AccionActividad accion = AccionActividad::Creado;
  std::string ruta;
  std::string motivo;
  std::string a;  // a move's (or copy's) new path; empty: none
  friend bool operator==(const Actividad&, const Actividad&) = default;
};

// One line, ending in "\n".
std::string linea_actividad(const Actividad& a, std::int64_t hora);

// The journal grows to `limite` bytes, then moves to actividad.jsonl.1.
inline constexpr std::uintmax_t kLimiteActividad = 1024 * 1024;
// Appends the lines at once (no flush per line), moving the journal aside
// first when it has reached `limite`.
Hecho anotar_actividad(const std::filesystem::path& carpeta_datos, const std::vector<Actividad>& lineas,
                       std::int64_t hora, std::uintmax_t limite = kLimiteActividad);

}  // namespace tovix
