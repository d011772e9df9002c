// Tovix.exe: the entry point and the composition root, the one place that
// says what is real in the program. The data and sync folders come from the
// user's profile, the log is tovix.log in the data folder, the slots are
// the process-wide ones, each pass's local side is the rules over the
// Explorer's placeholders, clocks are real, the Cloud Files callbacks and
// the session loop work over the real system.
#include <windows.h>
// The headers below rely on windows.h coming first.
#include <roapi.h>
#include <shellapi.h>

#include <memory>
#include <set>
#include <string>

#include "comun/carpeta_datos.h"
#include "comun/compartido.h"
#include "comun/entorno.h"
#include "comun/icono.h"
#include "comun/idioma.h"
#include "comun/politicas.h"
#include "comun/registro.h"
#include "comun/winrt_win.h"
#include "escritorio/ventanas_win.h"
#include "motor/bucle.h"
#include "motor/lado_reglas.h"
#include "motor/subidos.h"
#include "portatil/datos.h"
#include "portatil/desinstalar.h"
#include "portatil/proceso.h"
#include "windows/fijado_explorador.h"
#include "windows/llamadas_win.h"
#include "windows/primitivas_explorador_win.h"
#include "windows/sesion_win.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;

// How long an installer's "--cerrar" waits for the running Tovix to quit: a
// quit joins the sync thread, which lets go of a transfer within seconds.
constexpr unsigned ESPERA_CIERRE_MS = 30000;

// Each pass's local side: the rules over the Explorer's primitives, with the
// Windows name rules on; the proof of our own uploads is kept in the data
// folder for the whole run. After each pass that reached the service, the
// pinned and unpinned placeholders are brought down or freed. The sync
// folder is watched, so a change there wakes the loop.
EntornoBucle entorno_de_sincronizacion(const fs::path& datos) {
  EntornoBucle e = entorno_con_relojes_reales(compartido(), datos, registro_en(datos));
  OpcionesLado comunes;
  comunes.pendientes = carpeta_subidas();
  comunes.subidos = std::make_shared<Subidos>(datos / guardados::SUBIDOS.nombre);
  comunes.nombres_windows = true;
  e.hacer_lado = hacer_lado(std::move(comunes), [](const fs::path& carpeta, OpcionesLado o) {
    return std::unique_ptr<LadoLocal>(
        std::make_unique<LadoReglas>(std::make_unique<PrimitivasExplorador>(carpeta), std::move(o)));
  });
  e.tras_vuelta = [registrar = e.registrar, datos = e.carpeta_datos, reloj = e.reloj](const fs::path& carpeta) {
    barrer_fijados(carpeta, datos, reloj.segundos_unix(), registrar);
  };
  // A new file, "Always keep on this device" and "Free up space" are acted on within seconds.
  e.fuente_cambios = fuente_de_carpeta;
  return e;
}

Hecho correr() {
  // Held until the process ends: it marks this session's running instance.
  CreateMutexW(nullptr, TRUE, reinterpret_cast<const wchar_t*>(MUTEX_INSTANCIA));
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    ShellExecuteW(nullptr, L"open", carpeta_sincronizada().c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return {};
  }
  HRESULT hr = RoInitialize(RO_INIT_MULTITHREADED);
  if (FAILED(hr)) return fallar(rt::falla_de_hresult(hr));
  aplicar_decision_de_arranque();
  const auto tovix_api = leer_entorno("TOVIX_API");
  const auto de_politica = politicas_del_equipo().direccion;
  const std::string base = base_del_servicio(tovix_api, de_politica, TOVIX_API_POR_DEFECTO);
  // An administrator checking a policy finds in the log that it took effect.
  if (!tovix_api && de_politica) registrar("dirección del servicio por política del equipo: " + base);
  const Idioma idioma = idioma_del_usuario();
  const auto datos = carpeta_de_datos();
  const auto carpeta = carpeta_sincronizada();
  asegurar_icono(datos, icono_incorporado());

  // Windows may still call back on its own threads while the process ends.
  static EntornoLlamadas llamadas;
  llamadas.compartido = &compartido();
  llamadas.carpeta_sincronizada = carpeta;
  llamadas.carpeta_datos = datos;
  llamadas.registrar = registro_en(datos);

  PiezasSesionWindows piezas;
  piezas.idioma = idioma;
  piezas.base = base;
  piezas.icono = datos / guardados::ICONO.nombre;
  piezas.carpeta = carpeta;
  piezas.carpeta_datos = datos;
  piezas.llamadas = &llamadas;
  piezas.sincronizar = [entorno = entorno_de_sincronizacion(datos)](const fs::path& sincronizada,
                                                                    const std::string& raiz, Cartero& cartero) {
    bucle_sincronizacion(sincronizada, raiz, cartero, entorno);
  };
  return bucle_de_sesion(piezas);
}

int principal() {
  poner_registro_del_programa(registro_en(carpeta_de_datos()));
  instalar_manejador_de_fallos();
  const auto argumentos = argumentos_del_proceso();
  if (pide_desinstalar(argumentos)) {
    if (auto r = desinstalar(); !r) registrar("desinstalar falló: " + r.error().texto());
    return 0;
  }
  switch (pedido_del_instalador(argumentos)) {
    case PedidoInstalador::Cerrar:
      return cerrar_para_actualizar(ESPERA_CIERRE_MS);
    case PedidoInstalador::Reabrir:
      // Only the Tovix that the installer closed comes back.
      if (!DeleteFileW((carpeta_de_datos() / ARCHIVO_REABRIR).c_str())) return 0;
      registrar("abierta de nuevo tras actualizar");
      break;
    case PedidoInstalador::Ninguno:
      break;
  }
  auto r = correr();
  if (r) return 0;
  registrar("la app se cerró: " + r.error().texto());
  ExitProcess(1);
}

}  // namespace
}  // namespace tovix

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return tovix::principal(); }
