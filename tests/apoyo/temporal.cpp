#include "apoyo/temporal.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tovix::prueba {

CarpetaTemporal::CarpetaTemporal() {
  std::string plantilla = (std::filesystem::temp_directory_path() / "tovix-prueba-XXXXXX").string();
  if (!mkdtemp(plantilla.data())) throw std::runtime_error("mkdtemp");
  ruta_ = plantilla;
}

CarpetaTemporal::~CarpetaTemporal() {
  std::error_code ec;
  std::filesystem::permissions(ruta_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(ruta_, ec);
}

VariableEntorno::VariableEntorno(std::string nombre, std::optional<std::string> valor) : nombre_(std::move(nombre)) {
  if (const char* v = getenv(nombre_.c_str())) anterior_ = v;
  if (valor)
    setenv(nombre_.c_str(), valor->c_str(), 1);
  else
    unsetenv(nombre_.c_str());
}

VariableEntorno::~VariableEntorno() {
  if (anterior_)
    setenv(nombre_.c_str(), anterior_->c_str(), 1);
  else
    unsetenv(nombre_.c_str());
}

std::string leer(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void escribir(const std::filesystem::path& p, const std::string& contenido) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << contenido;
}

}  // namespace tovix::prueba
