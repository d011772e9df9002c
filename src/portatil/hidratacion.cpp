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

namespace {

// One hydration's download: the window's bytes gathered into chunks and
// handed to the sink, with what was handed, refused or cancelled.
class Entrega {
 public:
  Entrega(const PedidoHidratacion& pedido, SumideroTransferencia& sumidero, const OpcionesHidratacion& opciones)
      : pedido_(pedido),
        v_(ventana_de(pedido)),
        sumidero_(sumidero),
        opciones_(opciones),
        trozo_(trozo_alineado(opciones.tamano_trozo)),
        transferido_(v_.inicio) {}

  // Logs `f` and fails the window from `desde`.
  Hecho fallida(Falla f, std::uint64_t desde) {
    terminar_hidratacion_fallida(f, desde, pedido_, sumidero_, opciones_);
    return fallar(std::move(f));
  }
  Hecho fallida(Falla f) { return fallida(std::move(f), v_.inicio); }

  // The download into this entrega, then the answer to Windows.
  Hecho bajar(const ApiDescargas& api, const std::string& url) {
    pendiente_.reserve(static_cast<std::size_t>(std::min(trozo_, v_.fin - v_.inicio)));
    ultima_entrega_ = opciones_.ahora();
    ultimo_informe_ = ultima_entrega_;
    const Sumidero al_llegar = [this](std::string_view llegado) { return recibir(llegado); };
    auto bajada = api.bajar_a(url, al_llegar);
    // The download ended before the window did: what arrived up to the last
    // aligned boundary still goes, the rest fails below.
    if (!cancelada_ && !rechazo_ && transferido_ < v_.fin && pendiente_.size() >= A)
      (void)entregar(abajo(pendiente_.size()));
    return terminar(bajada);
  }

 private:
  // One piece of the download: the window's part of it, in chunks.
  RespuestaSumidero recibir(std::string_view llegado) {
    if (opciones_.cancelada && opciones_.cancelada->load(std::memory_order_acquire)) {
      cancelada_ = true;
      return Hecho(fallar(falla_cancelada()));
    }
    const std::uint64_t antes = bajado_;
    bajado_ += llegado.size();
    // Only the window's bytes are kept.
    if (bajado_ <= v_.inicio || antes >= v_.fin) {
      informar(false);
      // The window is covered: the download need not go on.
      return antes >= v_.fin ? RespuestaSumidero::basta() : RespuestaSumidero{};
    }
    llegado = llegado.substr(static_cast<std::size_t>(antes < v_.inicio ? v_.inicio - antes : 0));
    llegado = llegado.substr(
        0, static_cast<std::size_t>(std::min<std::uint64_t>(llegado.size(), v_.fin - std::max(antes, v_.inicio))));
    while (!llegado.empty()) {
      auto cabe = std::min<std::uint64_t>(trozo_ - pendiente_.size(), llegado.size());
      pendiente_.append(llegado.substr(0, static_cast<std::size_t>(cabe)));
      llegado.remove_prefix(static_cast<std::size_t>(cabe));
      if (pendiente_.size() == trozo_ || transferido_ + pendiente_.size() == v_.fin)
        if (auto r = entregar(pendiente_.size()); !r) return r;
    }
    // A slow stream: give Windows what arrived rather than let it wait.
    if (pendiente_.size() >= A && opciones_.ahora() - ultima_entrega_ >= opciones_.pausa_entrega)
      if (auto r = entregar(abajo(pendiente_.size())); !r) return r;
    informar(transferido_ == v_.fin);
    if (transferido_ == v_.fin) return RespuestaSumidero::basta();
    return {};
  }

  // The first `n` pending bytes to Windows; a refusal is kept.
  Hecho entregar(std::uint64_t n) {
    auto r = sumidero_.transferir(transferido_, std::string_view(pendiente_).substr(0, n));
    if (!r) {
      rechazo_ = r.error();
      return r;
    }
    transferido_ += n;
    pendiente_.erase(0, n);
    ultima_entrega_ = opciones_.ahora();
    return {};
  }

  // Progress to Windows every PASO_PROGRESO bytes or pausa_entrega, or now.
  void informar(bool siempre) {
    auto ahora = opciones_.ahora();
    const std::uint64_t hecho = std::min(bajado_, v_.fin);
    if (!siempre && hecho - informado_ < PASO_PROGRESO && ahora - ultimo_informe_ < opciones_.pausa_entrega) return;
    sumidero_.informar_progreso(v_.fin, hecho);
    informado_ = hecho;
    ultimo_informe_ = ahora;
  }

  // The outcome, once the download ended: what Windows is told last.
  Hecho terminar(const Hecho& bajada) {
    if (cancelada_) {
      // Windows no longer waits for this request: it gets no answer.
      registrar(opciones_, "no se pudo bajar el archivo: " + falla_cancelada().texto());
      return fallar(falla_cancelada());
    }
    if (rechazo_) {
      registrar(opciones_, "el Explorador no aceptó el contenido: " + rechazo_->detalle);
      completar_resto(transferido_, v_, sumidero_, opciones_, ESTADO_FALLIDO);
      return fallar(*rechazo_);
    }
    if (!bajada) return fallida(bajada.error(), transferido_);
    if (v_.inicio == v_.fin) {
      // An empty window still gets its one (empty) transfer, so that the
      // request is answered.
      if (auto r = entregar(0); !r) {
        registrar(opciones_, "el Explorador no aceptó el contenido: " + r.error().detalle);
        return r;
      }
      return {};
    }
    if (transferido_ < v_.fin)
      return fallida(
          Falla::ilegible("llegaron " + std::to_string(bajado_) + " bytes de " + std::to_string(pedido_.tamano)),
          transferido_);
    return {};
  }

  const PedidoHidratacion& pedido_;
  const Ventana v_;
  SumideroTransferencia& sumidero_;
  const OpcionesHidratacion& opciones_;
  const std::uint64_t trozo_;
  std::string pendiente_;         // bytes of the current chunk, never more than one chunk
  std::uint64_t transferido_;     // the window's bytes Windows accepted; aligned until the window's end
  std::uint64_t bajado_ = 0;      // bytes of the download so far, skipped ones included
  std::optional<Falla> rechazo_;  // Windows refused a transfer
  bool cancelada_ = false;
  std::chrono::steady_clock::time_point ultima_entrega_{};
  std::chrono::steady_clock::time_point ultimo_informe_{};
  std::uint64_t informado_ = 0;
};

}  // namespace

Hecho hidratar_con(const ApiDescargas* api, bool candado_roto, const std::string& archivo_id,
                   const PedidoHidratacion& pedido, SumideroTransferencia& sumidero,
                   const OpcionesHidratacion& opciones) {
  Entrega entrega(pedido, sumidero, opciones);
  if (candado_roto)
    return entrega.fallida(Falla::disco("otro hilo falló mientras tenía el candado del cliente y lo dejó roto"));
  if (!api) return entrega.fallida(Falla::sin_internet("sin sesión"));
  auto enlace = api->pedir_descarga(archivo_id);
  if (!enlace) return entrega.fallida(enlace.error());
  return entrega.bajar(*api, enlace->url);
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
