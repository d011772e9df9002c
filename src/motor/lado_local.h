#pragma once
// The engine's only way to the local disk and Explorer. The Windows build
// implements it with placeholders; lado_archivos.h keeps plain files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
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

// A file's size and last write time as its side reports them (the time in
// the side's own unit, only compared for equality).
struct Huella {
  std::uint64_t tamano = 0;
  std::int64_t modificado = 0;
  friend bool operator==(const Huella&, const Huella&) = default;
};

// A regular file the walk saw, known to the state or not.
struct ArchivoVisto {
  std::string ruta;
  bool conocido = false;              // the state holds its path
  bool en_sync = true;                // unchanged since the engine put it there (a plain file: as seen)
  bool es_marcador = false;           // the engine's placeholder
  bool con_contenido = false;         // its bytes are on this PC (hydrated, pinned; on the plain side every file)
  std::optional<std::int64_t> fecha;  // last write, seconds since 1970 UTC, when the side can tell
  friend bool operator==(const ArchivoVisto&, const ArchivoVisto&) = default;
};

// A real folder the walk went into.
struct CarpetaVista {
  std::string ruta;
  bool conocida = false;  // the state holds its path
  friend bool operator==(const CarpetaVista&, const CarpetaVista&) = default;
};

// One walk of the sync folder: the upload candidates and what else is there.
struct Recorrido {
  std::vector<ArchivoNuevo> nuevos;    // as listar_nuevos() lists them
  std::vector<ArchivoVisto> archivos;  // every regular file, depth first
  std::vector<CarpetaVista> carpetas;  // every real folder, parents first
};

// The service's item an upload became: its id and actualizadoEn.
struct EnServicio {
  std::string id;
  std::string version;
  friend bool operator==(const EnServicio&, const EnServicio&) = default;
};

// A file this program uploaded, as its proof keeps it.
struct SubidaPropia {
  std::string ruta;         // lower-case relative path
  Huella huella;            // the file's when its upload began
  bool confirmada = false;  // false: the confirmation's answer never came
  EnServicio en_servicio;   // the service's item it became; empty: not known
  friend bool operator==(const SubidaPropia&, const SubidaPropia&) = default;
};

// A user's item moved aside, in its folder, so that the service's item could
// take its place or go: the next pass uploads it as a new file.
struct CopiaConflicto {
  std::string ruta;   // where it was (relative path)
  std::string copia;  // where it is now
  friend bool operator==(const CopiaConflicto&, const CopiaConflicto&) = default;
};

// Every failure is of kind Disco. The creating, deleting and listing
// operations are called by the pass's thread one at a time; leer_entero,
// leer_trozo and carpeta_pendientes are called by upload workers at once,
// so they must be safe to call concurrently.
//
// The rules behind these operations (path checks, adoption, conflict
// copies, what a delete keeps) are written once in lado_reglas.h.
class LadoLocal {
 public:
  virtual ~LadoLocal() = default;
  virtual Hecho crear_carpeta_local(const std::string& ruta, const Nodo& nodo) = 0;
  virtual Hecho crear_archivo_local(const std::string& ruta, const Nodo& nodo) = 0;
  // Deletes the file at the path (a folder or a file in use fails and
  // nothing is created), then creates the placeholder; with no file there
  // (its folder there), only creates it.
  virtual Hecho reponer_archivo_local(const std::string& ruta, const Nodo& nodo) = 0;
  // A folder is deleted with everything inside it; anything else as a file.
  virtual Hecho borrar_local(const std::string& ruta) = 0;
  // Depth first; skips files whose lower-case path is in `conocidos`; a
  // folder that is a link counts as a file; an unreadable folder fails all.
  virtual Resultado<std::vector<ArchivoNuevo>> listar_nuevos() const = 0;
  // The same walk, telling also the facts of the files and folders the state
  // knows (what is only on this PC, what a pass would remove). A side that
  // cannot tell gives the candidates alone.
  virtual Resultado<Recorrido> recorrer() const {
    auto nuevos = listar_nuevos();
    if (!nuevos) return fallar(std::move(nuevos.error()));
    Recorrido r;
    r.nuevos = std::move(*nuevos);
    return r;
  }
  virtual Resultado<std::string> leer_entero(const std::string& ruta) const = 0;
  // Exactly `largo` bytes from `desde`; a file that ends first fails.
  virtual Resultado<std::string> leer_trozo(const std::string& ruta, std::uint64_t desde,
                                            std::uint64_t largo) const = 0;
  // The same bytes into `destino`, whose memory is reused when it is large
  // enough (a part worker reads every part into one buffer). On failure its
  // content is unspecified.
  virtual Hecho leer_trozo_en(const std::string& ruta, std::uint64_t desde, std::uint64_t largo,
                              std::string& destino) const {
    auto r = leer_trozo(ruta, desde, largo);
    if (!r) return fallar(std::move(r.error()));
    destino = std::move(*r);
    return {};
  }
  // The folder of pending multipart upload records.
  virtual std::filesystem::path carpeta_pendientes() const = 0;

  // Size and last write time of the regular file at the path (links are
  // not followed); anything else fails. Called by upload workers too.
  virtual Resultado<Huella> huella(const std::string& /*ruta*/) const {
    return tl::unexpected(Falla::disco("sin huella en este lado"));
  }
  // The upload of the file at `ruta`, which had `antes` when its upload
  // began, was confirmed and became `en_servicio` (empty: not known): while
  // the file keeps that huella, a creation of that service item at its path
  // adopts it. Called by upload workers. A failure: the proof could not be
  // kept (the disk full).
  virtual Hecho subida_confirmada(const std::string& /*ruta*/, const Huella& /*antes*/,
                                  const EnServicio& /*en_servicio*/) const {
    return {};
  }
  // The upload of the file at `ruta` (with `antes` when it began) is about
  // to be confirmed. Should the answer never come, the service may hold the
  // file all the same: this is what a later pass settles by comparing the
  // two (asentar_subidas). Called by upload workers; a failure (the
  // record could not be kept) means the confirmation must not be sent.
  virtual Hecho subida_por_confirmar(const std::string& /*ruta*/, const Huella& /*antes*/) const { return {}; }
  // Every upload with a proof kept, confirmed or not.
  virtual std::vector<SubidaPropia> subidas_propias() const { return {}; }
  // Proves nothing any more: drop it.
  virtual void olvidar_subida(const std::string& /*ruta*/) const {}
  // The conflict copies made since the last call, in order.
  virtual std::vector<CopiaConflicto> tomar_copias() { return {}; }
};

// The local path of a relative path: the sync folder joined with its
// components. An empty component, ".", "..", or one holding "\", ":" or a
// NUL is refused (Disco), so nothing outside the sync folder is reached.
Resultado<std::filesystem::path> ruta_local(const std::filesystem::path& carpeta, const std::string& relativa);

}  // namespace tovix
