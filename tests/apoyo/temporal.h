#pragma once
// A fresh temporary folder for one test, removed afterwards, and a guard
// that sets an environment variable for the scope of a test.
#include <filesystem>
#include <optional>
#include <string>

namespace tovix::prueba {

class CarpetaTemporal {
 public:
  CarpetaTemporal();
  ~CarpetaTemporal();
  CarpetaTemporal(const CarpetaTemporal&) = delete;
  CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;
  const std::filesystem::path& ruta() const { return ruta_; }
  std::filesystem::path operator/(const std::string& s) const { return ruta_ / s; }

 private:
  std::filesystem::path ruta_;
};

class VariableEntorno {
 public:
  // Sets `nombre` to `valor`, or unsets it when valor is absent.
  VariableEntorno(std::string nombre, std::optional<std::string> valor);
  ~VariableEntorno();
  VariableEntorno(const VariableEntorno&) = delete;
  VariableEntorno& operator=(const VariableEntorno&) = delete;

 private:
  std::string nombre_;
  std::optional<std::string> anterior_;
};

std::string leer(const std::filesystem::path& p);
void escribir(const std::filesystem::path& p, const std::string& contenido);

}  // namespace tovix::prueba
