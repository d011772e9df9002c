#include "windows/registro.h"

#include <string>

#include "comun/archivos.h"
#include "windows/datos.h"

namespace tovix {

void registrar(const std::filesystem::path& carpeta, std::string_view mensaje,
               std::chrono::system_clock::time_point ahora) {
  try {
    std::error_code ec;
    std::filesystem::create_directories(carpeta, ec);
    auto log = carpeta / "tovix.log";
    auto tam = std::filesystem::file_size(log, ec);
    if (!ec && tam > LIMITE_LOG) (void)mover_reemplazando(log, carpeta / "tovix.log.1");
    auto segundos = std::chrono::duration_cast<std::chrono::seconds>(ahora.time_since_epoch()).count();
    if (segundos < 0) segundos = 0;
    std::string linea = std::to_string(segundos);
    linea += ' ';
    linea += mensaje;
    linea += '\n';
    anexar(log, linea);
  } catch (...) {
    // The log never disturbs its caller.
  }
}

void registrar(const std::filesystem::path& carpeta, std::string_view mensaje) {
  registrar(carpeta, mensaje, std::chrono::system_clock::now());
}

void registrar(std::string_view mensaje) { registrar(carpeta_de_datos(), mensaje); }

}  // namespace tovix
