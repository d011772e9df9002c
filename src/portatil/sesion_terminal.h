#pragma once
// The session loop on Linux (tovix-linux): the terminal is the sign-in
// window and the tray, plain folders need no registration, and no token is
// kept between runs (there is no vault to keep it in). Where the exe would
// go back to the sign-in window (the session ended, or no sign-in), the run
// ends instead: scripts and the fault matrix start the program again.
#include <atomic>
#include <filesystem>
#include <string>

#include "comun/falla.h"
#include "comun/idioma.h"
#include "motor/bucle.h"

namespace tovix {

// What the loop on the terminal is given by tovix-linux's composition root.
struct PiezasSesionTerminal {
  Idioma idioma = Idioma::Ingles;
  std::string base;                          // the service's base address
  std::filesystem::path carpeta;             // the sync folder
  std::filesystem::path carpeta_datos;       // the data folder
  EntornoBucle entorno;                      // the sync thread's surroundings
  bool una_vuelta = false;                   // the first state after a pass ends the run
  const std::atomic<bool>* senal = nullptr;  // set by SIGINT or SIGTERM: the run ends
};

// How the run went: a failure that ended it, else whether it ended short of
// what was asked (no sign-in, the session ended, or with una_vuelta the pass
// failed).
struct FinSesionTerminal {
  Hecho resultado;
  bool termino_mal = false;
};

// Runs the session loop over the terminal and the process-wide slots; the
// sync thread is joined and CLIENTE emptied before it returns.
FinSesionTerminal bucle_de_sesion_en_terminal(PiezasSesionTerminal piezas);

}  // namespace tovix
