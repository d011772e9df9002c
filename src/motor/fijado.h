#pragma once
// "Always keep on this device" and "Free up space": Explorer marks items
// under the sync folder pinned or unpinned and expects the provider to act.
// These are the decisions, free of Windows: which state applies to an item
// (its own, or its folder's), what that asks of a placeholder, and the sweep
// that walks the sync folder and carries it out through a small interface.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comun/falla.h"
#include "motor/solo_aqui.h"

namespace tovix {

// An item's pin state, with the platform's numbers (CF_PIN_STATE).
enum class Fijado : std::uint8_t {
  SinEspecificar = 0,
  Fijado = 1,    // always keep on this device
  Liberado = 2,  // free up space: online only
  Excluido = 3,
  Heredar = 4,  // whatever its folder has
};

// A number read from the platform, unknown numbers as SinEspecificar.
Fijado fijado_de(std::uint32_t numero);

// The state that applies to an item: its own when it has one (pinned,
// unpinned, excluded), else its folder's.
Fijado fijado_efectivo(Fijado propio, Fijado de_la_carpeta);

// What an item needs from the platform.
struct EstadoMarcador {
  bool carpeta = false;
  Fijado propio = Fijado::SinEspecificar;
  bool con_contenido = true;  // files: all of the bytes are on this device
  bool en_sync = false;       // unchanged since the engine last put it there
};

enum class AccionFijado : std::uint8_t { Nada, Hidratar, Deshidratar };

// Files only: a pinned file without its bytes is brought down; an unpinned
// one with them gives them up, but only while in sync: a file with changes
// not yet uploaded keeps its bytes, or they would be lost.
AccionFijado accion_fijado(Fijado efectivo, const EstadoMarcador& m);

// What the sweep needs from the platform. Paths are relative to the sync
// folder, "/"-separated, "" being the folder itself.
class MundoFijados {
 public:
  virtual ~MundoFijados() = default;
  struct Hijo {
    std::string nombre;
    bool carpeta = false;  // a real folder (never a link: those are left out)
  };
  virtual Resultado<std::vector<Hijo>> hijos(const std::string& carpeta) = 0;
  // nullopt: not a placeholder (a new file of the user's, not yet uploaded).
  virtual std::optional<EstadoMarcador> marcador(const std::string& ruta) = 0;
  virtual Hecho hidratar(const std::string& ruta) = 0;
  virtual Hecho deshidratar(const std::string& ruta) = 0;
};

struct ResumenFijados {
  std::size_t hidratados = 0;
  std::size_t deshidratados = 0;
  std::vector<std::pair<std::string, std::string>> fallas;  // path, reason
  std::vector<Actividad> actividad;                         // each file brought or freed, in order
};

// Walks the sync folder and hydrates or dehydrates each file as its
// effective pin state asks. A failure on one item is noted and the sweep
// goes on; a folder that cannot be listed is skipped.
ResumenFijados aplicar_fijados(MundoFijados& mundo);

}  // namespace tovix
