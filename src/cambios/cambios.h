#pragma once
// Renames, moves and deletions made in Explorer: what each means for the
// service, the service calls that carry it, and the bookkeeping once the
// service agreed. The Cloud Files handlers only turn Windows' callbacks
// into aplicar_cambio_del_explorador and acknowledge its status.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cliente/api.h"
#include "comun/cartero.h"
#include "comun/compartido.h"
#include "comun/falla.h"
#include "comun/registro.h"
#include "motor/estado.h"

namespace tovix {

// What a change means for the service. (In a namespace of their own:
// `Nada` alone already names the empty lock payload.)
namespace accion {
struct Nada {
  friend bool operator==(const Nada&, const Nada&) = default;
};
struct Renombrar {
  std::string id;
  bool es_carpeta = false;
  std::string nombre;
  friend bool operator==(const Renombrar&, const Renombrar&) = default;
};
struct Papelera {
  std::string id;
  bool es_carpeta = false;
  friend bool operator==(const Papelera&, const Papelera&) = default;
};
struct Mover {
  std::string id;
  bool es_carpeta = false;
  std::string destino_id;
  std::optional<std::string> nombre;  // the new name when the name changed too
  friend bool operator==(const Mover&, const Mover&) = default;
};
struct NoSePuedeMover {
  friend bool operator==(const NoSePuedeMover&, const NoSePuedeMover&) = default;
};
}  // namespace accion
using AccionCambio =
    std::variant<accion::Nada, accion::Renombrar, accion::Papelera, accion::Mover, accion::NoSePuedeMover>;

// The variant and every field with its value, for the log.
std::string texto_accion(const AccionCambio& accion);

// Completion statuses given back to Windows (NTSTATUS).
inline constexpr std::uint32_t ESTADO_EXITO = 0;                     // STATUS_SUCCESS
inline constexpr std::uint32_t ESTADO_ACCESO_DENEGADO = 0xC0000022;  // STATUS_ACCESS_DENIED

// "\" to "/", a leading drive letter and its colon dropped, trailing "/"
// dropped: the callbacks give paths without the drive letter.
std::string normalizar_ruta(std::string_view ruta);

// The path of `ruta` inside `carpeta` ("" for the folder itself), both
// normalised and compared without regard to ASCII case; absent when outside.
std::optional<std::string> ruta_relativa(std::string_view carpeta, std::string_view ruta);

// The first entry, in key order, whose path equals `ruta` in lower case.
const Nodo* buscar_nodo(const EstadoLocal& estado, std::string_view ruta);

// What moving `origen` to `destino` (absent: out of the sync folder) means.
AccionCambio clasificar(const EstadoLocal& estado, std::string_view origen, const std::optional<std::string>& destino,
                        std::string_view raiz);

// The service calls for an action.
Hecho ejecutar(const ApiCambios& api, const AccionCambio& accion);

// The balloon for a refused change.
AvisoCambio aviso_de_falla(const Falla& falla);

enum class TipoCambio : std::uint8_t { Renombrado, Borrado };

// Everything a change needs besides the change itself. The program passes
// compartido(), the tray's poster, the sync folder as UTF-8, the data
// folder (where estado.json lives) and its log.
struct EntornoCambios {
  Compartido& compartido;
  Cartero& cartero;
  std::string carpeta_sincronizada;
  std::filesystem::path carpeta_datos;
  Registro registrar;
  // Seconds since 1970 UTC for the activity journal; empty: the system clock.
  std::function<std::int64_t()> segundos_unix;
};

// Carries an action to the service; the program's form runs `ejecutar` on
// the client in the slot.
using LlamadaServicio = std::function<Hecho(const AccionCambio&)>;

// Decides, calls the service and records the change. `ruta` is the item's
// full path from Windows; `destino` the relative target of a rename
// (absent when the target lies outside the sync folder); `identidad` the
// placeholder's identity when Windows gives it (it tells an item the
// running pass is making there from one it is setting aside). Returns the
// completion status for Windows.
std::uint32_t aplicar_cambio_del_explorador(const EntornoCambios& entorno, std::string_view ruta, TipoCambio tipo,
                                            const std::optional<std::string>& destino,
                                            const std::optional<std::string>& identidad = std::nullopt);

// The same with the service reached through `llamar` instead of the client slot.
std::uint32_t aplicar_cambio_con(const EntornoCambios& entorno, const LlamadaServicio& llamar, std::string_view ruta,
                                 TipoCambio tipo, const std::optional<std::string>& destino,
                                 const std::optional<std::string>& identidad = std::nullopt);

}  // namespace tovix
