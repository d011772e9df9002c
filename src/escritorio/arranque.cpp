#include "escritorio/arranque.h"

#include "comun/unicode.h"

namespace tovix {

std::u16string valor_de_arranque(std::u16string_view ruta_exe) {
  std::string texto = "\"" + utf8_de_utf16(ruta_exe) + "\"";
  return utf16_de_utf8(texto);
}

std::uint32_t bytes_de_valor(std::u16string_view valor) {
  return static_cast<std::uint32_t>((valor.size() + 1) * sizeof(char16_t));
}

DecisionArranque decidir_arranque(bool politica_lo_apaga, bool arranque_del_equipo) {
  if (!politica_lo_apaga && !arranque_del_equipo) return {};
  // The machine's own start stays: only the users' values are the policy's to turn off.
  return {false, arranque_del_equipo};
}

std::uint32_t hresult_de_win32(std::uint32_t codigo) { return 0x80070000u | (codigo & 0xFFFFu); }

}  // namespace tovix
