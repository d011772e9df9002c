#pragma once
// The local side over plain files, for platforms without placeholders
// (tests, Linux runs): only the primitives of primitivas.h; the rules are
// those of lado_reglas.h. A placeholder is a plain file of the service's
// size (sparse, no content) or a folder; its identity, size, last write
// time and content mark live in a side table. A file is in sync while its
// size and last write time are those the engine left. Reading a
// placeholder fails (nothing here can fetch its content).
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "motor/lado_reglas.h"

namespace tovix {

struct Marca {
  std::string id;
  std::uint64_t tamano = 0;
  bool en_sync = true;
  // False for a placeholder this side made: its bytes are on the service,
  // and reading it fails as a placeholder that cannot be hydrated would.
  // True for an adopted plain file.
  bool con_contenido = false;
  // The file's last write time when the engine put it there (folders: 0).
  std::int64_t modificado = 0;
  // Written before the file is made, so that a file found there after a
  // kill, finished or not, is known as this side's (never a user's file of
  // zeros, which would go up as a conflict copy). `modificado` is then the
  // time the making began; the mark of the finished file replaces it.
  bool creando = false;
  friend bool operator==(const Marca&, const Marca&) = default;
};

// The side table, keyed by the lower-case relative path. It may outlive a
// pass (one LadoArchivos per pass shares it) and may be kept in a file.
class Marcas {
 public:
  Marcas() = default;
  // Loads the file when it exists. Every change is also appended at once
  // to a journal beside it (the file's name with ".diario"), so that a
  // process killed in the middle of a pass leaves every mark it made; the
  // whole table is written back by guardar(), which each LadoArchivos calls
  // when it goes (once per pass, not per item), and when the table goes,
  // and the journal then starts over.
  explicit Marcas(std::filesystem::path archivo);
  ~Marcas();
  Marcas(const Marcas&) = delete;
  Marcas& operator=(const Marcas&) = delete;

  // Whether the marks kept on disk were read: a table or journal that is
  // there but cannot be read is a failure (read again at the next call),
  // and nothing on the disk may be judged without them (every placeholder
  // would look like the user's file).
  Hecho cargadas();
  std::optional<Marca> ver(const std::string& ruta) const;
  // Each change is on disk (its journal line written) when it succeeds; a
  // failure (the disk full) leaves the table as it was, and what depended
  // on the mark must not stay on the disk without it.
  Hecho poner(const std::string& ruta, Marca m);
  // Drops the path and everything below it.
  Hecho quitar(const std::string& ruta);
  // Writes the table when it changed since the last write. A lost table
  // costs only identities: items then count as the user's and are kept.
  void guardar();

 private:
  Hecho cargar();  // with m_ held
  void quitar_de_la_tabla(const std::string& clave);
  Hecho anotar(const std::string& linea);  // with m_ held: one line of JSON, no line break

  mutable std::mutex m_;
  std::map<std::string, Marca> tabla_;
  std::filesystem::path archivo_;
  std::filesystem::path diario_;
  std::ofstream escritor_;
  std::string linea_;  // the journal line being written, kept for its room
  bool diario_abierto_ = false;
  bool linea_cortada_ = false;  // a failed write may have left part of a line
  bool cambiada_ = false;
  std::optional<Falla> sin_cargar_;
};

// The last write time this side records and compares.
std::int64_t modificado_de(const std::filesystem::path& p);

class LadoArchivos final : public LadoReglas {
 public:
  // Own uploads are proven through "subidos.json" beside `pendientes`.
  LadoArchivos(std::filesystem::path carpeta, std::set<std::string> conocidos, std::filesystem::path pendientes,
               std::shared_ptr<Marcas> marcas = nullptr);
  LadoArchivos(std::filesystem::path carpeta, OpcionesLado opciones, std::shared_ptr<Marcas> marcas = nullptr);
  ~LadoArchivos() override;
  LadoArchivos(const LadoArchivos&) = delete;
  LadoArchivos& operator=(const LadoArchivos&) = delete;

  // The placeholder mark of the item at `ruta`, if it is one.
  std::optional<Marca> marca(const std::string& ruta) const;
  const std::shared_ptr<Marcas>& marcas() const { return marcas_; }

  // Tests and fault runs: called with each new file's path once the file is
  // made, before the mark of the finished file is written.
  void al_crear_archivo(std::function<void(const std::string& ruta)> f);

 private:
  LadoArchivos(std::filesystem::path carpeta, OpcionesLado opciones, std::shared_ptr<Marcas> marcas, int);
  std::shared_ptr<Marcas> marcas_;
};

}  // namespace tovix
