#include "windows/desinstalar.h"

#include "comun/archivos.h"
#include "escritorio/bandeja.h"
#include "windows/datos.h"

namespace tovix {

void borrar_archivos_de_sesion(const std::filesystem::path& carpeta_datos) {
  // subidos.json proves which local files are this install's uploads: it goes with the state.
  for (const char* nombre : {"token.bin", "raiz-id.txt", "estado.json", "borrador-entrar.json", "subidos.json",
                             "subidos.diario", ARCHIVO_CORREO_CUENTA, ARCHIVO_NO_SINCRONIZADOS, ARCHIVO_AVISO_EDITADO})
    (void)borrar_archivo(carpeta_datos / nombre);
}

}  // namespace tovix
