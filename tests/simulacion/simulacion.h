#pragma once
// The whole engine, driven by one seed: the development service with other
// users changing its tree, a local disk where the user creates, edits,
// renames and deletes through the Explorer change handling, opens files,
// makes links (one replacing a synced folder while the program is not
// running) and odd names, opens placeholders (hydrating them), passes of
// the real sync loop, network faults, power cuts with restart. Invariants
// are checked after every step and once everything has settled.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovix::simulacion {

enum class TipoPaso : std::uint8_t {
  // other users, on the service
  SrvCrearCarpeta,
  SrvCrearArchivo,
  SrvEditar,
  SrvRenombrar,
  SrvMover,
  SrvBorrar,
  SrvSoloLectura,
  // the user, on the local disk
  UsrCrear,
  UsrEditar,
  UsrCrearCarpeta,
  UsrEnlace,
  ExpRenombrar,  // through the Explorer change handling
  ExpBorrar,
  UsrEnUso,          // an application opens or closes a file
  UsrAbrir,          // an application reads a placeholder: its content comes down
  ExpDuranteVuelta,  // a pass, with an Explorer change in the middle of it
  // the engine and its surroundings
  Vuelta,
  VueltaAveriada,
  Caida,  // a pass cut short by a power cut, then a restart
  PlanLleno,
  Reloj,
};

struct Paso {
  TipoPaso tipo;
  std::uint64_t semilla;     // the step's own draws
  std::uint32_t numero = 0;  // its place in the seed's whole list (kept while shrinking)
};

// The steps a seed makes.
std::vector<Paso> generar_pasos(std::uint64_t semilla);

struct Desenlace {
  bool bien = true;
  std::string falla;               // which invariant broke, and how
  std::vector<std::string> traza;  // one line per step
};

// Runs the steps (a subset of generar_pasos(semilla) while shrinking).
Desenlace correr(std::uint64_t semilla, const std::vector<Paso>& pasos);

// Drops steps while the run still fails with the same invariant; past
// `hasta`, returns the steps it has (they still fail).
std::vector<Paso> encoger(std::uint64_t semilla, std::vector<Paso> pasos, const std::string& falla,
                          std::chrono::steady_clock::time_point hasta = std::chrono::steady_clock::time_point::max());

}  // namespace tovix::simulacion
