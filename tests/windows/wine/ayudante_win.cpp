// tovix-ayudante.exe: checks of the Windows-only pieces that need a real
// Windows user profile, run under Wine by scripts/probar.d/50-wine-programa.
//   tovix-ayudante boveda   the DPAPI token vault
// Prints one line per check; exit code 0 when all hold. Not shipped.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "comun/archivos.h"
#include "comun/compartido.h"
#include "windows/boveda.h"
#include "windows/datos.h"

namespace tovix {
namespace {

int fallas = 0;

void comprobar(bool ok, const char* que) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", que);
  if (!ok) ++fallas;
}

int probar_boveda() {
  // A data folder of its own, so the program's real one stays untouched.
  wchar_t temporal[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temporal);
  const auto local = std::filesystem::path(temporal) / ("tovix-boveda-" + std::to_string(GetCurrentProcessId()));
  SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str());
  const auto datos = carpeta_de_datos();
  std::filesystem::create_directories(datos);
  const auto archivo = datos / "token.bin";

  comprobar(!leer_token(), "no file: no token");

  const std::string token = "tök\xC3\xA9n-\xE2\x9C\x93-\xF0\x9F\x94\x91";
  comprobar(guardar_token(token).has_value(), "a non-ASCII token is saved");
  comprobar(leer_token() == token, "and read back unchanged");
  auto blob = leer_archivo(archivo);
  comprobar(blob && !blob->empty() && blob->find(token) == std::string::npos, "the file does not hold it in the clear");

  comprobar(escribir_archivo(archivo, "").has_value() && !leer_token(), "an empty file counts as no token");
  comprobar(escribir_archivo(archivo, "no es un blob de protección").has_value() && !leer_token(),
            "bytes that are not a protection blob count as no token");
  auto no_utf8 = proteger("\xFF\xFE\xFD", Direccion::Proteger);
  comprobar(no_utf8 && escribir_archivo(archivo, *no_utf8).has_value() && !leer_token(),
            "a protected text that is not UTF-8 counts as no token");
  if (blob) {
    std::string roto = *blob;
    roto[roto.size() / 2] = static_cast<char>(roto[roto.size() / 2] ^ 0x5A);
    comprobar(escribir_archivo(archivo, roto).has_value() && !leer_token(), "a damaged blob counts as no token");
  }

  comprobar(guardar_token("otro").has_value(), "saving again");
  olvidar_sesion();
  comprobar(!std::filesystem::exists(archivo) && !*CLIENTE.leer(), "forgetting deletes the file and empties CLIENTE");
  olvidar_sesion();
  comprobar(!std::filesystem::exists(archivo), "forgetting without a file is no problem");

  std::error_code ec;
  std::filesystem::remove_all(local, ec);
  return fallas ? 1 : 0;
}

}  // namespace
}  // namespace tovix

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring(argv[1]) == L"boveda") return tovix::probar_boveda();
  std::fprintf(stderr, "usage: tovix-ayudante boveda\n");
  return 2;
}
