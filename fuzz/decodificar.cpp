// The service's answers, read the way the client reads them: any bytes
// either decode or fail as a value; nothing throws, crashes or runs away;
// the listing's direct reading agrees with the long way.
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
  using namespace tovix;
  std::string_view texto(reinterpret_cast<const char*>(datos), largo);
  auto valor = nlohmann::json::parse(texto, nullptr, false);
  // A listing read straight from the text is what the long way reads.
  if (auto directa = vista_directa(texto)) {
    EXIGIR(!valor.is_discarded() && !json_mas_hondo_que(texto));
    auto larga = decodificar<VistaCarpeta>(valor);
    EXIGIR(larga && *larga == *directa);
  }
  if (valor.is_discarded()) return 0;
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
