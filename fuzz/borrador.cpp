// The sign-in draft file: any content reads as a draft or as none; a draft
// read saves and reads back unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "comun/unicode.h"
#include "escritorio/borrador.h"
#include "exigir.h"

using namespace tovix;
namespace fs = std::filesystem;

namespace {

const fs::path& carpeta() {
  static const fs::path c = [] {
    fs::path p = fs::temp_directory_path() / ("tovix-fuzz-borrador-" + std::to_string(getpid()));
    fs::create_directories(p);
    return p;
  }();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  {
    std::ofstream f(carpeta() / ARCHIVO_BORRADOR, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(datos), static_cast<std::streamsize>(largo));
  }
  auto correo = leer_borrador(carpeta());
  if (!correo) return 0;
  EXIGIR(!recortar(*correo).empty());
  guardar_borrador(carpeta(), *correo);
  auto otra = leer_borrador(carpeta());
  EXIGIR(otra && *otra == *correo);
  return 0;
}
