// The folder listing's direct reading against the JSON reader, on inputs
// shaped like listings: whatever the direct reading gives is what the long
// way gives, and a listing the long way reads, written again as the
// service writes it, is either given up by the direct reading or read the
// same.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "cliente/decodificar.h"
#include "exigir.h"

using namespace tovix;

namespace {

void comparar(std::string_view texto, const nlohmann::json& valor) {
  auto directa = vista_directa(texto);
  if (!directa) return;
  EXIGIR(!valor.is_discarded() && !json_mas_hondo_que(texto));
  auto larga = decodificar<VistaCarpeta>(valor);
  EXIGIR(larga && *larga == *directa);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view texto(reinterpret_cast<const char*>(datos), largo);
  const auto valor = json_mas_hondo_que(texto) ? nlohmann::json(nlohmann::json::value_t::discarded)
                                               : nlohmann::json::parse(texto, nullptr, false);
  comparar(texto, valor);
  if (valor.is_discarded()) return 0;
  auto larga = decodificar<VistaCarpeta>(valor);
  if (!larga) return 0;
  // Compact and pretty-printed, as a service may write it.
  for (int sangria : {-1, 2}) {
    const std::string otra = valor.dump(sangria, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto otro_valor = nlohmann::json::parse(otra, nullptr, false);
    comparar(otra, otro_valor);
    if (auto directa = vista_directa(otra)) EXIGIR(*directa == *larga);
  }
  return 0;
}
