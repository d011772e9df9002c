#include <windows.h>
// The headers below rely on windows.h coming first.
#include <roapi.h>

#include "comun/registro.h"
#include "comun/winrt_win.h"
#include "escritorio/ventanas_win.h"
#include "portatil/datos.h"
#include "portatil/desinstalar.h"
#include "portatil/raiz.h"

namespace tovix {

Hecho desinstalar() {
  HRESULT hr = RoInitialize(RO_INIT_MULTITHREADED);
  if (FAILED(hr)) return fallar(rt::falla_de_hresult(hr));

  const auto datos = carpeta_de_datos();
  if (auto id = leer_raiz_id(datos)) {
    if (auto r = quitar_del_explorador(*id); !r)
      registrar(datos, "desinstalar: no se pudo quitar del Explorador: " + r.error().detalle);
  }
  anular_raiz(carpeta_sincronizada());
  (void)cambiar_arranque(false);
  borrar_archivos_de_sesion(datos);
  registrar(datos, "desinstalada");
  return {};
}

}  // namespace tovix
