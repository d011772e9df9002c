#include "windows/desinstalar.h"

#include "comun/archivos.h"

namespace tovix {

void borrar_archivos_de_sesion(const std::filesystem::path& carpeta_datos) {
  for (const char* nombre : {"token.bin", "raiz-id.txt", "estado.json", "borrador-entrar.json"})
    (void)borrar_archivo(carpeta_datos / nombre);
}

}  // namespace tovix
