// The fault matrix: tovix-linux, the real program, against the development
// service while things go wrong: the process killed with SIGKILL at a
// precise point (held there by a stalled request, or dying halfway through
// a state save), connections dropped before or after the service acted on
// them, 503 five times, 429, the plan full. After the fault, the program is
// started again until a pass ends well; then the service's tree and the
// local tree must both be exactly the expected tree, byte for byte (SHA-256
// of every file): nothing lost, nothing duplicated, no half file.
//
//   matriz-fallos [--solo TEXT] [--lista]
// Prints one line per case and a summary line; exit code 1 when a case did
// not hold, unless it is marked as a known fault (still run and reported).
//
//   matriz-fallos --disco [--largo] [--llamada NAME] [--punto [1:]CALL:ERROR:K]
//                 [--hilos N] [--exe TOVIX-LINUX]
// The disk sweep (below): a sample of points, or every one with --largo.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "servicio/servicio.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tovix::dev::Accion;
using tovix::dev::Averia;
using tovix::dev::Contenido;
using tovix::dev::Servicio;
using namespace std::chrono_literals;

// One item of a tree: a folder, or a file with its size and SHA-256.
struct Item {
  bool carpeta = false;
  std::uint64_t tamano = 0;
  std::string huella;
  std::string id;  // the service's id (service tree and state only)
  friend bool operator==(const Item&, const Item&) = default;
};
using Arbol = std::map<std::string, Item>;

std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void escribir(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string al_azar(std::size_t n, unsigned semilla) {
  std::mt19937 g(semilla);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g() & 0xFF);
  return s;
}

Arbol arbol_del_servicio(const Servicio& s) {
  Arbol a;
  std::function<void(const std::string&, const std::string&)> recorrer = [&](const std::string& id,
                                                                             const std::string& prefijo) {
    for (const auto& h : s.hijos(id)) {
      const std::string ruta = prefijo + h.nombre;
      if (h.es_carpeta) {
        a[ruta] = Item{true, 0, {}, h.id};
        recorrer(h.id, ruta + "/");
      } else {
        auto c = s.contenido(h.id);
        a[ruta] = Item{false, h.tamano, c ? c->huella() : "sin contenido", h.id};
      }
    }
  };
  recorrer(Servicio::RAIZ, "");
  return a;
}

Arbol arbol_local(const fs::path& carpeta) {
  Arbol a;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(carpeta, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string ruta = fs::relative(it->path(), carpeta).generic_string();
    if (it->is_directory()) {
      a[ruta] = Item{true};
    } else {
      const std::string bytes = leer(it->path());
      a[ruta] = Item{false, bytes.size(), tovix::dev::sha256_hex(bytes)};
      // A placeholder: the size of the service's file, no content here.
      if (!bytes.empty() && bytes.find_first_not_of('\0') == std::string::npos) a[ruta].huella = "marcador";
    }
  }
  return a;
}

// The engine's record of what is in sync (estado.json).
Arbol arbol_del_estado(const fs::path& archivo) {
  Arbol a;
  auto doc = nlohmann::json::parse(leer(archivo), nullptr, false);
  if (!doc.is_object()) return a;
  for (const auto& [k, v] : doc.items()) {
    if (!v.is_object()) continue;
    a[k] = Item{v.value("es_carpeta", false), v.value("tamano", std::uint64_t{0}), {}, v.value("id", "")};
  }
  return a;
}

// The first difference from the expected tree, empty when none. Files
// that came from this computer must have the same bytes on both sides;
// the service's files must have their bytes on the service, and locally
// either the same bytes or a placeholder of their size.
std::string diferencia(const Arbol& esperado, const Arbol& visto, const char* donde, bool local) {
  for (const auto& [ruta, e] : esperado) {
    auto it = visto.find(ruta);
    if (it == visto.end()) return std::string(donde) + ": falta " + ruta;
    const Item& v = it->second;
    if (v.carpeta != e.carpeta || v.tamano != e.tamano)
      return std::string(donde) + ": " + ruta + " cambió de tipo o de tamaño";
    const bool marcador_valido = local && e.id == "servicio" && v.huella == "marcador";
    if (!e.carpeta && v.huella != e.huella && !marcador_valido) return std::string(donde) + ": " + ruta + " difiere";
  }
  for (const auto& [ruta, v] : visto)
    if (!esperado.count(ruta)) return std::string(donde) + ": sobra " + ruta;
  return {};
}

// The state must list exactly the service's items, with their ids.
std::string diferencia_estado(const Arbol& servicio, const Arbol& estado) {
  for (const auto& [ruta, s] : servicio) {
    auto it = estado.find(ruta);
    if (it == estado.end()) return "estado: falta " + ruta;
    if (it->second.id != s.id || it->second.carpeta != s.carpeta || it->second.tamano != s.tamano)
      return "estado: " + ruta + " no es el elemento del servicio";
  }
  for (const auto& [ruta, e] : estado)
    if (!servicio.count(ruta)) return "estado: sobra " + ruta;
  return {};
}

// One run of tovix-linux --una-vuelta.
class Programa {
 public:
  // `morir`: the fault run's point of death (TOVIX_PRUEBA_MORIR_<morir>), if any.
  // `delante`: a command the program runs under (strace and its options).
  Programa(const fs::path& exe, const std::string& base, const fs::path& perfil, const fs::path& salida,
           const char* morir, const std::vector<std::string>& delante = {}) {
    const fs::path credenciales = perfil.parent_path() / "credenciales.txt";
    escribir(credenciales, std::string(Servicio::CORREO_DEMO) + "\n" + Servicio::CLAVE_DEMO + "\n");
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_addopen(&acciones, 0, credenciales.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acciones, 1, salida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&acciones, 1, 2);
    std::vector<std::string> args = delante;
    for (std::string a : {exe.string(), std::string("--api"), base, std::string("--perfil"), perfil.string(),
                          std::string("--una-vuelta")})
      args.push_back(std::move(a));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> entorno;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("TOVIX_", 0) != 0) entorno.emplace_back(*e);
    entorno.emplace_back("LANG=C.UTF-8");
    if (morir) entorno.emplace_back(std::string("TOVIX_PRUEBA_MORIR_") + morir + "=1");
    std::vector<char*> envp;
    for (auto& e : entorno) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0].c_str(), &acciones, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&acciones);
  }
  ~Programa() {
    if (pid_ > 0 && !terminado_) {
      ::kill(pid_, SIGKILL);
      esperar(60s);
    }
  }
  bool arrancado() const { return pid_ > 0; }
  void matar() {
    if (pid_ > 0 && !terminado_) ::kill(pid_, SIGKILL);
  }
  // The wait status, or nothing when it is still running after `limite`
  // (polled: waitpid has no time limit).
  std::optional<int> esperar(std::chrono::milliseconds limite) {
    if (terminado_) return estado_;
    const auto fin = std::chrono::steady_clock::now() + limite;
    for (;;) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        terminado_ = true;
        estado_ = st;
        return st;
      }
      if (r < 0 || std::chrono::steady_clock::now() >= fin) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
  }

 private:
  pid_t pid_ = -1;
  bool terminado_ = false;
  int estado_ = 0;
};

// A request kind: method and the path (with query) as a regex. Downloads
// are not among them: on Linux a service file stays a placeholder (plain
// files have no hydration), so the program never asks for content.
struct Clase {
  const char* nombre;
  const char* metodo;
  const char* ruta;
};

const Clase kClases[] = {
    {"entrar", "POST", "/v1/sesiones"},
    {"cuenta", "GET", "/v1/yo"},
    {"carpeta", "GET", "/v1/carpetas/.*"},
    {"crear subida", "POST", "/v1/subidas"},
    {"subir entero", "PUT", "/almacen/subidas/[^/?]+\\?.*"},
    {"firmar parte", "POST", "/v1/subidas/[^/]+/partes/[0-9]+/firmar"},
    {"subir parte", "PUT", "/almacen/subidas/[^/?]+/partes/[0-9]+\\?.*"},
    {"confirmar", "POST", "/v1/subidas/[^/]+/confirmar"},
};

struct Caso {
  std::string nombre;
  // Faults in force during the faulted run.
  std::function<void(Servicio&)> averiar;
  // Kill the program once a request matching this shows in the log (and,
  // when given, this condition on the log holds too).
  std::optional<Clase> matar_en;
  std::function<bool(const Servicio&)> matar_cuando;
  // Where tovix-linux kills itself: "AL_GUARDAR" halfway through a state
  // save, "AL_CREAR" once the first placeholder file is made.
  const char* morir = nullptr;
  int pasadas_recuperacion = 3;
  // Checked on the requests of the recovery passes; empty when it holds.
  std::function<std::string(const Servicio&)> al_recuperar;
  // A fault known and not mended yet: the case is run and reported, but
  // does not fail the matrix.
  const char* falla_conocida = nullptr;
  // The exit status the faulted run must end with, when it must end by itself.
  std::optional<int> salida_con_falla;
};

class Matriz {
 public:
  Matriz(fs::path exe, fs::path trabajo) : exe_(std::move(exe)), trabajo_(std::move(trabajo)) {}

  // Empty when the case held, else why not.
  std::string correr(const Caso& c, int numero) {
    tovix::dev::Opciones op;
    op.umbral_partes = 128 * 1024;
    op.tamano_parte = 64 * 1024;
    Servicio s(op);
    if (s.puerto() == 0) return "el servicio no arrancó";
    s.poner_archivo("Año 2026/Informe.pdf", Contenido::de_bytes("informe del año\n"), "application/pdf");
    s.poner_archivo("Año 2026/vacío.txt", Contenido::de_bytes(""), "text/plain");
    s.poner_archivo("Año 2026/Datos/tabla.csv", Contenido::de_patron(70 * 1024, 5), "text/csv");
    s.poner_archivo("léeme.txt", Contenido::de_bytes("hola\n"), "text/plain");

    const fs::path dir = trabajo_ / ("caso-" + std::to_string(numero));
    fs::remove_all(dir);
    const fs::path perfil = dir / "perfil";
    const fs::path carpeta = perfil / "Tovix";
    salida_ = dir / "salida.txt";
    fs::create_directories(perfil);

    // Start in sync.
    if (auto st = correr_una(s, perfil); !st || !WIFEXITED(*st) || WEXITSTATUS(*st) != 0)
      return "la primera pasada no terminó bien";

    // Work for the faulted pass: a new file on each side, and a file large
    // enough to go in parts.
    s.poner_archivo("Año 2026/del servicio.bin", Contenido::de_patron(100 * 1024, 9));
    escribir(carpeta / "Año 2026" / "nota local.txt", al_azar(10 * 1024, 1));
    escribir(carpeta / "grande.bin", al_azar(300 * 1024, 2));

    // The faulted run.
    if (c.averiar) c.averiar(s);
    s.borrar_pedidos();
    {
      Programa p(exe_, s.base(), perfil, salida_, c.morir);
      if (!p.arrancado()) return "tovix-linux no arrancó";
      if (c.matar_en) {
        if (!esperar_pedido(s, *c.matar_en, c.matar_cuando))
          return std::string("no se vio el pedido ") + c.matar_en->nombre;
        p.matar();
      }
      auto st = p.esperar(120s);
      if (!st) return "la pasada con la falla no terminó";
      if ((c.matar_en || c.morir) && !(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGKILL))
        return "el programa no murió en el punto pedido";
      if (c.salida_con_falla && !(WIFEXITED(*st) && WEXITSTATUS(*st) == *c.salida_con_falla))
        return "la pasada con la falla no terminó con " + std::to_string(*c.salida_con_falla);
    }
    s.quitar_averias();
    s.soltar_atascos();
    s.plan_lleno(false);

    // Recovery: passes until one ends well, then one more that must change nothing.
    s.borrar_pedidos();
    bool bien = false;
    for (int i = 0; i < c.pasadas_recuperacion && !bien; ++i) {
      auto st = correr_una(s, perfil);
      bien = st && WIFEXITED(*st) && WEXITSTATUS(*st) == 0;
    }
    if (!bien) return "ninguna pasada terminó bien después de la falla";
    if (c.al_recuperar)
      if (auto d = c.al_recuperar(s); !d.empty()) return d;
    const std::size_t confirmadas = s.subidas_confirmadas();
    if (auto st = correr_una(s, perfil); !st || !WIFEXITED(*st) || WEXITSTATUS(*st) != 0)
      return "la pasada de control no terminó bien";
    if (s.subidas_confirmadas() != confirmadas) return "la pasada de control volvió a subir";

    // Expected: Item::id says where the bytes came from.
    auto archivo = [](std::uint64_t tamano, std::string huella, const char* origen) {
      return Item{false, tamano, std::move(huella), origen};
    };
    const std::string nota = al_azar(10 * 1024, 1), grande = al_azar(300 * 1024, 2);
    const std::string informe = "informe del año\n", leeme = "hola\n";
    const Arbol esperado = {
        {"Año 2026", Item{true}},
        {"Año 2026/Datos", Item{true}},
        {"Año 2026/Datos/tabla.csv", archivo(70 * 1024, tovix::dev::huella_patron(70 * 1024, 5), "servicio")},
        {"Año 2026/Informe.pdf", archivo(informe.size(), tovix::dev::sha256_hex(informe), "servicio")},
        {"Año 2026/vacío.txt", archivo(0, tovix::dev::sha256_hex(""), "servicio")},
        {"Año 2026/del servicio.bin", archivo(100 * 1024, tovix::dev::huella_patron(100 * 1024, 9), "servicio")},
        {"Año 2026/nota local.txt", archivo(nota.size(), tovix::dev::sha256_hex(nota), "local")},
        {"grande.bin", archivo(grande.size(), tovix::dev::sha256_hex(grande), "local")},
        {"léeme.txt", archivo(leeme.size(), tovix::dev::sha256_hex(leeme), "servicio")},
    };
    const Arbol del_servicio = arbol_del_servicio(s);
    if (auto d = diferencia(esperado, del_servicio, "servicio", false); !d.empty()) return d;
    if (auto d = diferencia(esperado, arbol_local(carpeta), "local", true); !d.empty()) return d;
    if (auto d = diferencia_estado(del_servicio, arbol_del_estado(perfil / "AppData/Local/Tovix/estado.json"));
        !d.empty())
      return d;
    fs::remove_all(dir);
    return {};
  }

  const fs::path& salida() const { return salida_; }

 private:
  std::optional<int> correr_una(Servicio& s, const fs::path& perfil) {
    Programa p(exe_, s.base(), perfil, salida_, nullptr);
    if (!p.arrancado()) return std::nullopt;
    return p.esperar(120s);
  }

  static bool esperar_pedido(const Servicio& s, const Clase& clase, const std::function<bool(const Servicio&)>& mas) {
    const std::regex re(clase.ruta);
    const auto fin = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < fin) {
      for (const auto& p : s.pedidos(clase.metodo, ""))
        if (std::regex_match(p.ruta, re) && (!mas || mas(s))) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  fs::path exe_;
  fs::path trabajo_;
  fs::path salida_;
};

std::vector<Caso> casos() {
  std::vector<Caso> out;
  auto regla = [](const Clase& k, Accion a) {
    return [k, a](Servicio& s) { s.averiar(Averia{k.metodo, k.ruta, true, {a}}); };
  };
  for (const Clase& k : kClases) {
    out.push_back({std::string("cortada antes: ") + k.nombre, regla(k, Accion::cortar())});
    out.push_back({std::string("cortada después: ") + k.nombre, regla(k, Accion::cortar_despues())});
    out.push_back({std::string("atascada y SIGKILL: ") + k.nombre, regla(k, Accion::atascar().siempre()), k});
  }
  // Between parts: parts 1 and 2 answered, the rest held.
  const Clase parte_3 = {"parte 3 o siguiente", "PUT", "/almacen/subidas/[^/?]+/partes/([3-9]|[1-9][0-9]+)\\?.*"};
  out.push_back({"SIGKILL entre partes", regla(parte_3, Accion::atascar().siempre()), parte_3,
                 [](const Servicio& s) {
                   int hechas = 0;
                   const std::regex uno_dos("/almacen/subidas/[^/?]+/partes/[12]\\?.*");
                   for (const auto& p : s.pedidos("PUT", "/almacen/subidas/"))
                     hechas += std::regex_match(p.ruta, uno_dos) && p.estado == 200;
                   return hechas >= 2;
                 },
                 nullptr, 3,
                 // The upload resumes from its record: no new upload of the file.
                 [](const Servicio& s) -> std::string {
                   for (const auto& p : s.pedidos("POST", "/v1/subidas"))
                     if (p.ruta == "/v1/subidas" && p.json().value("nombre", "") == "grande.bin")
                       return "la subida en partes volvió a empezar en vez de seguir";
                   return {};
                 }});
  out.push_back({"SIGKILL guardando el estado", nullptr, std::nullopt, nullptr, "AL_GUARDAR"});
  // Killed with the service's new file made on disk but not yet marked as
  // this program's: no conflict copy of its zeros may reach the service.
  out.push_back({"SIGKILL creando un marcador", nullptr, std::nullopt, nullptr, "AL_CREAR"});

  auto clase = [](std::string_view nombre) {
    for (const Clase& k : kClases)
      if (nombre == k.nombre) return k;
    std::abort();
  };
  const Clase carpeta = clase("carpeta"), crear = clase("crear subida"), entero = clase("subir entero"),
              parte = clase("subir parte");
  out.push_back({"503 cinco veces: subir entero", regla(entero, Accion::error(503, "servidor").repetir(5))});
  out.push_back({"503 cinco veces: subir parte", regla(parte, Accion::error(503, "servidor").repetir(5))});
  Caso c503{"503 cinco veces: carpeta", regla(carpeta, Accion::error(503, "servidor").repetir(5))};
  c503.pasadas_recuperacion = 6;
  out.push_back(c503);
  out.push_back({"429: crear subida", regla(crear, Accion::error(429, "demasiados"))});
  out.push_back({"429: subir entero", regla(entero, Accion::error(429, "demasiados"))});
  out.push_back({"plan lleno", [](Servicio& s) { s.plan_lleno(true); }});
  // The session ends (401) at start or during a pass: the run ends with 1
  // instead of going back to sign-in, and the next run signs in again.
  const Clase cuenta = clase("cuenta");
  for (const Clase& k : {cuenta, carpeta, crear}) {
    Caso c401{std::string("401 sesión terminada: ") + k.nombre, regla(k, Accion::error(401, "sesion"))};
    c401.salida_con_falla = 1;
    out.push_back(c401);
  }
  return out;
}

// ---- The disk sweep ----------------------------------------------------------
//
// tovix-linux under strace, with the k-th call of one system call failing
// (per thread: strace counts each thread's calls) with ENOSPC, EIO or
// EACCES, for every k the scenario reaches. The scenario: a small tree in
// sync, then a pass with a new service file, a service rename, delete and
// replacement, a placeholder the user edited that the service replaces
// too (a conflict copy), and two new local files (one in parts). After
// the faulted run the program runs again without faults until a pass ends
// well, and once more to check that it changes nothing. Then: every byte
// the user wrote is on both sides (its file or the conflict copy), the
// service's files are on both sides, nothing else is; the state lists
// exactly the service's items and the data files read; nothing outside
// the sync and data folders was touched; no upload went up twice; and a
// faulted run that ended well left nothing for the next run to do.

const char* const kLlamadas[] = {"openat",    "read",   "pread64",   "write",  "pwrite64", "ftruncate", "fsync",
                                 "fdatasync", "rename", "renameat2", "unlink", "mkdir",    "getdents64"};
const char* const kErrores[] = {"ENOSPC", "EIO", "EACCES"};

struct Punto {
  std::string llamada, error;
  int k = 0;
  bool primera = false;  // in the first pass (else in the one after it, with the work)
  std::string texto() const { return (primera ? "1:" : "") + llamada + ":" + error + ":" + std::to_string(k); }
};

class BarridoDisco {
 public:
  BarridoDisco(fs::path exe, fs::path trabajo) : exe_(std::move(exe)), trabajo_(std::move(trabajo)) {}

  // Empty when the point held, else why not.
  std::string correr(const Punto& p, int numero) {
    Escena e(trabajo_ / ("punto-" + std::to_string(numero)));
    if (auto d = sembrar(e); !d.empty()) return d;
    if (!p.primera) {
      if (auto st = correr_una(e); !st || !WIFEXITED(*st) || WEXITSTATUS(*st) != 0)
        return "la primera pasada no terminó bien";
      trabajo(e);
    }
    const std::vector<std::string> strace = {
        "strace",
        "-f",
        "-qq",
        "-o",
        "/dev/null",
        "-e",
        "trace=" + p.llamada,
        "-e",
        "inject=" + p.llamada + ":error=" + p.error + ":when=" + std::to_string(p.k)};
    std::optional<int> st;
    {
      Programa prog(exe_, e.s.base(), e.perfil, e.salida, nullptr, strace);
      if (!prog.arrancado()) return "strace no arrancó";
      st = prog.esperar(120s);
    }
    if (!st) return "la pasada con la falla no terminó";
    if (WIFSIGNALED(*st)) return "la pasada con la falla murió con la señal " + std::to_string(WTERMSIG(*st));
    // A run that said its pass ended well left nothing undone but what a
    // pass without faults leaves too: the upload of the conflict copy it
    // made (the pass lists new files before it makes copies).
    if (WIFEXITED(*st) && WEXITSTATUS(*st) == 0) {
      const Arbol antes = arbol_local(e.carpeta);
      const std::size_t subidas = e.s.subidas_confirmadas();
      if (auto r = correr_una(e); !r || !WIFEXITED(*r) || WEXITSTATUS(*r) != 0)
        return "tras una pasada con la falla que terminó bien, la siguiente no terminó bien";
      if (e.s.subidas_confirmadas() > subidas + (p.primera ? 0 : 1))
        return "la pasada con la falla dijo que terminó bien y dejó " +
               std::to_string(e.s.subidas_confirmadas() - subidas) + " subidas sin hacer";
      if (auto d = diferencia(antes, arbol_local(e.carpeta), "local", false); !d.empty())
        return "la pasada con la falla dijo que terminó bien y dejó trabajo sin hacer (" + d + ")";
    }
    if (auto d = asentar(e); !d.empty()) return d;
    if (p.primera) {
      trabajo(e);
      if (auto d = asentar(e); !d.empty()) return d;
    }
    const std::size_t subidas = e.s.subidas_confirmadas();
    if (auto r = correr_una(e); !r || !WIFEXITED(*r) || WEXITSTATUS(*r) != 0)
      return "la pasada de control no terminó bien";
    if (e.s.subidas_confirmadas() != subidas) return "la pasada de control volvió a subir";
    if (auto d = comprobar(e); !d.empty()) return d;
    fs::remove_all(e.dir);
    return {};
  }

  // For each call, the most calls of it one thread of the faulted run makes.
  std::map<std::string, int> contar(bool primera) {
    Escena e(trabajo_ / "cuenta");
    std::map<std::string, int> out;
    if (!sembrar(e).empty()) return out;
    if (!primera) {
      if (auto st = correr_una(e); !st || !WIFEXITED(*st) || WEXITSTATUS(*st) != 0) return out;
      trabajo(e);
    }
    std::string lista;
    for (const char* l : kLlamadas) lista += std::string(lista.empty() ? "" : ",") + l;
    const fs::path traza = e.dir / "traza.txt";
    {
      Programa prog(exe_, e.s.base(), e.perfil, e.salida, nullptr,
                    {"strace", "-f", "-qq", "-o", traza.string(), "-e", "trace=" + lista});
      if (!prog.arrancado() || !prog.esperar(120s)) return out;
    }
    std::map<std::pair<std::string, std::string>, int> por_hilo;
    std::ifstream f(traza);
    const std::regex re(R"(^(\d+)\s+([a-z0-9_]+)\()");
    std::smatch m;
    for (std::string linea; std::getline(f, linea);)
      if (std::regex_search(linea, m, re)) ++por_hilo[{m[1].str(), m[2].str()}];
    for (const auto& [clave, n] : por_hilo) out[clave.second] = std::max(out[clave.second], n);
    fs::remove_all(e.dir);
    return out;
  }

 private:
  struct Escena {
    explicit Escena(fs::path d)
        : dir(std::move(d)), perfil(dir / "perfil"), carpeta(perfil / "Tovix"), salida(dir / "salida.txt") {
      fs::remove_all(dir);
      fs::create_directories(perfil);
    }
    Servicio s{opciones()};
    fs::path dir, perfil, carpeta, salida;
    std::string leeme, viejo, borrar, editado;  // ids of the service's files the work changes
    static tovix::dev::Opciones opciones() {
      tovix::dev::Opciones op;
      op.umbral_partes = 128 * 1024;
      op.tamano_parte = 64 * 1024;
      return op;
    }
  };

  std::optional<int> correr_una(Escena& e) {
    Programa p(exe_, e.s.base(), e.perfil, e.salida, nullptr);
    if (!p.arrancado()) return std::nullopt;
    return p.esperar(120s);
  }

  static constexpr const char* kEditado = "mío, editado a mano\n";

  // Runs until a pass ends well having changed nothing (no upload, no
  // local change). Empty: settled.
  std::string asentar(Escena& e) {
    for (int i = 0; i < 5; ++i) {
      const std::size_t antes = e.s.subidas_confirmadas();
      const Arbol local = arbol_local(e.carpeta);
      auto r = correr_una(e);
      if (r && WIFEXITED(*r) && WEXITSTATUS(*r) == 0 && e.s.subidas_confirmadas() == antes &&
          arbol_local(e.carpeta) == local)
        return {};
    }
    return "ninguna pasada terminó bien sin cambiar nada después de la falla";
  }

  // The service's tree before the first pass. Empty: ready.
  std::string sembrar(Escena& e) {
    Servicio& s = e.s;
    if (s.puerto() == 0) return "el servicio no arrancó";
    s.poner_archivo("Año 2026/Informe.pdf", Contenido::de_bytes("informe del año\n"), "application/pdf");
    s.poner_archivo("Año 2026/vacío.txt", Contenido::de_bytes(""), "text/plain");
    s.poner_archivo("Año 2026/Datos/tabla.csv", Contenido::de_patron(70 * 1024, 5), "text/csv");
    e.leeme = s.poner_archivo("léeme.txt", Contenido::de_bytes("hola\n"), "text/plain");
    e.viejo = s.poner_archivo("viejo.txt", Contenido::de_bytes("se renombra\n"), "text/plain");
    e.borrar = s.poner_archivo("borrar.txt", Contenido::de_bytes("se borra\n"), "text/plain");
    e.editado = s.poner_archivo("editado.txt", Contenido::de_bytes("original\n"), "text/plain");
    escribir(e.dir / "fuera" / "x.txt", "intacto");
    base_subidas_ = s.subidas_confirmadas();
    return {};
  }

  // The work for the pass after the first, on both sides.
  void trabajo(Escena& e) {
    Servicio& s = e.s;
    s.poner_archivo("Año 2026/del servicio.bin", Contenido::de_patron(100 * 1024, 9));
    s.renombrar(e.viejo, "nuevo.txt");
    s.borrar(e.borrar);
    s.cambiar_contenido(e.leeme, Contenido::de_bytes("hola otra vez\n"));
    s.cambiar_contenido(e.editado, Contenido::de_bytes("del servicio, nuevo\n"));
    escribir(e.carpeta / "editado.txt", kEditado);
    escribir(e.carpeta / "Año 2026" / "nota local.txt", al_azar(10 * 1024, 1));
    escribir(e.carpeta / "grande.bin", al_azar(300 * 1024, 2));
  }

  std::string comprobar(Escena& e) {
    const Arbol del_servicio = arbol_del_servicio(e.s);
    std::string copia;
    for (const auto& [ruta, i] : del_servicio) {
      if (ruta.rfind("editado (conflicto ", 0) != 0) continue;
      if (!copia.empty()) return "servicio: dos copias de conflicto de editado.txt";
      copia = ruta;
    }
    if (copia.empty()) return "servicio: falta la copia de conflicto de editado.txt";
    auto archivo = [](const std::string& bytes, const char* origen) {
      return Item{false, bytes.size(), tovix::dev::sha256_hex(bytes), origen};
    };
    const Arbol esperado = {
        {"Año 2026", Item{true}},
        {"Año 2026/Datos", Item{true}},
        {"Año 2026/Datos/tabla.csv", Item{false, 70 * 1024, tovix::dev::huella_patron(70 * 1024, 5), "servicio"}},
        {"Año 2026/Informe.pdf", archivo("informe del año\n", "servicio")},
        {"Año 2026/vacío.txt", archivo("", "servicio")},
        {"Año 2026/del servicio.bin", Item{false, 100 * 1024, tovix::dev::huella_patron(100 * 1024, 9), "servicio"}},
        {"Año 2026/nota local.txt", archivo(al_azar(10 * 1024, 1), "local")},
        {"grande.bin", archivo(al_azar(300 * 1024, 2), "local")},
        {"léeme.txt", archivo("hola otra vez\n", "servicio")},
        {"nuevo.txt", archivo("se renombra\n", "servicio")},
        {"editado.txt", archivo("del servicio, nuevo\n", "servicio")},
        {copia, archivo(kEditado, "local")},
    };
    if (auto d = diferencia(esperado, del_servicio, "servicio", false); !d.empty()) return d;
    if (auto d = diferencia(esperado, arbol_local(e.carpeta), "local", true); !d.empty()) return d;
    const fs::path datos = e.perfil / "AppData/Local/Tovix";
    if (auto d = diferencia_estado(del_servicio, arbol_del_estado(datos / "estado.json")); !d.empty()) return d;
    for (const char* n : {"marcas.json", "subidos.json"})
      if (fs::exists(datos / n) && !nlohmann::json::parse(leer(datos / n), nullptr, false).is_object())
        return std::string("datos: ") + n + " no se lee";
    if (e.s.subidas_confirmadas() - base_subidas_ != 3) {
      return "se confirmaron " + std::to_string(e.s.subidas_confirmadas() - base_subidas_) + " subidas en vez de 3";
    }
    if (leer(e.dir / "fuera" / "x.txt") != "intacto") return "se tocó un archivo fuera de la carpeta";
    for (const auto& hijo : fs::directory_iterator(e.perfil))
      if (hijo.path().filename() != "Tovix" && hijo.path().filename() != "AppData")
        return "se creó " + hijo.path().filename().string() + " fuera de la carpeta";
    return {};
  }

  fs::path exe_;
  fs::path trabajo_;
  std::size_t base_subidas_ = 0;
};

// The sweep's points: every call, error and k (`largo`), or a few k spread
// over the range of each call with the errors that matter most for it.
std::vector<Punto> puntos_del_barrido(const std::map<std::string, int>& cuentas, bool largo, bool primera) {
  std::vector<Punto> out;
  for (const char* l : kLlamadas) {
    auto it = cuentas.find(l);
    if (it == cuentas.end() || it->second == 0) continue;
    const int n = it->second;
    if (largo) {
      for (const char* err : kErrores)
        for (int k = 1; k <= n; ++k) out.push_back({l, err, k, primera});
      continue;
    }
    const std::string llamada = l;
    const bool de_lectura = llamada == "read" || llamada == "pread64" || llamada == "getdents64";
    const char* err = de_lectura ? "EIO" : "ENOSPC";
    const int cuantos = std::min(n, 6);
    std::set<int> ks;
    for (int i = 0; i < cuantos; ++i) ks.insert(1 + (n - 1) * i / std::max(1, cuantos - 1));
    for (int k : ks) out.push_back({l, err, k, primera});
    if (llamada == "openat" || llamada == "rename" || llamada == "unlink")
      out.push_back({l, "EACCES", *std::next(ks.begin(), static_cast<long>(ks.size() / 2)), primera});
  }
  return out;
}

int barrer_disco(const fs::path& exe, bool largo, const std::string& solo_punto, const std::string& solo_llamada,
                 int hilos) {
  const fs::path trabajo = fs::temp_directory_path() / ("tovix-disco-" + std::to_string(getpid()));
  std::vector<Punto> puntos;
  if (!solo_punto.empty()) {
    std::string t = solo_punto;
    const bool primera = t.rfind("1:", 0) == 0;
    if (primera) t = t.substr(2);
    const auto c = t.find(':'), d = t.rfind(':');
    if (c == std::string::npos || c == d) {
      std::cerr << "--punto [1:]LLAMADA:ERROR:K\n";
      return 2;
    }
    puntos.push_back({t.substr(0, c), t.substr(c + 1, d - c - 1), std::stoi(t.substr(d + 1)), primera});
  } else {
    BarridoDisco b(exe, trabajo);
    for (bool primera : {true, false}) {
      auto cuentas = b.contar(primera);
      if (cuentas.empty()) {
        std::cerr << "no se pudo contar las llamadas (¿está strace?)\n";
        return 1;
      }
      std::cout << "llamadas por hilo en " << (primera ? "la primera pasada:" : "la pasada con el trabajo:");
      for (const auto& [l, n] : cuentas) std::cout << " " << l << "=" << n;
      std::cout << std::endl;
      for (auto& p : puntos_del_barrido(cuentas, largo, primera))
        if (solo_llamada.empty() || p.llamada == solo_llamada) puntos.push_back(std::move(p));
    }
  }
  std::mutex m;
  std::size_t siguiente = 0, sostenidos = 0;
  std::vector<std::pair<Punto, std::string>> fallidos;
  auto trabajar = [&] {
    BarridoDisco b(exe, trabajo);
    for (;;) {
      std::size_t i;
      {
        std::lock_guard l(m);
        if (siguiente == puntos.size()) return;
        i = siguiente++;
      }
      const std::string falla = b.correr(puntos[i], static_cast<int>(i));
      std::lock_guard l(m);
      if (falla.empty()) {
        ++sostenidos;
      } else {
        fallidos.emplace_back(puntos[i], falla);
        std::cout << "FALLA  " << puntos[i].texto() << ": " << falla << " ("
                  << (trabajo / ("punto-" + std::to_string(i))).string() << ")" << std::endl;
      }
    }
  };
  {
    std::vector<std::thread> t;
    for (int i = 0; i < std::max(1, hilos); ++i) t.emplace_back(trabajar);
    for (auto& h : t) h.join();
  }
  std::cout << "barrido de disco: " << puntos.size() << " puntos, " << sostenidos << " sostenidos, " << fallidos.size()
            << " fallaron";
  for (const auto& [p, f] : fallidos)
    std::cout << "; " << p.texto() << " (matriz-fallos --disco --punto " << p.texto() << ")";
  std::cout << std::endl;
  if (fallidos.empty()) fs::remove_all(trabajo);
  return fallidos.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string solo, punto, llamada, exe_disco = TOVIX_LINUX_EXE;
  bool lista = false, disco = false, largo = false;
  int hilos = 2;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--solo" && i + 1 < argc) {
      solo = argv[++i];
    } else if (a == "--lista") {
      lista = true;
    } else if (a == "--disco") {
      disco = true;
    } else if (a == "--largo") {
      largo = true;
    } else if (a == "--punto" && i + 1 < argc) {
      punto = argv[++i];
    } else if (a == "--llamada" && i + 1 < argc) {
      llamada = argv[++i];
    } else if (a == "--exe" && i + 1 < argc) {
      exe_disco = argv[++i];
    } else if (a == "--hilos" && i + 1 < argc) {
      hilos = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: matriz-fallos [--solo TEXT] [--lista]\n"
                   "       matriz-fallos --disco [--largo] [--llamada NAME] [--punto [1:]CALL:ERROR:K] [--hilos N]"
                   " [--exe TOVIX-LINUX]\n";
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  if (disco) return barrer_disco(exe_disco, largo, punto, llamada, hilos);
  const fs::path exe = TOVIX_LINUX_EXE;
  const fs::path trabajo = fs::temp_directory_path() / ("tovix-matriz-" + std::to_string(getpid()));
  Matriz m(exe, trabajo);
  int corridos = 0, sostenidos = 0, conocidas = 0, numero = 0;
  for (const Caso& c : casos()) {
    ++numero;
    if (!solo.empty() && c.nombre.find(solo) == std::string::npos) continue;
    if (lista) {
      std::cout << c.nombre << "\n";
      continue;
    }
    ++corridos;
    const auto inicio = std::chrono::steady_clock::now();
    const std::string falla = m.correr(c, numero);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio).count();
    if (falla.empty()) {
      ++sostenidos;
      std::cout << "ok     " << c.nombre << " (" << ms << " ms)" << std::endl;
    } else if (c.falla_conocida) {
      ++conocidas;
      std::cout << "FALLA CONOCIDA  " << c.nombre << ": " << falla << " [" << c.falla_conocida << "]" << std::endl;
    } else {
      std::cout << "FALLA  " << c.nombre << ": " << falla << " (salida: " << m.salida().string() << ")" << std::endl;
    }
  }
  if (lista) return 0;
  const bool bien = sostenidos + conocidas == corridos;
  std::cout << "matriz de fallos: " << corridos << " casos, " << sostenidos << " sostenidos, " << conocidas
            << " fallas conocidas, " << corridos - sostenidos - conocidas << " fallas nuevas" << std::endl;
  if (bien) fs::remove_all(trabajo);
  return bien ? 0 : 1;
}
