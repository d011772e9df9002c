#include "portatil/hidratacion.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "comun/unicode_interno.h"

namespace tovix {
namespace {

constexpr std::uint64_t A = ALINEACION_TRANSFERENCIA;

void registrar(const OpcionesHidratacion& opciones, const std::string& linea) {
  if (opciones.registrar) opciones.registrar(linea);
}

std::uint64_t abajo(std::uint64_t n) { return n / A * A; }
std::uint64_t arriba(std::uint64_t n) {
  return n > std::numeric_limits<std::uint64_t>::max() - (A - 1) ? abajo(n) : (n + A - 1) / A * A;
}

std::uint64_t trozo_alineado(std::uint64_t pedido) { return arriba(std::max(pedido, A)); }

// Fails the part of the window that got no data, so the reader does not
// wait for Windows' timeout. Nothing is left when content already covered
// the window; a request that got nothing at all is always answered.
void completar_resto(std::uint64_t desde, const Ventana& v, SumideroTransferencia& sumidero,
                     const OpcionesHidratacion& opciones, std::uint32_t estado) {
  if (desde != v.inicio && desde >= v.fin) return;
  auto r = sumidero.completar_con_falla(desde, desde < v.fin ? v.fin - desde : 0, estado);
  if (!r) registrar(opciones, "el Explorador no aceptó el contenido: " + r.error().detalle);
}

}  // namespace

Ventana ventana_de(const PedidoHidratacion& p) {
  const std::uint64_t desde = std::min(p.desplazamiento, p.tamano);
  const std::uint64_t hasta =
      p.largo > p.tamano - desde ? p.tamano : desde + p.largo;  // the request's end, cut at the end of the file
  Ventana v;
  v.inicio = abajo(desde);
  v.fin = std::max(v.inicio, std::min(arriba(hasta), p.tamano));
  return v;
}

Resultado<std::string> identidad_de_archivo(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t inicio = i;
    bool valido = true;
    siguiente_utf8(bytes, i, valido);
    if (!valido)
      return fallar(Falla::disco("la identidad del archivo no es UTF-8 válido (byte " + std::to_string(inicio) +
                                 " de " + std::to_string(bytes.size()) + ")"));
  }
  return std::string(bytes);
}

std::uint32_t estado_de_falla(const Falla& f) { return es_de_red(f) ? ESTADO_SIN_RED : ESTADO_FALLIDO; }

Falla falla_cancelada() { return Falla::cancelacion("transferencia cancelada: Windows ya no espera el contenido"); }

void terminar_hidratacion_fallida(const Falla& falla, std::uint64_t desplazamiento, const PedidoHidratacion& pedido,
                                  SumideroTransferencia& sumidero, const OpcionesHidratacion& opciones) {
  registrar(opciones, "no se pudo bajar el archivo: " + falla.texto());
  completar_resto(desplazamiento, ventana_de(pedido), sumidero, opciones, estado_de_falla(falla));
}

Hecho hidratar_con(const ApiDescargas* api, bool candado_roto, const std::string& archivo_id,
                   const PedidoHidratacion& pedido, SumideroTransferencia& sumidero,
                   const OpcionesHidratacion& opciones) {
  const Ventana v = ventana_de(pedido);
  auto fallida = [&](Falla f, std::uint64_t desde) -> Hecho {
    terminar_hidratacion_fallida(f, desde, pedido, sumidero, opciones);
    return fallar(std::move(f));
  };
  if (candado_roto)
    return fallida(Falla::disco("otro hilo falló mientras tenía el candado del cliente y lo dejó roto"), v.inicio);
  if (!api) return fallida(Falla::sin_internet("sin sesión"), v.inicio);

  auto enlace = api->pedir_descarga(archivo_id);
  if (!enlace) return fallida(enlace.error(), v.inicio);

  const std::uint64_t trozo = trozo_alineado(opciones.tamano_trozo);
  std::string pendiente;  // bytes of the current chunk, never more than one chunk
  pendiente.reserve(static_cast<std::size_t>(std::min(trozo, v.fin - v.inicio)));
  std::uint64_t transferido = v.inicio;  // the window's bytes Windows accepted; aligned until the window's end
  std::uint64_t bajado = 0;              // bytes of the download so far, skipped ones included
  std::optional<Falla> rechazo;          // Windows refused a transfer
  bool cancelada = false;
  auto ultima_entrega = opciones.ahora();
  auto ultimo_informe = ultima_entrega;
  std::uint64_t informado = 0;

  auto entregar = [&](std::uint64_t n) -> Hecho {
    auto r = sumidero.transferir(transferido, std::string_view(pendiente).substr(0, n));
    if (!r) {
      rechazo = r.error();
      return r;
    }
    transferido += n;
    pendiente.erase(0, n);
    ultima_entrega = opciones.ahora();
    return {};
  };
  auto informar = [&](bool siempre) {
    auto ahora = opciones.ahora();
    const std::uint64_t hecho = std::min(bajado, v.fin);
    if (!siempre && hecho - informado < PASO_PROGRESO && ahora - ultimo_informe < opciones.pausa_entrega) return;
    sumidero.informar_progreso(v.fin, hecho);
    informado = hecho;
    ultimo_informe = ahora;
  };
  const Sumidero al_llegar = [&](std::string_view llegado) -> RespuestaSumidero {
    if (opciones.cancelada && opciones.cancelada->load(std::memory_order_acquire)) {
      cancelada = true;
      return Hecho(fallar(falla_cancelada()));
    }
    const std::uint64_t antes = bajado;
    bajado += llegado.size();
    // Only the window's bytes are kept.
    if (bajado <= v.inicio || antes >= v.fin) {
      informar(false);
      // The window is covered: the download need not go on.
      return antes >= v.fin ? RespuestaSumidero::basta() : RespuestaSumidero{};
    }
    llegado = llegado.substr(static_cast<std::size_t>(antes < v.inicio ? v.inicio - antes : 0));
    llegado = llegado.substr(
        0, static_cast<std::size_t>(std::min<std::uint64_t>(llegado.size(), v.fin - std::max(antes, v.inicio))));
    while (!llegado.empty()) {
      auto cabe = std::min<std::uint64_t>(trozo - pendiente.size(), llegado.size());
      pendiente.append(llegado.substr(0, static_cast<std::size_t>(cabe)));
      llegado.remove_prefix(static_cast<std::size_t>(cabe));
      if (pendiente.size() == trozo || transferido + pendiente.size() == v.fin)
        if (auto r = entregar(pendiente.size()); !r) return r;
    }
    // A slow stream: give Windows what arrived rather than let it wait.
    if (pendiente.size() >= A && opciones.ahora() - ultima_entrega >= opciones.pausa_entrega)
      if (auto r = entregar(abajo(pendiente.size())); !r) return r;
    informar(transferido == v.fin);
    if (transferido == v.fin) return RespuestaSumidero::basta();
    return {};
  };

  auto bajada = api->bajar_a(enlace->url, al_llegar);
  // The download ended before the window did: what arrived up to the last
  // aligned boundary still goes, the rest fails below.
  if (!cancelada && !rechazo && transferido < v.fin && pendiente.size() >= A) (void)entregar(abajo(pendiente.size()));

  if (cancelada) {
    // Windows no longer waits for this request: it gets no answer.
    registrar(opciones, "no se pudo bajar el archivo: " + falla_cancelada().texto());
    return fallar(falla_cancelada());
  }
  if (rechazo) {
    registrar(opciones, "el Explorador no aceptó el contenido: " + rechazo->detalle);
    completar_resto(transferido, v, sumidero, opciones, ESTADO_FALLIDO);
    return fallar(*rechazo);
  }
  if (!bajada) return fallida(bajada.error(), transferido);
  if (v.inicio == v.fin) {
    // An empty window still gets its one (empty) transfer, so that the
    // request is answered.
    if (auto r = entregar(0); !r) {
      registrar(opciones, "el Explorador no aceptó el contenido: " + r.error().detalle);
      return r;
    }
    return {};
  }
  if (transferido < v.fin)
    return fallida(Falla::ilegible("llegaron " + std::to_string(bajado) + " bytes de " + std::to_string(pedido.tamano)),
                   transferido);
  return {};
}

HidratacionesEnCurso::Turno::Turno(HidratacionesEnCurso& registro, std::int64_t clave)
    : registro_(registro), senal_(std::make_shared<std::atomic<bool>>(false)) {
  std::lock_guard l(registro_.m_);
  it_ = registro_.en_curso_.emplace(clave, senal_);
}

HidratacionesEnCurso::Turno::~Turno() {
  std::lock_guard l(registro_.m_);
  registro_.en_curso_.erase(it_);
}

std::size_t HidratacionesEnCurso::cancelar(std::int64_t clave) {
  std::lock_guard l(m_);
  std::size_t n = 0;
  for (auto [a, b] = en_curso_.equal_range(clave); a != b; ++a, ++n) a->second->store(true, std::memory_order_release);
  return n;
}

void HidratacionesEnCurso::cancelar_todas() {
  std::lock_guard l(m_);
  for (auto& [clave, senal] : en_curso_) senal->store(true, std::memory_order_release);
}

}  // namespace tovix
