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

void Cancelacion::cancelar() {
  // The notices run under the lock, so a guard being dropped waits for them.
  std::lock_guard g(m_);
  if (hecha_.exchange(true, std::memory_order_acq_rel)) return;
  for (auto& aviso : avisos_) aviso.second();
}

Cancelacion::Aviso Cancelacion::al_cancelar(std::function<void()> f) const {
  std::lock_guard g(m_);
  if (cancelada()) {
    f();
    return Aviso();
  }
  const std::uint64_t id = ++siguiente_;
  avisos_.emplace_back(id, std::move(f));
  return Aviso(this, id);
}

Cancelacion::Aviso::~Aviso() {
  if (!c_) return;
  std::lock_guard g(c_->m_);
  std::erase_if(c_->avisos_, [&](const auto& a) { return a.first == id_; });
}

namespace {

bool es_ipv4_de_bucle(std::string_view h) {
  int octetos = 0;
  unsigned primero = 0;
  std::size_t i = 0;
  while (i <= h.size()) {
    std::size_t j = i;
    unsigned v = 0;
    while (j < h.size() && h[j] >= '0' && h[j] <= '9' && j - i < 3) v = v * 10 + static_cast<unsigned>(h[j++] - '0');
    if (j == i || v > 255) return false;
    if (octetos == 0) primero = v;
    ++octetos;
    if (j == h.size()) break;
    if (h[j] != '.') return false;
    i = j + 1;
  }
  return octetos == 4 && primero == 127;
}

bool empieza_con_esquema(std::string_view url, std::string_view esquema) {
  return url.size() >= esquema.size() && iguales_ascii_sin_caso(url.substr(0, esquema.size()), esquema);
}

}  // namespace

bool es_https(std::string_view url) { return empieza_con_esquema(url, "https://"); }

std::string motivo_direccion_rechazada(std::string_view url) {
  const std::string_view sin_consulta = url.substr(0, std::min(url.find('?'), url.find('#')));
  if (es_https(url)) return {};
  if (!empieza_con_esquema(url, "http://")) return std::string(DETALLE_ESQUEMA) + std::string(sin_consulta);
  std::string_view autoridad = url.substr(7);
  autoridad = autoridad.substr(0, autoridad.find_first_of("/?#"));
  std::string motivo = std::string(DETALLE_SIN_CIFRAR) + std::string(sin_consulta);
  // Anything a parser could read two ways is refused outright.
  if (autoridad.find_first_of("\\ \t\r\n@%") != std::string_view::npos) return motivo;
  std::string_view anfitrion = autoridad;
  if (anfitrion.starts_with('[')) {
    const auto cierre = anfitrion.find(']');
    if (cierre == std::string_view::npos) return motivo;
    anfitrion = anfitrion.substr(1, cierre - 1);
    return anfitrion == "::1" ? std::string() : motivo;
  }
  anfitrion = anfitrion.substr(0, anfitrion.find(':'));
  if (iguales_ascii_sin_caso(anfitrion, "localhost") || es_ipv4_de_bucle(anfitrion)) return {};
  return motivo;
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

std::string_view raices_de_confianza() { return {reinterpret_cast<const char*>(RAICES), sizeof(RAICES)}; }

}  // namespace tovix
