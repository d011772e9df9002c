#include "comun/compartido.h"

namespace tovix {

Compartido& compartido() {
  static Compartido unico;
  return unico;
}

}  // namespace tovix
