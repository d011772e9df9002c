// The service's answers, read the way the client reads them: any bytes
// either decode or fail as a value; nothing throws, crashes or runs away.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "cliente/decodificar.h"
#include "exigir.h"

namespace {

template <class T>
void probar(const nlohmann::json& valor) {
  auto r = tovix::decodificar<T>(valor);
  if (r) {
    // Decoding is a pure function of the value.
    auto otra = tovix::decodificar<T>(valor);
    EXIGIR(otra && *otra == *r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  std::string_view texto(reinterpret_cast<const char*>(datos), largo);
  auto valor = nlohmann::json::parse(texto, nullptr, false);
  if (valor.is_discarded()) return 0;
  using namespace tovix;
  probar<Usuario>(valor);
  probar<Organizacion>(valor);
  probar<Cuenta>(valor);
  probar<RespuestaEntrar>(valor);
  probar<CarpetaHija>(valor);
  probar<ArchivoRemoto>(valor);
  probar<VistaCarpeta>(valor);
  probar<Partes>(valor);
  probar<PedidoSubida>(valor);
  probar<Enlace>(valor);
  return 0;
}
