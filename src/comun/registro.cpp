#include "comun/registro.h"

#include <exception>
#include <string>
#include <utility>

#include "comun/archivos.h"
#include "comun/carpeta_datos.h"

namespace tovix {

std::string linea_de_registro(std::string_view mensaje) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string salida;
  salida.reserve(mensaje.size());
  for (std::size_t i = 0; i < mensaje.size(); ++i) {
    const auto c = static_cast<unsigned char>(mensaje[i]);
    if (c == '\n') {
      salida += "\\n";
    } else if (c == '\r') {
      salida += "\\r";
    } else if (c == '\t') {
      salida += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      salida += "\\x";
      salida += HEX[c >> 4];
      salida += HEX[c & 0xF];
    } else if (c == 0xC2 && i + 1 < mensaje.size() && static_cast<unsigned char>(mensaje[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(mensaje[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls (NEL among them).
      const auto d = static_cast<unsigned char>(mensaje[++i]);
      salida += "\\u00";
      salida += HEX[d >> 4];
      salida += HEX[d & 0xF];
    } else {
      salida += static_cast<char>(c);
    }
  }
  return salida;
}

void registrar(const std::filesystem::path& carpeta, std::string_view mensaje,
               std::chrono::system_clock::time_point ahora) {
  try {
    std::error_code ec;
    (void)crear_carpeta_privada(carpeta);
    auto log = carpeta / guardados::LOG.nombre;
    auto tam = std::filesystem::file_size(log, ec);
    if (!ec && tam > LIMITE_LOG && !mover_reemplazando(log, carpeta / guardados::LOG_ANTERIOR.nombre)) {
      // The previous log could not be replaced (held open, or not a file):
      // the log still never grows past twice its limit; lines beyond that
      // are dropped until the move works again.
      if (tam > 2 * LIMITE_LOG) return;
    }
    auto segundos = std::chrono::duration_cast<std::chrono::seconds>(ahora.time_since_epoch()).count();
    if (segundos < 0) segundos = 0;
    std::string linea = std::to_string(segundos);
    linea += ' ';
    linea += linea_de_registro(mensaje);
    linea += '\n';
    anexar(log, linea);
  } catch (...) {
    // The log never disturbs its caller.
  }
}

void registrar(const std::filesystem::path& carpeta, std::string_view mensaje) {
  registrar(carpeta, mensaje, std::chrono::system_clock::now());
}

Registro registro_en(std::filesystem::path carpeta) {
  return [carpeta = std::move(carpeta)](std::string_view mensaje) { registrar(carpeta, mensaje); };
}

namespace {
Registro& registro_del_programa() {
  static Registro registro;
  return registro;
}
}  // namespace

Registro poner_registro_del_programa(Registro registro) {
  return std::exchange(registro_del_programa(), std::move(registro));
}

void registrar(std::string_view mensaje) {
  if (const Registro& r = registro_del_programa()) r(mensaje);
}

std::string describir_excepcion(const std::exception_ptr& e) {
  if (!e) return "terminación sin excepción";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "excepción desconocida";
  }
}

void sin_escapes(const std::function<void()>& cuerpo) {
  try {
    cuerpo();
  } catch (...) {
    registrar("la app se cerró por un error: " + describir_excepcion(std::current_exception()));
  }
}

}  // namespace tovix
