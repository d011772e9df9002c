#include "comun/entorno.h"
#include "comun/idioma.h"

namespace tovix {

// The first of LC_ALL, LC_MESSAGES and LANG that is set ("es_ES.UTF-8").
Idioma idioma_del_usuario() {
  for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto valor = leer_entorno(v);
    if (valor && !valor->empty()) return idioma_de_locale(*valor);
  }
  return Idioma::Ingles;
}

}  // namespace tovix
