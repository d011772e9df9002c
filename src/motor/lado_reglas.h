#pragma once
// The local-side rules, written once for every side: a LadoLocal over the
// Primitivas a side supplies (primitivas.h).
//
// Paths. A relative path is resolved from the sync folder one component at
// a time, by listing each folder: the entry taken is the one whose real
// name equals the asked name without regard to case (the exact spelling
// first); nothing else ever stands for it (a trailing "." or " " is never
// dropped). Every folder along the path must be a real folder: a link,
// junction or file there means the item is not below the sync folder. The
// listings are kept for the pass, so each step looks at the folders along
// its path again right before it acts (Primitivas::carpetas_reales): one
// swapped for a link meanwhile fails the step, and nothing is done or read
// through it.
//
// Creation (crear_carpeta_local, crear_archivo_local) finding the name taken:
// - a folder for a folder: adopted; a placeholder of another id is kept as
//   it is when the state holds the path (the engine's folder, which the
//   service replaced by another at the same path), else set aside;
// - a placeholder with the node's identity, in sync: adopted, unless it is
//   of another size than the node's (an older version: replaced);
// - a placeholder with another identity, in sync: the engine's own, replaced;
// - a plain file this program uploaded (Subidos) and unchanged since, of the
//   node's size, that became this very service item (its id and version):
//   adopted;
// - anything else (the user's file, an edited placeholder, a link, a folder
//   where a file goes, a file where a folder goes) is renamed in its folder
//   to a conflict copy, "{name} (conflicto {yyyy-mm-dd hhmm}){.ext}" (with a
//   counter when taken), and the placeholder is created in its place.
// Reponer replaces a placeholder in sync; anything else there is kept as a
// conflict copy first (a folder there fails, as before); nothing there: the
// placeholder is created. Borrar deletes a
// placeholder in sync; a changed or unknown file becomes a conflict copy; a
// link is left alone; a folder loses what the engine put there and is
// removed only when nothing else is left in it. A path that is already gone
// (or whose folder is gone or is no real folder) is deleted already.
//
// Listing: folders are descended into, regular files not in `conocidos`
// are listed; links and other entries are never listed nor followed.
//
// Windows name rules (nombres_windows): a name Windows cannot hold
// (nombres.h) is never created; the step fails with a Disco failure saying
// the name is not allowed on Windows, and nothing is touched.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "motor/lado_local.h"
#include "motor/primitivas.h"
#include "motor/subidos.h"

namespace tovix {

struct OpcionesLado {
  // Lower-case paths of the state's entries: the listing skips them, and a
  // creation there finds an item the engine put there.
  std::set<std::string> conocidos;
  std::filesystem::path pendientes;  // the folder of multipart records
  std::shared_ptr<Subidos> subidos;  // own uploads; none: no plain file is ever adopted
  bool nombres_windows = false;      // the Explorer side: on
  // Every file counts as holding its bytes on this PC (plain files: a
  // placeholder there is all the user has of it).
  bool todo_con_contenido = false;
  // Seconds since 1970 in local time, for the names of conflict copies;
  // empty: the system's clock and time zone.
  std::function<std::int64_t()> segundos_locales;
};

// How a creation treats the item already at its path.
enum class Ocupado : std::uint8_t {
  Adoptar,     // make it the node's placeholder in place
  Reemplazar,  // the engine's own placeholder of another item: delete, then create
  Apartar,     // the user's: conflict copy, then create
  Rechazar,    // fail, touch nothing
  Conservar,   // the engine's own folder, standing for the node as it is: nothing to do
};
// `subida`: the huella recorded when this program uploaded the file at that
// path; `conocida`: the state holds the path (the engine put an item there).
Ocupado decidir_ocupado(bool quiere_carpeta, const EntradaLocal& hay, const Nodo& nodo,
                        const std::optional<Huella>& subida, bool conocida = false);

// What a Windows directory entry is, from its attributes and reparse tag.
// A reparse point is a link (never followed) only when its tag is a name
// surrogate (bit 0x20000000: symbolic links, junctions...); any other tag
// (placeholders, deduplicated or compressed files...) leaves a real file or
// folder. The reparse attribute with tag 0, which Windows never gives but
// Wine shows for its Unix links, is a link too. Devices, and the Linux
// subsystem's sockets, pipes and devices, are Otro.
ClaseEntrada clase_de_windows(std::uint32_t atributos, std::uint32_t etiqueta);

// "{name} (conflicto {yyyy-mm-dd hhmm}){.ext}"; n > 1 adds " n" after the
// time. Folders (con_extension false) keep the whole name before it. The
// extension is the last one, with a ".tar" before it ("a.tar.gz" keeps
// ".tar.gz"). The copy is never longer than a name can be (255 UTF-16
// units on Windows, 255 bytes on other systems): the name before the mark
// is shortened, at a character's boundary, keeping the extension (one too
// long to keep goes with the name).
enum class MedidaNombre : std::uint8_t { Utf16, Bytes };
std::string nombre_conflicto(const std::string& nombre, std::int64_t segundos_locales, unsigned n, bool con_extension,
                             MedidaNombre medida = MedidaNombre::Utf16);

class LadoReglas : public LadoLocal {
 public:
  LadoReglas(std::unique_ptr<Primitivas> primitivas, OpcionesLado opciones);
  ~LadoReglas() override;
  LadoReglas(const LadoReglas&) = delete;
  LadoReglas& operator=(const LadoReglas&) = delete;

  Hecho crear_carpeta_local(const std::string& ruta, const Nodo& nodo) override;
  Hecho crear_archivo_local(const std::string& ruta, const Nodo& nodo) override;
  Hecho reponer_archivo_local(const std::string& ruta, const Nodo& nodo) override;
  Hecho borrar_local(const std::string& ruta) override;
  Resultado<std::vector<ArchivoNuevo>> listar_nuevos() const override;
  Resultado<Recorrido> recorrer() const override;
  Resultado<std::string> leer_entero(const std::string& ruta) const override;
  Resultado<std::string> leer_trozo(const std::string& ruta, std::uint64_t desde, std::uint64_t largo) const override;
  Hecho leer_trozo_en(const std::string& ruta, std::uint64_t desde, std::uint64_t largo,
                      std::string& destino) const override;
  std::filesystem::path carpeta_pendientes() const override { return o_.pendientes; }
  Resultado<Huella> huella(const std::string& ruta) const override;
  Hecho subida_confirmada(const std::string& ruta, const Huella& antes, const EnServicio& en_servicio) const override;
  Hecho subida_por_confirmar(const std::string& ruta, const Huella& antes) const override;
  std::vector<SubidaPropia> subidas_propias() const override;
  void olvidar_subida(const std::string& ruta) const override;
  std::vector<CopiaConflicto> tomar_copias() override;

  Primitivas& primitivas() { return *p_; }
  const Primitivas& primitivas() const { return *p_; }

 private:
  struct Carpeta;  // one folder's entries, as listed and kept up to date by this object
  struct Resuelta {
    std::string padre;                // the parent's real path ("" for the sync folder)
    std::string pedido;               // the last component as asked
    std::optional<EntradaLocal> hay;  // what is there under that name
    std::string real() const;         // real path of `hay`
    std::string nueva() const;        // where a new item goes
  };
  // Failure: a malformed path or an unreadable folder. Nothing: some folder
  // along the path is missing or is not a real folder.
  Resultado<std::optional<Resuelta>> resolver(const std::string& ruta) const;
  // With m_ held.
  Resultado<Carpeta*> carpeta(const std::string& real) const;
  void olvidar(const std::string& padre, const std::string& nombre);
  void olvidar_listados(const std::string& real);  // with m_ held: the folder's and those below it
  void refrescar(const std::string& padre, const std::string& nombre);

  Hecho crear(const std::string& ruta, const Nodo& nodo, bool es_carpeta);
  // The placeholder at res.nueva(), and its entry in the parent's listing:
  // the one the creation reports, else a fresh look.
  Hecho crear_en(const Resuelta& res, const Nodo& nodo, bool es_carpeta);
  Hecho apartar(const Resuelta& r);
  // Deletes what the engine put below `real`; the folder itself goes when
  // it is the engine's (`propia`) and nothing else is left in it.
  Hecho borrar_arbol(const std::string& real, bool propia);
  Resultado<std::string> archivo_para_leer(const std::string& ruta) const;
  // The walk of listar_nuevos; with `todo`, every file and folder into it.
  Hecho recorrer_en(std::vector<ArchivoNuevo>& nuevos, Recorrido* todo) const;

  std::unique_ptr<Primitivas> p_;
  OpcionesLado o_;
  mutable std::mutex m_;
  mutable std::map<std::string, std::unique_ptr<Carpeta>> carpetas_;
  std::vector<CopiaConflicto> copias_;
};

// How a program lays the rules over its sync folder (the Explorer's
// placeholders, plain files, the simulation's volume), given this pass's
// options.
using LadoSobre =
    std::function<std::unique_ptr<LadoLocal>(const std::filesystem::path& carpeta, OpcionesLado opciones)>;
using HacerLado =
    std::function<std::unique_ptr<LadoLocal>(const std::filesystem::path& carpeta, std::set<std::string> conocidos)>;

// The one builder of each pass's local side (EntornoBucle::hacer_lado), for
// the exe, tovix-linux and the simulation: `comunes` (the multipart records,
// the proof of own uploads kept for the whole run, the name rules, the
// local clock) with the pass's state entries as `conocidos`, handed to `sobre`.
HacerLado hacer_lado(OpcionesLado comunes, LadoSobre sobre);

}  // namespace tovix
