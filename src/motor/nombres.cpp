#include "motor/nombres.h"

#include <array>

#include "comun/unicode.h"

namespace tovix {

namespace {

char mayuscula(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool es_dispositivo(std::string_view nombre) {
  // The device part is what comes before the first dot, spaces at its end ignored.
  std::string_view base = nombre.substr(0, nombre.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string b;
  for (char c : base) b.push_back(mayuscula(c));
  static constexpr std::array<std::string_view, 6> fijos = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto f : fijos)
    if (b == f) return true;
  if (b.size() < 4 || (b.compare(0, 3, "COM") != 0 && b.compare(0, 3, "LPT") != 0)) return false;
  const std::string_view cifra = std::string_view(b).substr(3);
  if (cifra.size() == 1) return cifra[0] >= '1' && cifra[0] <= '9';
  // Superscript one, two and three count as digits too.
  return cifra == "\xC2\xB9" || cifra == "\xC2\xB2" || cifra == "\xC2\xB3";
}

}  // namespace

bool nombre_permitido_en_windows(std::string_view nombre) {
  if (nombre.empty() || nombre == "." || nombre == "..") return false;
  if (nombre.back() == '.' || nombre.back() == ' ') return false;
  for (unsigned char c : nombre) {
    if (c < 0x20) return false;
    if (std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  if (utf16_de_utf8(nombre).size() > 255) return false;
  return !es_dispositivo(nombre);
}

std::string texto_nombre_no_permitido(std::string_view nombre) {
  return "el nombre no está permitido en Windows: " + std::string(nombre);
}

}  // namespace tovix
