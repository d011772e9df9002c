#pragma once
// The engine's local side on Windows: placeholders through the Cloud Files
// API, carrying the service id as their identity, plus the few plain file
// operations the engine needs. One object per pass.
#include <filesystem>
#include <set>
#include <string>

#include "motor/lado_local.h"

namespace tovix {

class LadoExplorador final : public LadoLocal {
 public:
  LadoExplorador(std::filesystem::path carpeta, std::set<std::string> conocidos, std::filesystem::path pendientes);

  Hecho crear_carpeta_local(const std::string& ruta, const Nodo& nodo) override;
  Hecho crear_archivo_local(const std::string& ruta, const Nodo& nodo) override;
  Hecho reponer_archivo_local(const std::string& ruta, const Nodo& nodo) override;
  Hecho borrar_local(const std::string& ruta) override;
  Resultado<std::vector<ArchivoNuevo>> listar_nuevos() const override;
  Resultado<std::string> leer_entero(const std::string& ruta) const override;
  Resultado<std::string> leer_trozo(const std::string& ruta, std::uint64_t desde, std::uint64_t largo) const override;
  std::filesystem::path carpeta_pendientes() const override { return pendientes_; }

 private:
  Hecho crear_placeholder(const std::string& ruta, const Nodo& nodo, bool carpeta);

  // Read-only after construction: upload workers call the readers at once.
  std::filesystem::path carpeta_;
  std::set<std::string> conocidos_;
  std::filesystem::path pendientes_;
};

}  // namespace tovix
