#include "comun/politicas.h"

namespace tovix {

namespace {

std::optional<std::string> texto(const LectorPolitica& leer, std::string_view nombre) {
  auto d = leer(nombre);
  if (!d || !std::holds_alternative<std::string>(*d) || std::get<std::string>(*d).empty()) return std::nullopt;
  return std::get<std::string>(std::move(*d));
}

std::optional<bool> interruptor(const LectorPolitica& leer, std::string_view nombre) {
  auto d = leer(nombre);
  if (!d || !std::holds_alternative<std::uint32_t>(*d)) return std::nullopt;
  const std::uint32_t n = std::get<std::uint32_t>(*d);
  if (n > 1) return std::nullopt;
  return n == 1;
}

}  // namespace

Politicas leer_politicas(const LectorPolitica& leer) {
  Politicas p;
  p.direccion = texto(leer, POLITICA_DIRECCION);
  p.sin_arranque = interruptor(leer, POLITICA_SIN_ARRANQUE).value_or(false);
  return p;
}

}  // namespace tovix
