#pragma once
// The proof that a local file is what the service holds: for each file this
// program uploaded, its relative path with the size and last write time it
// had when the upload began. A creation finding a plain file at that path
// adopts it only while both still match; any other file there is the
// user's and is kept as a conflict copy.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "motor/lado_local.h"

namespace tovix {

class Subidos {
 public:
  // In memory only.
  Subidos() = default;
  // Kept in `archivo` (loaded now; rewritten whole, through a "tmp"
  // sibling, after every change). An unreadable file proves nothing.
  explicit Subidos(std::filesystem::path archivo);
  Subidos(const Subidos&) = delete;
  Subidos& operator=(const Subidos&) = delete;

  void poner(const std::string& ruta, const Huella& h);
  std::optional<Huella> ver(const std::string& ruta) const;
  void quitar(const std::string& ruta);

 private:
  void guardar();  // with m_ held; failures cost only a later conflict copy

  mutable std::mutex m_;
  std::map<std::string, Huella> tabla_;  // by lower-case relative path
  std::filesystem::path archivo_;
};

}  // namespace tovix
