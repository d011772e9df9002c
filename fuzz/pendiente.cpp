// Pending-upload records: any bytes either read as a record or not at all;
// a record read writes back to text that reads as the same record, and the
// parts it lists are within its plan.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exigir.h"
#include "motor/pendiente.h"

using namespace tovix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view texto(reinterpret_cast<const char*>(datos), largo);
  auto p = leer_pendiente(texto);
  if (!p) return 0;
  for (const auto& [n, etag] : p->hechas) EXIGIR(n >= 1 && n <= p->total);
  auto otra = leer_pendiente(texto_pendiente(*p));
  EXIGIR(otra && *otra == *p);
  return 0;
}
