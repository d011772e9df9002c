#pragma once
// The decisions of the Explorer side that need no Windows call: what to do
// when a placeholder's path is already taken, and which change
// notifications the program passes over. The Cloud Files code only gathers
// the facts and carries out the answer.
#include <cstdint>
#include <optional>
#include <string>

#include "motor/estado.h"

namespace tovix {

// What the disk holds where a placeholder was to be created.
struct Existente {
  enum class Tipo : std::uint8_t { Carpeta, Archivo, Otro } tipo = Tipo::Otro;  // Otro: a link or junction
  bool es_marcador = false;                                                     // already a placeholder
  std::optional<std::string> identidad;  // its identity, when it is one and it could be read
  std::uint64_t tamano = 0;              // the file's size (logical size for a placeholder)
};

enum class Adopcion : std::uint8_t {
  Rechazar,      // the path stays taken: the creation fails
  Convertir,     // make the item a placeholder carrying the id, in sync
  MarcarEnSync,  // already the node's placeholder: only mark it in sync
};

// A folder is adopted as a folder; a placeholder only when it carries the
// node's id; a plain file (or a placeholder whose identity cannot be read)
// only when its size is the node's, which is what an upload of ours leaves.
Adopcion decidir_adopcion(bool quiere_carpeta, const Existente& existente, const Nodo& nodo);

// Flags of the rename and delete notifications.
inline constexpr std::uint32_t RENOMBRADO_ORIGEN_DENTRO = 0x2;
inline constexpr std::uint32_t RENOMBRADO_DESTINO_DENTRO = 0x4;
inline constexpr std::uint32_t BORRADO_ES_RECUPERACION = 0x2;

// A change raised by this very process (the engine's own deletes and
// replacements) must not reach the service: the service already has it.
bool es_propia(std::optional<std::uint32_t> pid_de_la_llamada, std::uint32_t pid_propio);
// Whether the handler answers success at once, without looking further.
bool pasar_renombrado(std::uint32_t flags, std::optional<std::uint32_t> pid_de_la_llamada, std::uint32_t pid_propio);
bool pasar_borrado(std::uint32_t flags, std::optional<std::uint32_t> pid_de_la_llamada, std::uint32_t pid_propio);

}  // namespace tovix
