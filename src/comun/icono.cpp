#include "comun/icono.h"

namespace tovix {

namespace {
const unsigned char ICONO[] = {
#include "icono_incrustado.inc"
};
}  // namespace

std::span<const unsigned char> icono_incorporado() { return ICONO; }

}  // namespace tovix
