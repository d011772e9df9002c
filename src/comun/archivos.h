#pragma once
// File operations with the program's failure values (Disco with the
// system's text). Paths are std::filesystem paths; convert from UTF-8
// with ruta_de_utf8.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "comun/falla.h"

namespace tovix {

namespace fs = std::filesystem;

fs::path ruta_de_utf8(std::string_view utf8);
std::string utf8_de_ruta(const fs::path& p);

Resultado<std::string> leer_archivo(const fs::path& p);
// The same for a file of the program's own that is never larger than
// `limite` bytes: a larger one (damaged, or not ours) fails before it is
// held in memory.
Resultado<std::string> leer_archivo(const fs::path& p, std::uintmax_t limite);

// The same, with nullopt for a file that is not there: a file that is
// there but cannot be read (an I/O error, no access) is a failure, never
// taken for a missing one, and so is one larger than `limite` bytes.
Resultado<std::optional<std::string>> leer_archivo_si_existe(const fs::path& p, std::uintmax_t limite = UINTMAX_MAX);

// Hands the file's bytes to `recibir` in pieces, in order, without holding
// the whole file; stops early (and succeeds) once `recibir` answers false.
Hecho leer_archivo_por_partes(const fs::path& p, const std::function<bool(std::string_view)>& recibir);

// Creates or truncates the file and writes the bytes.
Hecho escribir_archivo(const fs::path& p, std::string_view bytes);

// Writes the bytes to `tmp`, flushes them to disk and renames `tmp` over
// `destino`, so readers see either the old or the new content.
Hecho escribir_reemplazando(const fs::path& destino, const fs::path& tmp, std::string_view bytes);

// Where a writer hands its bytes, piece by piece: false once a write failed
// (the writer may stop then; the failure is what the call returns).
using SalidaPorPartes = std::function<bool(std::string_view)>;

// The same for a document too large to build whole in memory: `producir`
// hands it to the sink in pieces, in order.
Hecho escribir_reemplazando_por_partes(const fs::path& destino, const fs::path& tmp,
                                       const std::function<void(const SalidaPorPartes&)>& producir);

// Appends the bytes to the file (created when missing), opened so that
// other handles may read, write and delete it. False when it could not be
// opened; a write failure is not reported.
bool anexar(const fs::path& p, std::string_view bytes);

// Appends the bytes to the file (created when missing) and flushes them to
// disk before it returns: a journal line that must outlive a power cut.
Hecho anexar_a_disco(const fs::path& p, std::string_view bytes);

// Moves a file, replacing the target.
Hecho mover_reemplazando(const fs::path& desde, const fs::path& hacia);

// Creates the folder with all missing parents.
Hecho crear_carpetas(const fs::path& p);

// The same for a folder of the program's own data (tokens, state, records,
// the log): on Linux the folder itself is left readable by its owner alone
// (0700), even when it already existed; on Windows it lies in the user's
// profile, whose permissions already are the user's.
Hecho crear_carpeta_privada(const fs::path& p);

// Deletes a file; true when it is gone.
bool borrar_archivo(const fs::path& p);

}  // namespace tovix
