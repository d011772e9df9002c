#pragma once
// An in-memory volume that behaves like a Windows one where the engine can
// trip: names are found without regard to case and keep the case they were
// created with; the path layer applications and Explorer use drops trailing
// dots and spaces and refuses device names (the "\\?\" form the program
// uses does neither); a link or junction in the middle of a path is
// followed, as Windows does, and a file link read is read through; a file
// in use cannot be deleted or renamed; placeholders carry their identity,
// in-sync mark and whether their content is here.
//
// The volume holds the sync folder "Tovix" and, beside it, "fuera": what a
// link may point to, which nothing of the program may read or change.
// Paths are volume paths joined with "/" ("Tovix/a/b").
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "motor/primitivas.h"

namespace tovix::simulacion {

class DiscoMemoria {
 public:
  struct Item {
    ClaseEntrada clase = ClaseEntrada::Carpeta;
    std::string nombre;
    std::string datos;    // a file's bytes, when its content is here
    EntradaLocal hechos;  // size, time and placeholder facts (nombre, clase unused)
    std::string destino;  // a link's target (volume path)
    bool en_uso = false;
    std::map<std::string, std::unique_ptr<Item>> hijos;  // by lower-case name
  };

  DiscoMemoria();

  std::mutex& candado() const { return m_; }

  // ---- with candado() held ----
  // The item at a path; links in the middle are followed, the last one
  // too when `seguir`. Null when missing.
  Item* buscar(const std::string& ruta, bool seguir = false, bool* siguio = nullptr);
  // The same for the program: a link it goes through is noted, as nothing
  // of the program may follow one.
  Item* buscar_del_programa(const std::string& ruta, bool seguir);
  // The links the program went through since the last call.
  std::vector<std::string> enlaces_seguidos();
  // The entry as the primitives report it.
  static EntradaLocal entrada(const Item& i);
  // Adds a child; fails (null) when the name is taken.
  Item* agregar(Item& padre, const std::string& nombre, ClaseEntrada clase);
  std::int64_t tic() { return ++reloj_; }

  // ---- what applications and Explorer do (the Win32 path layer) ----
  // The name as that layer leaves it: trailing dots and spaces dropped;
  // nothing when it refuses the name (device names, empty).
  static std::optional<std::string> nombre_win32(const std::string& nombre);
  // Creates or overwrites a file (a placeholder is hydrated first and is
  // no longer in sync). Returns the path written, or nothing.
  std::optional<std::string> escribir(const std::string& carpeta, const std::string& nombre, const std::string& datos);
  std::optional<std::string> crear_carpeta(const std::string& carpeta, const std::string& nombre);
  std::optional<std::string> enlazar(const std::string& carpeta, const std::string& nombre, const std::string& destino,
                                     bool a_carpeta);
  bool renombrar(const std::string& desde, const std::string& carpeta, const std::string& nombre);
  // One file, link or empty folder.
  bool borrar(const std::string& ruta);
  // A folder and everything in it (a link inside is removed, not followed).
  bool borrar_arbol(const std::string& ruta);
  void poner_en_uso(const std::string& ruta, bool si);
  void cerrar_todo();

  struct Visto {
    std::string ruta;  // below the sync folder
    ClaseEntrada clase;
    EntradaLocal hechos;
    std::string datos;
    bool en_uso = false;
  };
  // The sync folder, depth first, links not followed.
  std::vector<Visto> recorrer(const std::string& desde = "Tovix") const;
  // Every file below a folder of the volume: path -> bytes.
  std::map<std::string, std::string> foto(const std::string& carpeta) const;

 private:
  mutable std::mutex m_;
  Item raiz_;
  std::int64_t reloj_ = 1000;
  std::vector<std::string> seguidos_;
};

// The primitives of the local-side rules over the volume's sync folder.
// `sin_prefijo` makes them use the Win32 path layer, as a side that forgot
// the "\\?\" form would: trailing dots and spaces are dropped.
class PrimitivasMemoria final : public Primitivas {
 public:
  explicit PrimitivasMemoria(DiscoMemoria& disco, bool sin_prefijo = false) : d_(disco), sin_prefijo_(sin_prefijo) {}

  Resultado<std::vector<EntradaLocal>> listar(const std::string& carpeta) const override;
  Resultado<std::optional<EntradaLocal>> ver(const std::string& ruta) const override;
  Hecho crear_carpeta(const std::string& ruta, const Nodo& nodo) override;
  Hecho crear_archivo(const std::string& ruta, const Nodo& nodo) override;
  Hecho adoptar(const std::string& ruta, const EntradaLocal& hay, const Nodo& nodo) override;
  Hecho borrar_archivo(const std::string& ruta) override;
  Hecho borrar_carpeta_vacia(const std::string& ruta) override;
  Hecho renombrar(const std::string& carpeta, const std::string& desde, const std::string& hacia) override;
  Resultado<std::string> leer(const std::string& ruta, std::uint64_t desde,
                              std::optional<std::uint64_t> largo) const override;

 private:
  std::string vol(const std::string& ruta) const;
  Hecho crear(const std::string& ruta, const Nodo& nodo, ClaseEntrada clase);

  DiscoMemoria& d_;
  bool sin_prefijo_;
};

}  // namespace tovix::simulacion
