#include "cliente/transporte.h"

#include <algorithm>

#include "comun/unicode.h"

namespace tovix {

Milisegundos limite_envio(const Limites& limites, std::uint64_t tamano) {
  const std::uint64_t ritmo = std::max<std::uint64_t>(limites.bytes_por_segundo_minimo, 1);
  // tamano / ritmo seconds, with fractions, in whole milliseconds (rounded up).
  const std::uint64_t ms = tamano / ritmo * 1000 + (tamano % ritmo * 1000 + ritmo - 1) / ritmo;
  return std::max(limites.envio_minimo, Milisegundos(static_cast<Milisegundos::rep>(ms)));
}

void Cabeceras::agregar(std::string nombre, std::string valor) {
  auto es_blanco = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t a = 0, b = valor.size();
  while (a < b && es_blanco(valor[a])) ++a;
  while (b > a && es_blanco(valor[b - 1])) --b;
  lista_.emplace_back(std::move(nombre), valor.substr(a, b - a));
}

const std::string* Cabeceras::buscar(std::string_view nombre) const {
  for (const auto& [n, v] : lista_)
    if (iguales_ascii_sin_caso(n, nombre)) return &v;
  return nullptr;
}

namespace {

class ReceptorEntero final : public Receptor {
 public:
  explicit ReceptorEntero(std::size_t tope) : tope_(tope) {}
  bool cabecera(std::uint16_t, const Cabeceras&) override { return true; }
  bool trozo(std::string_view datos) override {
    if (datos.size() > tope_ - cuerpo.size()) {
      excedido = true;
      return false;
    }
    cuerpo.append(datos);
    return true;
  }
  std::string cuerpo;
  bool excedido = false;

 private:
  std::size_t tope_;
};

}  // namespace

tl::expected<RespuestaEntera, FallaTransporte> intercambiar_entero(const Transporte& transporte, const Pedido& pedido,
                                                                   std::size_t tope) {
  ReceptorEntero receptor(tope);
  auto r = transporte.intercambiar(pedido, receptor);
  if (!r) return tl::unexpected(std::move(r.error()));
  RespuestaEntera salida{std::move(*r), std::nullopt};
  if (!receptor.excedido && !salida.respuesta.falla_cuerpo) salida.cuerpo = std::move(receptor.cuerpo);
  return salida;
}

namespace {
const unsigned char RAICES[] = {
#include "raices_incrustadas.inc"
};
}  // namespace

std::string_view raices_de_confianza() {
  return {reinterpret_cast<const char*>(RAICES), sizeof(RAICES)};
}

}  // namespace tovix
