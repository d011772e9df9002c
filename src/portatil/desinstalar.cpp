#include "portatil/desinstalar.h"

#include "comun/archivos.h"
#include "comun/carpeta_datos.h"
#include "portatil/datos.h"

namespace tovix {

void borrar_archivos_de_sesion(const std::filesystem::path& carpeta_datos) {
  for (const ArchivoDeDatos& archivo : guardados::TODOS)
    if (archivo.al_desinstalar) (void)borrar_archivo(carpeta_datos / archivo.nombre);
}

}  // namespace tovix
