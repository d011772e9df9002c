#pragma once
// The proof that a local file is what the service holds: for each file this
// program uploaded, its relative path with the size and last write time it
// had when the upload began. A creation finding a plain file at that path
// adopts it only while both still match; any other file there is the
// user's and is kept as a conflict copy.
//
// The proof is written before the upload is confirmed, marked unanswered,
// and becomes proof only once the confirmation's answer arrives. An entry
// left unanswered (the answer was lost, or the program stopped) proves
// nothing until the next pass has compared the file with the service's
// (asentar_sin_respuesta in subidas.h).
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
  // the table. An unreadable file proves nothing.
  explicit Subidos(std::filesystem::path archivo);
  Subidos(const Subidos&) = delete;
  Subidos& operator=(const Subidos&) = delete;

  // The upload was confirmed: proof from now on.
  void poner(const std::string& ruta, const Huella& h);
  // The upload is about to be confirmed.
  void por_confirmar(const std::string& ruta, const Huella& h);
  // The proof for the path, if confirmed.
  std::optional<Huella> ver(const std::string& ruta) const;
  // The unanswered ones: lower-case path and huella.
  std::vector<std::pair<std::string, Huella>> sin_respuesta() const;
  void quitar(const std::string& ruta);

  struct Entrada {
    Huella huella;
    bool confirmada = true;
  };

 private:
  // With m_ held; failures cost only a later conflict copy.
  void anotar(const std::string& clave, const Entrada* e);  // null: removed
  bool guardar();                                           // true once the table holds every change

  mutable std::mutex m_;
  std::map<std::string, Entrada> tabla_;  // by lower-case relative path
  std::filesystem::path archivo_;
  std::filesystem::path diario_;
  std::size_t lineas_ = 0;  // in the journal
};

}  // namespace tovix
