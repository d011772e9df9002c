#include "motor/lado_local.h"

#include "comun/archivos.h"

namespace tovix {

Resultado<std::filesystem::path> ruta_local(const std::filesystem::path& carpeta, const std::string& relativa) {
  std::filesystem::path out = carpeta;
  std::size_t inicio = 0;
  for (;;) {
    std::size_t fin = relativa.find('/', inicio);
    std::string_view parte =
        std::string_view(relativa).substr(inicio, fin == std::string::npos ? std::string::npos : fin - inicio);
    if (parte.empty() || parte == "." || parte == ".." ||
        parte.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
      return fallar(Falla::disco("ruta no válida: " + relativa));
    out /= ruta_de_utf8(parte);
    if (fin == std::string::npos) break;
    inicio = fin + 1;
  }
  return out;
}

}  // namespace tovix
