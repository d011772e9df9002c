#pragma once
// One pass of the engine: read the service's tree, list unknown local
// files, plan, carry out the local steps, upload the candidates.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cliente/api.h"
#include "motor/estado.h"
#include "motor/lado_local.h"
#include "motor/motivo.h"
#include "motor/reloj.h"
#include "motor/solo_aqui.h"
#include "motor/subidas.h"

namespace tovix {

enum class TipoAccion : std::uint8_t { CrearCarpeta = 0, CrearArchivo = 1, Reponer = 2, Borrar = 3, Subir = 4 };

// One step of the plan. `nodo` for the first three kinds; `carpeta` (the
// service folder to upload into) and `tamano` for Subir.
struct Accion {
  TipoAccion tipo = TipoAccion::CrearCarpeta;
  std::string ruta;
  Nodo nodo;
  std::string carpeta;
  std::uint64_t tamano = 0;
  friend bool operator==(const Accion&, const Accion&) = default;
};

struct ResumenVuelta {
  EstadoLocal nuevo_estado;       // the state after the pass's successful steps
  std::vector<FallaPaso> fallas;  // each failed step, in the order taken
  std::size_t hechos = 0;
  std::size_t en_espera = 0;
  // False: nuevo_estado is the state the pass started from, untouched.
  bool estado_cambiado = false;
  bool subidas_intentadas = false;
  std::optional<MotivoRechazo> motivo;
  bool sesion_terminada = false;            // an upload was answered 401: the session ended
  std::vector<std::string> canceladas;      // uploads cut by the session's end (not failures)
  std::vector<CopiaConflicto> copias;       // the user's files kept aside by this pass's steps
  std::vector<ElementoSoloAqui> solo_aqui;  // what only this PC holds after the pass, by ruta
  std::vector<Retenido> retenidos;          // removals the guard held (not taken)
  std::vector<Actividad> actividad;         // what the pass did, in order
};

// How a pass guards against removing much at once.
struct OpcionesVuelta {
  UmbralesRetencion umbrales;
  // Asked once per pass, once its plan is made: true applies what the guard
  // would hold (the user chose to). Empty: never.
  std::function<bool()> aceptar_retenidos;
  // Once set (the session is ending) the steps not taken yet are left to a
  // later pass and no further upload starts; those under way go on.
  const std::atomic<bool>* parar = nullptr;
};

// A state key that a step replaces: the same path in another case. Once
// the step has entered `ruta` as a new key, `vieja` would otherwise stay
// behind it and win the next pass's lookup.
struct OtraGrafia {
  std::string ruta, vieja;
  friend bool operator==(const OtraGrafia&, const OtraGrafia&) = default;
};

// Pure: the steps that bring the disk in line with the service; with
// `otras_grafias`, also the keys its steps replace (in the steps' order).
// Of service items whose paths differ only in case, which no folder of
// Windows can hold side by side, only the last listed is brought; with
// `sin_sitio`, each of the others is listed with the reason, in the
// service's order.
std::vector<Accion> planear(const std::vector<Nodo>& remotos, const EstadoLocal& previo,
                            const std::vector<ArchivoNuevo>& nuevos, const std::string& raiz,
                            std::vector<OtraGrafia>* otras_grafias = nullptr,
                            std::vector<FallaPaso>* sin_sitio = nullptr);

// The reason given for a service item left out for `otro`, whose path
// differs from its own only in case.
std::string texto_mismo_nombre(const std::string& otro);

// Bounds on the service's tree, far above any real company's, so that a
// service answering a new folder at every level, or items with paths of
// thousands of characters, cannot exhaust memory.
struct LimitesArbol {
  std::size_t hondura = 256;          // folder levels below the root
  std::size_t elementos = 4'000'000;  // folders and files in all
  // Held for the tree's items, paths, ids and versions included (a pass
  // holds a few times this while it plans).
  std::size_t bytes = std::size_t{512} << 20;
};

// Longest relative path and name Windows can hold, in UTF-16 units: the
// long-path limit less room for the sync folder's own path, and a name of
// NTFS.
inline constexpr std::size_t kLargoMaximoRuta = 32'000;
inline constexpr std::size_t kLargoMaximoNombre = 255;

// The service's tree as a list of nodes, read depth first, one folder at a
// time. Past `limites` the read fails (RespuestaIlegible). An item whose
// path Windows could not hold is left out, with what is below it, and
// listed in `rechazados` when given.
Resultado<std::vector<Nodo>> leer_arbol(const ApiMotor& cliente, const std::string& raiz,
                                        const LimitesArbol& limites = {}, std::vector<FallaPaso>* rechazados = nullptr);

// Takes each local step in the pass's stead: `hacer` carries it out on the
// disk. nullopt: the step is left to the next pass (not taken, no failure).
// An upload candidate is asked too, before it is listed (its `hacer` does
// nothing): nullopt leaves it out of the pass's uploads.
using AlHacerPaso = std::function<std::optional<Hecho>(const Accion&, const std::function<Hecho()>& hacer)>;

// A failure here (tree or listing unreadable) comes before any local change.
// `previo` becomes the summary's nuevo_estado, changed by the steps (handed
// over, it is not copied). Once `opciones.parar` is set (the session is ending) the
// steps not taken yet are left to a later pass and no further upload
// starts; those under way go on.
Resultado<ResumenVuelta> vuelta(const ApiMotor& cliente, LadoLocal& lado, EstadoLocal previo, const std::string& raiz,
                                bool subir, const Reloj& reloj = reloj_real(), const AlHacerPaso& al_hacer = {},
                                const OpcionesVuelta& opciones = {});

}  // namespace tovix
