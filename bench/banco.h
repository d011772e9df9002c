#pragma once
// What every bench shares: timing, peak memory, libcurl callbacks, rounds
// taken in turns, measurements in child processes, the development service
// in a process of its own, and the closing figure lines scripts/medir reads.
#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

#include "comun/falla.h"
#include "servicio/servicio.h"

namespace banco {

using Crono = std::chrono::steady_clock;

inline double segundos_desde(Crono::time_point t) { return std::chrono::duration<double>(Crono::now() - t).count(); }

// Peak resident memory of this process so far.
inline double pico_mib() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_maxrss) / 1024.0;
}

// CPU seconds of this process (all its threads), user and system: what a
// side of a bench costs the machine, steadier than its rate on a machine
// shared with other work.
struct CpuProceso {
  double usuario = 1e300, sistema = 0;
  double total() const { return usuario + sistema; }
  friend bool operator<(const CpuProceso& a, const CpuProceso& b) { return a.total() < b.total(); }
};

inline std::array<double, 2> cpu_del_proceso() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {s(r.ru_utime), s(r.ru_stime)};
}

inline std::array<double, 2> operator-(const std::array<double, 2>& a, const std::array<double, 2>& b) {
  return {a[0] - b[0], a[1] - b[1]};
}

// ---- libcurl callbacks

inline std::size_t juntar(char* d, std::size_t t, std::size_t n, void* destino) {
  static_cast<std::string*>(destino)->append(d, t * n);
  return t * n;
}

inline std::size_t descartar(char*, std::size_t t, std::size_t n, void*) { return t * n; }

struct Lectura {
  std::string_view datos;
  std::size_t hecho = 0;
};

inline std::size_t leer(char* d, std::size_t t, std::size_t n, void* origen) {
  auto* l = static_cast<Lectura*>(origen);
  const std::size_t k = std::min(t * n, l->datos.size() - l->hecho);
  std::memcpy(d, l->datos.data() + l->hecho, k);
  l->hecho += k;
  return k;
}

// ---- failures end the bench

template <class T>
T o_abortar(tovix::Resultado<T> r, const char* que) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", que, r.error().texto().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

inline void o_abortar(tovix::Hecho r, const char* que) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", que, r.error().texto().c_str());
    std::exit(1);
  }
}

// ---- rounds in turns

// Best (shortest) time of each side over `rondas` rounds, the two sides
// taking turns (and swapping who goes first) so both see the same load.
struct Par {
  double programa = 1e300, crudo = 1e300;
};

template <class FP, class FC>
Par alternar(int rondas, FP programa, FC crudo) {
  Par p;
  for (int i = 0; i < rondas; ++i) {
    if (i % 2 == 0) {
      p.programa = std::min(p.programa, programa());
      p.crudo = std::min(p.crudo, crudo());
    } else {
      p.crudo = std::min(p.crudo, crudo());
      p.programa = std::min(p.programa, programa());
    }
  }
  return p;
}

// Runs `f` in a child process, so its peak memory is its own, and hands
// back the numbers it returned. Exits the bench when the child failed.
template <std::size_t N>
std::array<double, N> en_hijo(const std::function<std::array<double, N>()>& f) {
  int tubo[2];
  if (pipe(tubo) != 0) std::abort();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(tubo[0]);
    const std::array<double, N> r = f();
    std::fflush(stdout);
    const bool ok = write(tubo[1], r.data(), sizeof r) == static_cast<ssize_t>(sizeof r);
    _exit(ok ? 0 : 1);
  }
  close(tubo[1]);
  std::array<double, N> r{};
  const bool leido = read(tubo[0], r.data(), sizeof r) == static_cast<ssize_t>(sizeof r);
  close(tubo[0]);
  int estado = 0;
  waitpid(pid, &estado, 0);
  if (!leido || !WIFEXITED(estado) || WEXITSTATUS(estado) != 0) {
    std::fprintf(stderr, "a measurement failed\n");
    std::exit(1);
  }
  return r;
}

// The development service in a process of its own (loopback, ephemeral
// port), so that its work does not share this process's peak memory.
// Stops when the object goes.
class ServicioAparte {
 public:
  ServicioAparte(tovix::dev::Opciones opciones, const std::function<void(tovix::dev::Servicio&)>& sembrar) {
    int a_padre[2], a_servicio[2];
    if (pipe(a_padre) != 0 || pipe(a_servicio) != 0) std::abort();
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
      close(a_padre[0]);
      close(a_servicio[1]);
      tovix::dev::Servicio s(std::move(opciones));
      sembrar(s);
      const std::string linea = s.base() + "\n" + s.token() + "\n";
      if (write(a_padre[1], linea.data(), linea.size()) != static_cast<ssize_t>(linea.size())) _exit(1);
      char c;
      while (read(a_servicio[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(a_padre[1]);
    close(a_servicio[0]);
    cierre_ = a_servicio[1];
    std::string linea;
    char c;
    while (std::count(linea.begin(), linea.end(), '\n') < 2 && read(a_padre[0], &c, 1) == 1) linea.push_back(c);
    close(a_padre[0]);
    std::istringstream in(linea);
    std::getline(in, base_);
    std::getline(in, token_);
    if (token_.empty()) {
      std::fprintf(stderr, "the development service did not start\n");
      std::exit(1);
    }
  }
  ~ServicioAparte() {
    close(cierre_);
    waitpid(pid_, nullptr, 0);
  }
  ServicioAparte(const ServicioAparte&) = delete;
  ServicioAparte& operator=(const ServicioAparte&) = delete;

  const std::string& base() const { return base_; }
  const std::string& token() const { return token_; }

 private:
  pid_t pid_ = -1;
  int cierre_ = -1;
  std::string base_, token_;
};

// ---- the closing lines (scripts/medir gathers them)

// A rate: the program's rate over the baseline's (higher is better),
// from the best times of each.
inline void figura_tasa(const char* nombre, const Par& p) {
  std::printf("figura %s %.2f\n", nombre, p.crudo / p.programa);
}

// A time: the program's over the baseline's (lower is better).
inline void figura_tiempo(const char* nombre, const Par& p) {
  std::printf("figura %s %.2f\n", nombre, p.programa / p.crudo);
}

inline void memoria(const char* nombre, double mib) { std::printf("memoria %s %.1f\n", nombre, mib); }

}  // namespace banco
