// The development service's fault injection: the actions, the rules that
// pick one for each request, and releasing stalled requests.

#include "servicio/estado.h"

namespace tovix::dev {

namespace {

// An action of that kind; `bytes` and `cuerpo` as the kind reads them.
Accion de_tipo(Accion::Tipo tipo, std::uint64_t bytes = 0, std::string cuerpo = {}) {
  Accion a;
  a.tipo = tipo;
  a.bytes = bytes;
  a.cuerpo = std::move(cuerpo);
  return a;
}

}  // namespace

// Rules are tried in the order they were added, and the first one that matches and still has
// actions decides. A rule whose actions are used up stays in the list but is skipped, so a later
// rule for the same path gets its turn. An empty method matches every method. The lock covers both
// the search and the countdown, so two requests at once can't spend the same use.
Accion Servicio::Estado::tomar_accion(const std::string& metodo, const std::string& target) {
  std::lock_guard<std::mutex> l(mf);
  for (ReglaViva& r : reglas) {
    if (r.pendientes.empty()) continue;
    if (!r.averia.metodo.empty() && r.averia.metodo != metodo) continue;
    // A regex has to match the whole target, while a plain path only has to be its prefix: "/a/b"
    // also matches "/a/bc", and an empty path matches everything.
    bool coincide = r.re ? std::regex_match(target, *r.re) : target.rfind(r.averia.ruta, 0) == 0;
    if (!coincide) continue;
    Accion a = r.pendientes.front();
    // With veces at 2, the first request leaves 1 and the second reaches 0 and drops the action,
    // exposing the next in the queue. Zero means no limit: the test before the decrement keeps the
    // unsigned count from wrapping.
    if (a.veces > 0 && --r.pendientes.front().veces == 0) r.pendientes.pop_front();
    return a;
  }
  return Accion::normal();
}

// ---------------------------------------------------------------------------
// Accion

Accion Accion::normal() { return Accion{}; }

Accion Accion::error(int estado, std::string codigo) {
  return responder(estado, nlohmann::json{{"error", std::move(codigo)}});
}

Accion Accion::responder(int estado, const nlohmann::json& cuerpo) {
  Accion a;
  a.tipo = Tipo::Responder;
  a.estado = estado;
  // A null value gives an empty body, where dump() would write the text "null".
  a.cuerpo = cuerpo.is_null() ? "" : cuerpo.dump();
  return a;
}

Accion Accion::responder_texto(int estado, std::string cuerpo, std::string tipo_contenido) {
  Accion a;
  a.tipo = Tipo::Responder;
  a.estado = estado;
  a.cuerpo = std::move(cuerpo);
  a.tipo_contenido = std::move(tipo_contenido);
  return a;
}

// Sets only the delay and leaves the kind at its default.
Accion Accion::esperar(std::chrono::milliseconds demora) {
  Accion a;
  a.demora = demora;
  return a;
}

Accion Accion::atascar() { return de_tipo(Tipo::Atascar); }

Accion Accion::atascar_cuerpo(std::uint64_t bytes) { return de_tipo(Tipo::AtascarCuerpo, bytes); }

Accion Accion::cortar() { return de_tipo(Tipo::Cortar); }

Accion Accion::cortar_despues() { return de_tipo(Tipo::CortarDespues); }

Accion Accion::sin_etag() { return de_tipo(Tipo::SinEtag); }

// The ETag value travels in the action's body field.
Accion Accion::etag_invalido(std::string valor) { return de_tipo(Tipo::EtagInvalido, 0, std::move(valor)); }

Accion Accion::redirigir(int estado, std::string destino) {
  Accion a;
  a.tipo = Tipo::Responder;
  a.estado = estado;
  a.cabeceras.emplace_back("Location", std::move(destino));
  a.tipo_contenido = "text/plain";
  return a;
}

Accion Accion::gotear(std::uint64_t bytes, std::chrono::milliseconds paso) {
  Accion a;
  a.tipo = Tipo::Gotear;
  a.bytes = bytes;
  a.paso = paso;
  return a;
}

Accion Accion::carpeta_sin_fin(std::uint64_t hijas) { return de_tipo(Tipo::CarpetaSinFin, hijas); }

// Reads an action as "name:argument:argument"; "gotear:10:50" gives 10 bytes and a 50 ms step. An
// unknown name, a bad number or the wrong count of fields gives nothing.
std::optional<Accion> Accion::de_texto(std::string_view texto) {
  // At most three fields: the last keeps its colons (an address).
  std::vector<std::string> p;
  while (p.size() < 2) {
    const auto c = texto.find(':');
    if (c == std::string_view::npos) break;
    p.emplace_back(texto.substr(0, c));
    texto.remove_prefix(c + 1);
  }
  p.emplace_back(texto);
  auto numero = [](const std::string& s) -> std::optional<std::uint64_t> {
    // Rejecting empty text, non-digits and more than 12 digits means stoull can't throw.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 12) return std::nullopt;
    return std::stoull(s);
  };
  const std::string& que = p[0];
  if (que == "atascar" && p.size() == 1) return atascar();
  if (que == "cortar" && p.size() == 1) return cortar();
  if (que == "esperar" && p.size() == 2 && numero(p[1])) return esperar(std::chrono::milliseconds(*numero(p[1])));
  if (que == "carpeta-sin-fin" && p.size() == 2 && numero(p[1])) return carpeta_sin_fin(*numero(p[1]));
  if (que == "redirigir" && p.size() == 3 && numero(p[1])) return redirigir(static_cast<int>(*numero(p[1])), p[2]);
  if (que == "gotear" && p.size() == 3 && numero(p[1]) && numero(p[2]))
    return gotear(*numero(p[1]), std::chrono::milliseconds(*numero(p[2])));
  if (que == "responder" && p.size() == 3 && numero(p[1]))
    return responder_texto(static_cast<int>(*numero(p[1])), p[2], "application/json");
  return std::nullopt;
}

Accion Accion::con_demora(std::chrono::milliseconds d) const {
  Accion a = *this;
  a.demora = d;
  return a;
}

Accion Accion::repetir(std::uint32_t n) const {
  Accion a = *this;
  a.veces = n;
  return a;
}

Accion Accion::siempre() const { return repetir(0); }

// -- faults

std::uint64_t Servicio::averiar(Averia averia) {
  ReglaViva r;
  // Compiled before the lock is taken; a malformed pattern throws here, with no rule added.
  if (averia.es_regex) r.re = std::regex(averia.ruta, std::regex::ECMAScript);
  r.pendientes.assign(averia.acciones.begin(), averia.acciones.end());
  // Moved last, since the lines above still read its path and actions.
  r.averia = std::move(averia);
  std::lock_guard<std::mutex> l(e_->mf);
  // Ids come from a counter that removal doesn't rewind, so an old id can't remove a newer rule.
  r.id = e_->siguiente_regla++;
  e_->reglas.push_back(std::move(r));
  return e_->reglas.back().id;
}

std::uint64_t Servicio::averiar(std::string metodo, std::string ruta, std::vector<Accion> acciones) {
  return averiar(Averia{std::move(metodo), std::move(ruta), false, std::move(acciones)});
}

void Servicio::quitar_averia(std::uint64_t id) {
  std::lock_guard<std::mutex> l(e_->mf);
  std::erase_if(e_->reglas, [&](const ReglaViva& r) { return r.id == id; });
}

void Servicio::quitar_averias() {
  std::lock_guard<std::mutex> l(e_->mf);
  e_->reglas.clear();
}

void Servicio::soltar_atascos() {
  {
    // The generation changes under the mutex the waiters use, so one about to sleep can't miss the
    // wake-up.
    std::lock_guard<std::mutex> l(e_->ma);
    ++e_->gen_atascos;
  }
  e_->ca.notify_all();
}

}  // namespace tovix::dev
