#pragma once
// The Explorer side's primitives: one folder's entries with their real
// names and placeholder facts, placeholders created and converted through
// the Cloud Files API, and plain deletes, renames and reads. The rules
// (lado_reglas.h) run over them with the Windows name rules on. Every call
// uses the "\\?\" form, so it reaches exactly the named item.
#include <filesystem>
#include <string>

#include "motor/primitivas.h"

namespace tovix {

// Where an item is: its volume and its path from the volume's root.
struct Lugar {
  unsigned long volumen = 0;
  std::wstring ruta;
};

class PrimitivasExplorador final : public Primitivas {
 public:
  explicit PrimitivasExplorador(std::filesystem::path carpeta);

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
  // `modificado` is a FILETIME: 100 ns units since 1601.
  std::optional<std::int64_t> segundos_unix(std::int64_t modificado) const override {
    if (modificado <= 0) return std::nullopt;
    return (modificado - 116'444'736'000'000'000LL) / 10'000'000;
  }
  // One open of the folder itself: where the system says it is tells a
  // link anywhere along it.
  Hecho carpetas_reales(const std::string& carpeta) const override;

  // The whole content of a file placeholder brought down (the platform asks
  // this program for it) or freed (only while in sync).
  Hecho hidratar(const std::string& ruta) { return traer_o_liberar(ruta, true); }
  Hecho deshidratar(const std::string& ruta) { return traer_o_liberar(ruta, false); }

 private:
  // The "\\?\" form of a relative path of real names ("" is the sync folder).
  std::wstring local(const std::string& ruta) const;
  // Where the item at `ruta` must be once nothing along it is a link: the
  // sync folder as the system resolves it, joined with the path's names.
  Lugar esperada(const std::string& ruta) const;
  Hecho crear(const std::string& ruta, const Nodo& nodo, bool carpeta);
  Hecho traer_o_liberar(const std::string& ruta, bool traer);

  // Read-only after construction: upload workers list, look and read at once.
  std::filesystem::path carpeta_;
  Lugar carpeta_real_;
};

}  // namespace tovix
