// tovix-linux, the real program, against the development service: what
// only this computer holds (--solo-aqui) and the guard against a mass
// removal (--aceptar-retenidos).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apoyo/temporal.h"
#include "servicio/servicio.h"

// Runs the tovix-linux executable as a child process against a development service held by the
// test, then compares exit status, printed output, files on disk and the service's contents. Each
// run is a new process, so what one run leaves for the next lives only in the profile folder and
// the service. Both tests therefore depend on order: a first pass brings the service's files down,
// the test changes one side, and later runs show how the program reacts.
extern char** environ;

namespace tovix {
namespace {

namespace fs = std::filesystem;
using dev::Contenido;
using dev::Servicio;

// A file that cannot be opened reads as an empty string, so this can be used in failure messages
// whether or not the file exists.
std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Creates the parent folders too, which is how a test makes a new local folder just by writing
// into it. The temporary stream closes at the end of the statement, so the bytes are on disk
// before the next run starts.
void escribir(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The paths are initialised from the members declared above them, so the declaration order
// matters.
struct Banco {
  prueba::CarpetaTemporal t;
  Servicio s;
  fs::path perfil = t / "perfil";
  fs::path carpeta = perfil / "Tovix";
  fs::path datos = perfil / "AppData/Local/Tovix";

  Banco() { escribir(t / "credenciales.txt", std::string(Servicio::CORREO_DEMO) + "\n" + Servicio::CLAVE_DEMO + "\n"); }

  // One run with these arguments; its exit status, its output in `salida`.
  int correr(std::vector<std::string> extra, std::string* salida = nullptr) {
    std::vector<std::string> args = {TOVIX_LINUX_EXE, "--api", s.base(), "--perfil", perfil.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const fs::path fuera = t / "salida.txt";
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    // The credentials are the child's standard input, reopened from the start on every run.
    posix_spawn_file_actions_addopen(&acciones, 0, (t / "credenciales.txt").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acciones, 1, fuera.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Errors accumulate over the runs of one test, while standard output is truncated each time so
    // that `salida` holds a single run.
    posix_spawn_file_actions_addopen(&acciones, 2, (t / "errores.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // These pointers lead into the strings of `args`, which must not change until the spawn is
    // done.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> entorno;
    // Drops inherited variables that begin with TOVIX_, so the caller's own settings do not reach
    // the child.
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("TOVIX_", 0) != 0) entorno.emplace_back(*e);
    entorno.emplace_back("LANG=C.UTF-8");
    std::vector<char*> envp;
    for (auto& e : entorno) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, TOVIX_LINUX_EXE, &acciones, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&acciones);
    if (r != 0) return -1;
    int st = 0;
    // A child ended by a signal gives -1, which no real exit status (0 to 255) can equal; `salida`
    // is then left untouched.
    if (::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    if (salida) *salida = leer(fuera);
    return WEXITSTATUS(st);
  }
  int vuelta(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), "--una-vuelta");
    return correr(std::move(extra));
  }
};

TEST(Anfitrion, SoloAquiNombraLoEditadoLaCarpetaLocalYElNombreRechazado) {
  Banco b;
  ASSERT_NE(b.s.puerto(), 0);
  b.s.poner_archivo("Año 2026/Informe.pdf", Contenido::de_bytes("informe del año\n"), "application/pdf");
  b.s.poner_archivo("léeme.txt", Contenido::de_bytes("hola\n"), "text/plain");
  ASSERT_EQ(b.vuelta(), 0) << leer(b.t / "errores.txt");
  std::string salida;
  ASSERT_EQ(b.correr({"--solo-aqui"}, &salida), 0);
  EXPECT_EQ(salida, "");

  escribir(b.carpeta / "Año 2026/Informe.pdf", "cambiado en este equipo\n");
  escribir(b.carpeta / "Nuevo/uno.txt", "1");
  escribir(b.carpeta / "Nuevo/dos.txt", "2");
  // The status line does not say only "up to date" while they are only here.
  ASSERT_EQ(b.correr({"--una-vuelta"}, &salida), 0);
  EXPECT_TRUE(salida.find("2 files only on this PC") != std::string::npos ||
              salida.find("2 archivos solo en este equipo") != std::string::npos)
      << salida;
  // The escaped pair is one backslash, an ordinary character in a Linux file name.
  escribir(b.carpeta / "Año 2026/mal\\nombre.txt", "x");  // the service refuses a "\"
  b.vuelta();
  ASSERT_EQ(b.correr({"--solo-aqui"}, &salida), 0);
  // The exact match also fixes the order of the lines, and the new folder appears once instead of
  // once per file inside it.
  EXPECT_EQ(salida,
            "editado\tAño 2026/Informe.pdf\n"
            "nombre\tAño 2026/mal\\nombre.txt\n"
            "carpeta_local\tNuevo\n");
  // Nothing of them went to the service, and the edit stays here.
  EXPECT_EQ(b.s.contenido(b.s.buscar("Año 2026/Informe.pdf")->id)->bytes(), "informe del año\n");
  EXPECT_FALSE(b.s.buscar("Nuevo"));
  EXPECT_EQ(leer(b.carpeta / "Año 2026/Informe.pdf"), "cambiado en este equipo\n");
}

TEST(Anfitrion, UnArbolEnLaPapeleraEsperaAQueSeAcepte) {
  Banco b;
  ASSERT_NE(b.s.puerto(), 0);
  // Ten folders of ten files: i = 37 becomes Árbol/3/f37.txt.
  for (int i = 0; i < 100; ++i)
    b.s.poner_archivo("Árbol/" + std::to_string(i / 10) + "/f" + std::to_string(i) + ".txt",
                      Contenido::de_bytes("contenido " + std::to_string(i)), "text/plain");
  b.s.poner_archivo("fuera.txt", Contenido::de_bytes("fuera"), "text/plain");
  ASSERT_EQ(b.vuelta(), 0) << leer(b.t / "errores.txt");
  auto cuantos = [&] {
    // A missing folder sets `ec` and counts as 0 instead of throwing.
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(b.carpeta / "Árbol", ec); !ec && it != decltype(it)();
         it.increment(ec))
      n += it->is_regular_file();
    return n;
  };
  ASSERT_EQ(cuantos(), 100u);

  // Three trashed: gone at once.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(b.s.borrar(b.s.buscar("Árbol/0/f" + std::to_string(i) + ".txt")->id));
  ASSERT_EQ(b.vuelta(), 0);
  EXPECT_EQ(cuantos(), 97u);
  EXPECT_FALSE(fs::exists(b.carpeta / "Árbol/0/f0.txt"));
  EXPECT_FALSE(fs::exists(b.datos / "retenidos.json"));

  // The whole tree trashed: nothing removed, pass after pass.
  ASSERT_TRUE(b.s.borrar(b.s.buscar("Árbol")->id));
  // The second pass is a fresh process, so it shows that the hold outlasts the run that made it.
  // The total is the 100 files less the 3 already removed.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(b.vuelta(), 0);
    EXPECT_EQ(cuantos(), 97u);
    ASSERT_TRUE(fs::exists(b.datos / "retenidos.json"));
    EXPECT_EQ(nlohmann::json::parse(leer(b.datos / "retenidos.json"))["total"], 97);
  }
  EXPECT_NE(leer(b.datos / "actividad.jsonl").find(R"("accion":"retenido")"), std::string::npos);
  // Accepted: removed, and nothing is held any more.
  ASSERT_EQ(b.vuelta({"--aceptar-retenidos"}), 0);
  EXPECT_FALSE(fs::exists(b.carpeta / "Árbol"));
  // This file was never trashed, so accepting must leave it alone.
  EXPECT_TRUE(fs::exists(b.carpeta / "fuera.txt"));
  EXPECT_FALSE(fs::exists(b.datos / "retenidos.json"));
}

}  // namespace
}  // namespace tovix
