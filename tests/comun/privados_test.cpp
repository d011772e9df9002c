// The program's own files and data folder are its owner's alone, new or
// rewritten, whatever the process's umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "apoyo/temporal.h"
#include "comun/archivos.h"
#include "comun/registro.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;

unsigned modo(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

TEST(ArchivosPrivados, SoloLosLeeSuDueno) {
  const mode_t antes = ::umask(022);
  const struct {
    const char* que;
    bool ya_existe;  // as 0644, from an earlier version
    std::function<void(const fs::path&)> escribir;
  } casos[] = {
      {"a new file", false, [](const fs::path& p) { (void)escribir_archivo(p, "token"); }},
      {"a file rewritten", true, [](const fs::path& p) { (void)escribir_archivo(p, "token"); }},
      {"a file replaced through tmp", true,
       [](const fs::path& p) { (void)escribir_reemplazando(p, fs::path(p) += ".tmp", "{}"); }},
      {"a new log", false, [](const fs::path& p) { (void)anexar(p, "linea\n"); }},
      {"a log appended to", true, [](const fs::path& p) { (void)anexar(p, "linea\n"); }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    prueba::CarpetaTemporal t;
    const fs::path archivo = t / "datos.json";
    if (caso.ya_existe) {
      prueba::escribir(archivo, "viejo");
      ::chmod(archivo.c_str(), 0644);
    }
    caso.escribir(archivo);
    EXPECT_EQ(modo(archivo), 0600u);
  }

  prueba::CarpetaTemporal t;
  ASSERT_TRUE(crear_carpeta_privada(t / "nueva" / "Tovix"));
  EXPECT_EQ(modo(t / "nueva" / "Tovix"), 0700u);
  fs::create_directory(t / "vieja");
  ::chmod((t / "vieja").c_str(), 0755);
  ASSERT_TRUE(crear_carpeta_privada(t / "vieja"));
  EXPECT_EQ(modo(t / "vieja"), 0700u);
  // The log makes its folder the same way.
  registrar(t / "log" / "Tovix", "hola");
  EXPECT_EQ(modo(t / "log" / "Tovix"), 0700u);
  EXPECT_EQ(modo(t / "log" / "Tovix" / "tovix.log"), 0600u);
  ::umask(antes);
}

}  // namespace
}  // namespace tovix
