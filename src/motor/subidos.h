#pragma once
// The proof that a local file is what the service holds: for each file this
// program uploaded, its relative path with the size and last write time it
// had when the upload began, and the service's item it became (id and
// actualizadoEn, read from the folder's listing right after the
// confirmation). A creation finding a plain file at that path adopts it only
// while the file still matches and the service's item is that one; any
// other file there is the user's and is kept as a conflict copy. Where the
// service's item is not known or is another version, the next pass compares
// the bytes first (asentar_subidas in subidas.h).
//
// The proof is written before the upload is confirmed, marked unanswered,
// and becomes proof only once the confirmation's answer arrives. An entry
// left unanswered (the answer was lost, or the program stopped) proves
// nothing until the next pass has compared the file with the service's
// (asentar_subidas in subidas.h).
//
// The life of an upload, across this file, subidas.h and pendiente.h over
// two passes: README.md, "The life of an upload".
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "motor/lado_local.h"

namespace tovix {

class Subidos {
 public:
  // In memory only.
  Subidos() = default;
  // Kept in `archivo` (loaded now) and a journal beside it (the file's
  // name with ".diario"): each change is one line appended and flushed to
  // disk before the call returns, so a change costs the same however many
  // entries there are; the table is rewritten whole (through a "tmp"
  // sibling) and the journal started over once the journal is longer than
  // the table.
  explicit Subidos(std::filesystem::path archivo);
  Subidos(const Subidos&) = delete;
  Subidos& operator=(const Subidos&) = delete;

  // Whether the proofs kept on disk were read: a table or journal that is
  // there but cannot be read is a failure (read again at the next call),
  // and no file may be judged without them (this program's own uploads
  // would look like the user's files and go up again).
  Hecho cargados();

  // Each change is on disk when it succeeds (its journal line, or failing
  // that the whole table); a failure (the disk full) is what the caller
  // must not go on without: no confirmation is sent before its proof is
  // kept.
  // The upload was confirmed (and became `en_servicio`, when known): proof from now on.
  Hecho poner(const std::string& ruta, const Huella& h, const EnServicio& en_servicio = {});
  // The upload is about to be confirmed.
  Hecho por_confirmar(const std::string& ruta, const Huella& h);
  Hecho quitar(const std::string& ruta);

  struct Entrada {
    Huella huella;
    bool confirmada = true;
    EnServicio en_servicio;  // empty: not known
    friend bool operator==(const Entrada&, const Entrada&) = default;
  };

  // The proof for the path, if confirmed.
  std::optional<Entrada> ver(const std::string& ruta) const;
  // The unanswered ones: lower-case path and huella.
  std::vector<std::pair<std::string, Huella>> sin_respuesta() const;
  // Every entry, by lower-case path.
  std::vector<SubidaPropia> todas() const;

 private:
  // With m_ held.
  Hecho cargar();
  Hecho anotar(const std::string& clave, const Entrada* e);  // null: removed
  Hecho guardar();                                           // done once the table holds every change

  mutable std::mutex m_;
  std::map<std::string, Entrada> tabla_;  // by lower-case relative path
  std::filesystem::path archivo_;
  std::filesystem::path diario_;
  std::size_t lineas_ = 0;      // in the journal
  bool linea_cortada_ = false;  // a failed append may have left part of a line
  std::optional<Falla> sin_cargar_;
};

}  // namespace tovix
