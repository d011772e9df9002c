// Seeded runs of the whole engine: by default a fixed range of seeds, so a
// run checks the same cases on any machine (fewer in the sanitizer build),
// within a time budget that keeps it under the test timeout on a loaded
// machine (the seeds left out are said); with TOVIX_SIMULACION_SEGUNDOS,
// new seeds for that long. A failing seed is shrunk to the steps that still
// make it fail (for a bounded time) and printed with its trace;
// TOVIX_SEMILLA=<n> replays one seed (TOVIX_PASOS=<i,j,...> just those of
// its steps).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "simulacion/simulacion.h"

namespace tovix::simulacion {
namespace {

std::optional<std::uint64_t> numero_de_entorno(const char* nombre) {
  const char* v = std::getenv(nombre);
  if (!v || !*v) return std::nullopt;
  return std::strtoull(v, nullptr, 10);
}

std::string lista(const std::vector<Paso>& pasos) {
  std::string s;
  for (const auto& p : pasos) s += (s.empty() ? "" : ",") + std::to_string(p.numero);
  return s;
}

void contar(std::uint64_t semilla, const Desenlace& d, const std::vector<Paso>* encogidos) {
  std::ostringstream o;
  o << "semilla " << semilla << ": " << d.falla << "\n";
  for (const auto& l : d.traza) o << "  " << l << "\n";
  o << "repetir: TOVIX_SEMILLA=" << semilla;
  if (encogidos) o << " TOVIX_PASOS=" << lista(*encogidos);
  o << " build/linux/prueba_simulacion\n";
  std::cout << o.str() << std::flush;
}

TEST(Simulacion, LasSemillasCumplenLasInvariantes) {
  if (auto semilla = numero_de_entorno("TOVIX_SEMILLA")) {
    std::vector<Paso> pasos = generar_pasos(*semilla);
    if (const char* v = std::getenv("TOVIX_PASOS")) {
      std::vector<Paso> elegidos;
      std::istringstream in(v);
      for (std::string n; std::getline(in, n, ',');)
        for (const auto& p : pasos)
          if (std::to_string(p.numero) == n) elegidos.push_back(p);
      pasos = elegidos;
    }
    auto d = correr(*semilla, pasos);
    for (const auto& l : d.traza) std::cout << "  " << l << "\n";
    EXPECT_TRUE(d.bien) << "semilla " << *semilla << ": " << d.falla;
    return;
  }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::uint64_t semillas = 100;
#else
  const std::uint64_t semillas = 1000;
#endif
  // The seeds' and the shrinker's shares of ctest's 600 s, with room to spare.
  constexpr std::chrono::seconds kPresupuesto{300}, kEncoger{120};
  const auto segundos = numero_de_entorno("TOVIX_SIMULACION_SEGUNDOS");
  const std::uint64_t desde = numero_de_entorno("TOVIX_SEMILLA_DESDE").value_or(1);
  const auto fin = std::chrono::steady_clock::now() + (segundos ? std::chrono::seconds(*segundos) : kPresupuesto);
  auto seguir = [&](std::uint64_t corridas) {
    if (!segundos && corridas >= semillas) return false;
    return corridas == 0 || std::chrono::steady_clock::now() < fin;
  };
  std::uint64_t corridas = 0;
  for (std::uint64_t s = desde; seguir(corridas); ++s, ++corridas) {
    auto pasos = generar_pasos(s);
    auto d = correr(s, pasos);
    if (d.bien) continue;
    auto menos = encoger(s, pasos, d.falla, std::chrono::steady_clock::now() + kEncoger);
    auto e = correr(s, menos);
    if (!e.bien) {
      contar(s, e, &menos);
    } else {
      contar(s, d, nullptr);  // the shrunk run did not fail again: show the whole one
    }
    FAIL() << "semilla " << s << ": " << d.falla;
  }
  std::cout << corridas << " semillas desde la " << desde << ", sin fallas";
  if (!segundos && corridas < semillas)
    std::cout << " (de " << semillas << ": las demás no cupieron en " << kPresupuesto.count() << " s)";
  std::cout << "\n";
}

}  // namespace
}  // namespace tovix::simulacion
