// tovix-linux: the sync engine on Linux, with plain files in place of
// placeholders. Signs in on the terminal, brings the company's tree into a
// local folder and uploads the files added there, like the Windows program
// does without Explorer. For benchmarks and for trying the engine against
// a service (the development service by default in scripts/demo-linux).
//
// This file is also the host program's composition root: the data and sync
// folders from the profile, the log in the data folder, the process-wide
// slots, plain files as each pass's local side, real clocks, and the exe's
// session loop over the terminal (portatil/sesion_terminal.h).
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "cliente/cliente.h"
#include "comun/archivos.h"
#include "comun/carpeta_datos.h"
#include "comun/compartido.h"
#include "comun/entorno.h"
#include "comun/idioma.h"
#include "comun/registro.h"
#include "escritorio/textos.h"
#include "motor/bucle.h"
#include "motor/lado_archivos.h"
#include "motor/solo_aqui.h"
#include "motor/subidos.h"
#include "portatil/datos.h"
#include "portatil/sesion_terminal.h"

namespace {

using namespace tovix;

namespace fs = std::filesystem;

std::atomic<bool> senal{false};
void al_recibir_senal(int) { senal = true; }

void uso() {
  std::cerr << "usage: tovix-linux [--api URL] [--perfil DIR] [--una-vuelta] [--aceptar-retenidos] [--solo-aqui]\n"
               "  --api URL      service base address (default: TOVIX_API, else the built-in address)\n"
               "  --perfil DIR   user profile folder: files go to DIR/Tovix, data to DIR/AppData/Local/Tovix\n"
               "  --una-vuelta   run one pass and exit (exit code 1 when it failed)\n"
               "  --aceptar-retenidos  carry out the removals a pass held back (retenidos.json)\n"
               "  --solo-aqui    print what only this computer holds, one 'reason<TAB>path' line each, and exit\n"
               "Sign-in details are read from the terminal (or from standard input, one per line).\n"
               "Exit code 1 also when no one signed in or the session ended: start it again to sign in.\n";
}

// Without placeholders the local side keeps plain files; their marks and
// the proof of our own uploads are kept in the data folder so they survive
// between passes.
EntornoBucle entorno_de_sincronizacion(const fs::path& datos) {
  EntornoBucle e = entorno_con_relojes_reales(compartido(), datos, registro_en(datos));
  OpcionesLado comunes;
  comunes.pendientes = carpeta_subidas();
  comunes.subidos = std::make_shared<Subidos>(datos / guardados::SUBIDOS.nombre);
  // Fault runs only (tests/matriz): the process dies as if killed once the
  // first placeholder file of the run is made, before its finished mark.
  const bool morir_al_crear = leer_entorno("TOVIX_PRUEBA_MORIR_AL_CREAR").has_value();
  e.hacer_lado = hacer_lado(std::move(comunes), [marcas = std::make_shared<Marcas>(datos / guardados::MARCAS.nombre),
                                                 morir_al_crear](const fs::path& carpeta, OpcionesLado o) {
    auto lado = std::make_unique<LadoArchivos>(carpeta, std::move(o), marcas);
    if (morir_al_crear) lado->al_crear_archivo([](const std::string&) { ::raise(SIGKILL); });
    return std::unique_ptr<LadoLocal>(std::move(lado));
  });
  return e;
}

int correr(int argc, char** argv) {
  std::string base = leer_entorno("TOVIX_API").value_or(TOVIX_API_POR_DEFECTO);
  bool una_vuelta = false, aceptar_retenidos = false, solo_aqui = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--api" && i + 1 < argc) {
      base = argv[++i];
    } else if (a == "--perfil" && i + 1 < argc) {
      std::string perfil = argv[++i];
      setenv("USERPROFILE", perfil.c_str(), 1);
      setenv("LOCALAPPDATA", (perfil + "/AppData/Local").c_str(), 1);
    } else if (a == "--una-vuelta") {
      una_vuelta = true;
    } else if (a == "--aceptar-retenidos") {
      aceptar_retenidos = true;
    } else if (a == "--solo-aqui") {
      solo_aqui = true;
    } else {
      uso();
      return 2;
    }
  }
  Idioma idioma = idioma_del_usuario();
  auto datos = carpeta_de_datos();
  if (solo_aqui) {
    // What the last pass found; nothing yet is an empty list.
    if (auto texto = leer_archivo(datos / ARCHIVO_SOLO_AQUI))
      for (const auto& e : leer_texto_solo_aqui(*texto)) std::cout << codigo_de(e.motivo) << '\t' << e.ruta << '\n';
    return 0;
  }
  // Taken by the first pass's guard.
  if (aceptar_retenidos) compartido().aceptar_retenidos.store(true);
  poner_registro_del_programa(registro_en(datos));

  struct sigaction sa {};
  sa.sa_handler = al_recibir_senal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  EntornoBucle entorno = entorno_de_sincronizacion(datos);
  // Syncing on: what the user does in the folder is seen within seconds.
  if (!una_vuelta) entorno.fuente_cambios = fuente_de_carpeta;
  // Fault runs only (tests/matriz): the first state save stops halfway,
  // leaving part of the new document in the "tmp" sibling, and the process
  // dies there as if killed.
  if (leer_entorno("TOVIX_PRUEBA_MORIR_AL_GUARDAR")) {
    entorno.guardar = [](const std::filesystem::path& ruta, const EstadoLocal& estado) -> Hecho {
      const std::string texto = texto_estado(estado);
      auto tmp = ruta;
      tmp.replace_extension(".tmp");
      (void)escribir_archivo(tmp, std::string_view(texto).substr(0, texto.size() / 2));
      ::raise(SIGKILL);
      return {};
    };
  }
  PiezasSesionTerminal piezas;
  piezas.idioma = idioma;
  piezas.base = base;
  piezas.carpeta = carpeta_sincronizada();
  piezas.carpeta_datos = datos;
  piezas.entorno = std::move(entorno);
  piezas.una_vuelta = una_vuelta;
  piezas.senal = &senal;
  auto fin = bucle_de_sesion_en_terminal(std::move(piezas));
  if (!fin.resultado) {
    registrar("la app se cerró: " + fin.resultado.error().texto());
    std::cerr << mensaje_de_falla(fin.resultado.error(), idioma) << "\n";
    return 1;
  }
  return fin.termino_mal ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) { return correr(argc, argv); }
