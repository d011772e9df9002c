#pragma once
// A LadoLocal over plain files, for platforms without placeholders (tests,
// Linux runs). A placeholder is a plain file of the service's size (sparse,
// no content) or a folder; its identity, size and in-sync mark live in a
// side table. Names are matched without regard to case, as Windows does.
// Reading a placeholder fails (nothing here can fetch its content).
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "motor/lado_local.h"

namespace tovix {

struct Marca {
  std::string id;
  std::uint64_t tamano = 0;
  bool en_sync = true;
  // False for a placeholder this side made: its bytes are on the service,
  // and reading it fails as a placeholder that cannot be hydrated would.
  // True for an adopted plain file.
  bool con_contenido = false;
  friend bool operator==(const Marca&, const Marca&) = default;
};

// The side table, keyed by the lower-case relative path. It may outlive a
// pass (one LadoArchivos per pass shares it) and may be kept in a file.
class Marcas {
 public:
  Marcas() = default;
  // Loads the file when it exists. Changes are written back by guardar(),
  // which each LadoArchivos calls when it goes (once per pass, not per
  // item), and when the table goes.
  explicit Marcas(std::filesystem::path archivo);
  ~Marcas();
  Marcas(const Marcas&) = delete;
  Marcas& operator=(const Marcas&) = delete;

  std::optional<Marca> ver(const std::string& ruta) const;
  void poner(const std::string& ruta, Marca m);
  // Drops the path and everything below it.
  void quitar(const std::string& ruta);
  // Writes the table when it changed since the last write. A lost table
  // only costs identities, which adoption restores, so failures are ignored.
  void guardar();

 private:
  mutable std::mutex m_;
  std::map<std::string, Marca> tabla_;
  std::filesystem::path archivo_;
  bool cambiada_ = false;
};

class LadoArchivos final : public LadoLocal {
 public:
  LadoArchivos(std::filesystem::path carpeta, std::set<std::string> conocidos, std::filesystem::path pendientes,
               std::shared_ptr<Marcas> marcas = nullptr);
  ~LadoArchivos() override;
  LadoArchivos(const LadoArchivos&) = delete;
  LadoArchivos& operator=(const LadoArchivos&) = delete;

  Hecho crear_carpeta_local(const std::string& ruta, const Nodo& nodo) override;
  Hecho crear_archivo_local(const std::string& ruta, const Nodo& nodo) override;
  Hecho reponer_archivo_local(const std::string& ruta, const Nodo& nodo) override;
  Hecho borrar_local(const std::string& ruta) override;
  Resultado<std::vector<ArchivoNuevo>> listar_nuevos() const override;
  Resultado<std::string> leer_entero(const std::string& ruta) const override;
  Resultado<std::string> leer_trozo(const std::string& ruta, std::uint64_t desde, std::uint64_t largo) const override;
  std::filesystem::path carpeta_pendientes() const override { return pendientes_; }

  // The placeholder mark of the item at `ruta`, if it is one.
  std::optional<Marca> marca(const std::string& ruta) const;
  const std::shared_ptr<Marcas>& marcas() const { return marcas_; }

 private:
  // The path on disk of an existing item, or where a new one would go:
  // every component but the last must be a real folder (links are not
  // followed); each component takes the case of an existing entry.
  Resultado<std::filesystem::path> resolver(const std::string& ruta) const;
  // resolver, refusing placeholders whose content is not here.
  Resultado<std::filesystem::path> para_leer(const std::string& ruta) const;
  Hecho crear(const std::string& ruta, const Nodo& nodo, bool carpeta, bool adoptar);

  std::filesystem::path carpeta_;
  std::set<std::string> conocidos_;
  std::filesystem::path pendientes_;
  std::shared_ptr<Marcas> marcas_;
};

}  // namespace tovix
