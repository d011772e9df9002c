#pragma once
// The session loop over the real system, as the exe's composition root
// wires it.
#include <filesystem>
#include <functional>
#include <string>

#include "comun/cartero.h"
#include "comun/falla.h"
#include "comun/idioma.h"
#include "windows/llamadas_win.h"

namespace tovix {

// What the sync thread runs, given the sync folder, the root folder id and
// the poster to the tray window. It must return soon after DETENER is set.
using CuerpoSincronizacion =
    std::function<void(const std::filesystem::path& carpeta, const std::string& raiz, Cartero& cartero)>;

struct PiezasSesionWindows {
  Idioma idioma = Idioma::Ingles;
  std::string base;                     // the service's base address
  std::filesystem::path icono;          // tovix.ico in the data folder
  std::filesystem::path carpeta;        // the sync folder
  std::filesystem::path carpeta_datos;  // the data folder
  CuerpoSincronizacion sincronizar;     // the sync thread's body
  // The Cloud Files callbacks' context, alive for the whole process.
  EntornoLlamadas* llamadas = nullptr;
};

// The loop over the real system and the process-wide slots.
Hecho bucle_de_sesion(const PiezasSesionWindows& piezas);

}  // namespace tovix
