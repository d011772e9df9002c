#pragma once
// The local state: which items of the cloud folder are on this computer and
// in which version, kept as estado.json in the data folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "comun/falla.h"
#include "comun/registro_cambio.h"

namespace tovix {

// One synced item.
struct Nodo {
  std::string ruta;  // relative path, "/" between names
  std::string id;    // the service's id
  bool es_carpeta = false;
  std::uint64_t tamano = 0;  // tamanoBytes for a file, 0 for a folder
  std::string version;       // actualizadoEn for a file, empty for a folder
  friend bool operator==(const Nodo&, const Nodo&) = default;
};

// Keyed by relative path (exact text), ordered by the UTF-8 bytes of the key.
using EstadoLocal = std::map<std::string, Nodo>;

// The state a pass or an Explorer change starts from. A missing file is an
// empty state. A file that is there but cannot be read (an I/O error, no
// access) is a failure, and is left as it is for the next try: taken as
// empty, the save after it would forget every item on the disk. A file
// that reads but is not a state document is damaged: it is set aside as
// "estado.danado.json" beside it (replacing an older one) and the state is
// empty, as after a first start.
Resultado<EstadoLocal> leer_estado(const std::filesystem::path& ruta);

// What the file holds, for tests and tools: a missing, unreadable or
// malformed file gives an empty map, and nothing is moved.
EstadoLocal cargar_estado(const std::filesystem::path& ruta);

// Where leer_estado sets a damaged state aside.
std::filesystem::path ruta_estado_danado(const std::filesystem::path& ruta);

// Writes the whole map (to a "tmp" sibling, flushed, then renamed over
// `ruta`). Does not create the folder.
Hecho guardar_estado(const std::filesystem::path& ruta, const EstadoLocal& estado);

// The document guardar_estado writes, and its reader.
std::string texto_estado(const EstadoLocal& estado);
// Empty when the text is not one valid state document.
EstadoLocal leer_texto_estado(std::string_view texto);

// Applies an accepted Explorer change to the state in place: the item and
// everything below it (compared in lower case) is dropped or moved.
void aplicar_registro(EstadoLocal& estado, const RegistroCambio& registro);

// Whether an accepted Explorer change moved (from or to) or deleted `ruta`
// or a folder above it (compared in lower case).
bool toca(const RegistroCambio& registro, std::string_view ruta);

// The lower-case forms of all keys: what the local listing skips.
std::set<std::string> conocidos_de(const EstadoLocal& estado);

}  // namespace tovix
