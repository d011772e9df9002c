// The state file: whatever is on disk either reads as a state or as an
// empty one; what is read writes back to a document that reads the same,
// and applying a change keeps every key naming its own item.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "comun/unicode.h"
#include "exigir.h"
#include "motor/estado.h"

using namespace tovix;

namespace {

void claves_nombran_nodos(const EstadoLocal& e) {
  for (const auto& [clave, nodo] : e) EXIGIR(nodo.ruta == clave);
}

bool debajo_de(const std::string& clave, const std::string& ruta) {
  const std::string c = minusculas(clave), r = minusculas(ruta);
  return c == r || c.starts_with(r + "/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view texto(reinterpret_cast<const char*>(datos), largo);
  const EstadoLocal e = leer_texto_estado(texto);
  claves_nombran_nodos(e);
  EXIGIR(leer_texto_estado(texto_estado(e)) == e);
  if (e.empty()) return 0;

  // Changes on an item of the state (the first, and one level below it if any).
  const std::string desde = e.begin()->first;
  EstadoLocal borrado = e;
  aplicar_registro(borrado, Borrado{desde});
  claves_nombran_nodos(borrado);
  for (const auto& [clave, nodo] : borrado) EXIGIR(!debajo_de(clave, desde));

  EstadoLocal movido = e;
  const std::string hacia = "movido/" + desde;
  aplicar_registro(movido, Movido{desde, hacia});
  claves_nombran_nodos(movido);
  for (const auto& [clave, nodo] : movido) EXIGIR(!debajo_de(clave, desde) || debajo_de(clave, hacia));
  // Nothing outside the moved item changes.
  for (const auto& [clave, nodo] : e)
    if (!debajo_de(clave, desde) && !debajo_de(clave, hacia))
      EXIGIR(movido.count(clave) == 1 && movido.at(clave) == nodo);
  EXIGIR(movido.size() <= e.size());
  return 0;
}
