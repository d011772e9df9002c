#pragma once
// What each local side (plain files, Explorer placeholders, an in-memory
// file system for simulations) supplies so that the rules of lado_reglas.h
// can run over it. The rules decide; a side only looks and acts.
//
// Paths. Every path given to a primitive is a relative path of REAL on-disk
// names, as a folder listing returned them, joined with "/" (the sync
// folder itself is ""). The rules have already checked that every folder
// along it is a real folder (never a link or junction; as listed, and again
// with carpetas_reales right before an acting call), that no component
// is empty, ".", "..", or holds "\", ":" or NUL, and, for names about to be
// created, the name rules in force. A side turns the path into its own form
// (the sync folder joined component by component; on Windows the "\\?\"
// form, so that no name is altered and long paths work) and must reach
// exactly the named item: no case folding, no dropping of trailing dots or
// spaces, no following of a link in the last component.
//
// Failures are of kind Disco with the system's text. A primitive never
// replaces an existing item, and never creates missing parents.
//
// Threads: the pass's thread calls everything, one call at a time; upload
// workers call `listar`, `ver` and `leer` concurrently with each other, so
// those three must be safe to call at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "comun/falla.h"
#include "motor/estado.h"

namespace tovix {

enum class ClaseEntrada : std::uint8_t {
  Carpeta,  // a real folder
  Archivo,  // a regular file (a placeholder included)
  Enlace,   // a symbolic link, junction or other name surrogate: never followed
  Otro,     // anything else (device, socket...): left alone
};

// One entry of a folder as the side sees it.
struct EntradaLocal {
  std::string nombre;  // the real on-disk name, UTF-8 (invalid units as U+FFFD)
  ClaseEntrada clase = ClaseEntrada::Otro;
  std::uint64_t tamano = 0;     // files: size (a placeholder's logical size)
  std::int64_t modificado = 0;  // files: last write time, in the side's own unit; only compared for equality
  // Placeholder facts, where the side has them.
  bool es_marcador = false;              // a placeholder (a side without them: false)
  std::optional<std::string> identidad;  // its identity (the service id), when readable
  bool en_sync = false;                  // unchanged since the engine put it there
  bool con_contenido = true;             // false: its bytes are on the service only (cannot be read)
  std::uint32_t fijado = 0;              // its pin state, where the side has one (0: none)
  // A plain file that holds no data at all, only holes (where the side can
  // tell): what a placeholder of the plain-file side is, and what one whose
  // mark a power cut lost is left as. Nobody's bytes are in it.
  bool sin_datos = false;
  friend bool operator==(const EntradaLocal&, const EntradaLocal&) = default;
};

class Primitivas {
 public:
  virtual ~Primitivas() = default;

  // The entries of one folder, without "." and "..", in any order. A folder
  // that cannot be opened or read fails.
  virtual Resultado<std::vector<EntradaLocal>> listar(const std::string& carpeta) const = 0;
  // The entry at exactly this path, fresh from the disk (nombre: its last
  // component as stored); nothing when no item is there.
  virtual Resultado<std::optional<EntradaLocal>> ver(const std::string& ruta) const = 0;
  // For a walk of the whole tree, which needs the facts of few files: the
  // folder's real folders (only their names and kind are needed) and the
  // regular files whose name `quiere` accepts, with all their facts; nothing
  // else. A side that gets every fact with the listing filters listar().
  using QuiereArchivo = std::function<bool(const std::string& nombre)>;
  virtual Resultado<std::vector<EntradaLocal>> listar_para_recorrer(const std::string& carpeta,
                                                                    const QuiereArchivo& quiere) const {
    auto entradas = listar(carpeta);
    if (!entradas) return entradas;
    std::erase_if(*entradas, [&](const EntradaLocal& e) {
      return e.clase != ClaseEntrada::Carpeta && (e.clase != ClaseEntrada::Archivo || !quiere(e.nombre));
    });
    return entradas;
  }

  // A folder / file placeholder carrying the node's id (file: the node's
  // tamano, content left on the service), marked in sync. Fails when the
  // name is taken.
  virtual Hecho crear_carpeta(const std::string& ruta, const Nodo& nodo) = 0;
  virtual Hecho crear_archivo(const std::string& ruta, const Nodo& nodo) = 0;
  // crear_archivo / crear_carpeta, and when it succeeds, `hecha` may
  // receive the entry made exactly as ver() would now report it: a side
  // that learns every fact of the new item while making it spares the
  // caller that look. Left empty, the caller looks.
  virtual Hecho crear_archivo_viendo(const std::string& ruta, const Nodo& nodo, std::optional<EntradaLocal>& hecha) {
    hecha.reset();
    return crear_archivo(ruta, nodo);
  }
  virtual Hecho crear_carpeta_viendo(const std::string& ruta, const Nodo& nodo, std::optional<EntradaLocal>& hecha) {
    hecha.reset();
    return crear_carpeta(ruta, nodo);
  }
  // Makes the existing item `hay` (what `listar` or `ver` reported at
  // `ruta`; a folder for a folder node, a file for a file node) the node's
  // placeholder in place, in sync, keeping its content: converting a plain
  // item, or only marking in sync a placeholder already carrying the id.
  virtual Hecho adoptar(const std::string& ruta, const EntradaLocal& hay, const Nodo& nodo) = 0;

  // Deletes one file, or one link itself (never what it points to).
  virtual Hecho borrar_archivo(const std::string& ruta) = 0;
  // Deletes a folder that is empty; fails otherwise.
  virtual Hecho borrar_carpeta_vacia(const std::string& ruta) = 0;
  // Renames an entry inside the folder `carpeta`, from name `desde` to name
  // `hacia`; fails when `hacia` is taken.
  virtual Hecho renombrar(const std::string& carpeta, const std::string& desde, const std::string& hacia) = 0;

  // Fails unless every folder along `carpeta` is a real folder at this very
  // moment (looked at afresh, never through a link; "" is the sync folder
  // itself). The rules call it right before each call that acts on an item
  // below it: a folder the pass listed may have been swapped for a link or
  // junction since, and acting through it would reach outside the sync
  // folder. The default looks at each folder with ver(), from the top.
  virtual Hecho carpetas_reales(const std::string& carpeta) const;

  // Exactly `largo` bytes from `desde` (the whole file when largo is
  // absent); a file that ends first fails.
  virtual Resultado<std::string> leer(const std::string& ruta, std::uint64_t desde,
                                      std::optional<std::uint64_t> largo) const = 0;
  // A file's `modificado` as seconds since 1970 UTC; nothing when this side's
  // unit cannot be told apart from an equality mark.
  virtual std::optional<std::int64_t> segundos_unix(std::int64_t /*modificado*/) const { return std::nullopt; }

  // Exactly `largo` bytes from `desde` into `destino`, reusing its memory
  // when it is large enough; on failure its content is unspecified.
  virtual Hecho leer_en(const std::string& ruta, std::uint64_t desde, std::uint64_t largo, std::string& destino) const {
    auto r = leer(ruta, desde, largo);
    if (!r) return fallar(std::move(r.error()));
    destino = std::move(*r);
    return {};
  }
};

}  // namespace tovix
