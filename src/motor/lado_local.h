#pragma once
// The engine's only way to the local disk and Explorer. The Windows build
// implements it with placeholders; lado_archivos.h keeps plain files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "comun/falla.h"
#include "motor/estado.h"

namespace tovix {

// A local file the engine does not know yet.
struct ArchivoNuevo {
  std::string ruta;          // relative path
  std::uint64_t tamano = 0;  // size as the directory listing reports it
  friend bool operator==(const ArchivoNuevo&, const ArchivoNuevo&) = default;
};

// Every failure is of kind Disco. The creating, deleting and listing
// operations are called by the pass's thread one at a time; leer_entero,
// leer_trozo and carpeta_pendientes are called by upload workers at once,
// so they must be safe to call concurrently.
//
// Creation finding the path already taken: a matching item (a folder for
// a folder; a placeholder with the node's identity; a plain file whose size
// is the node's tamano) is adopted as the placeholder and the call
// succeeds; anything else there is a failure.
class LadoLocal {
 public:
  virtual ~LadoLocal() = default;
  virtual Hecho crear_carpeta_local(const std::string& ruta, const Nodo& nodo) = 0;
  virtual Hecho crear_archivo_local(const std::string& ruta, const Nodo& nodo) = 0;
  // Deletes the file at the path (a missing file, a folder or a file in
  // use fails and nothing is created), then creates the placeholder.
  virtual Hecho reponer_archivo_local(const std::string& ruta, const Nodo& nodo) = 0;
  // A folder is deleted with everything inside it; anything else as a file.
  virtual Hecho borrar_local(const std::string& ruta) = 0;
  // Depth first; skips files whose lower-case path is in `conocidos`; a
  // folder that is a link counts as a file; an unreadable folder fails all.
  virtual Resultado<std::vector<ArchivoNuevo>> listar_nuevos() const = 0;
  virtual Resultado<std::string> leer_entero(const std::string& ruta) const = 0;
  // Exactly `largo` bytes from `desde`; a file that ends first fails.
  virtual Resultado<std::string> leer_trozo(const std::string& ruta, std::uint64_t desde,
                                            std::uint64_t largo) const = 0;
  // The folder of pending multipart upload records.
  virtual std::filesystem::path carpeta_pendientes() const = 0;
};

// The local path of a relative path: the sync folder joined with its
// components. An empty component, ".", "..", or one holding "\", ":" or a
// NUL is refused (Disco), so nothing outside the sync folder is reached.
Resultado<std::filesystem::path> ruta_local(const std::filesystem::path& carpeta, const std::string& relativa);

}  // namespace tovix
