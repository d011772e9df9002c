/*
 * Decides for each request whether it reaches the real transport, fails, or gets a made-up error
 * answer. intercambiar counts the request, checks for a dead process, then asks elegir, which
 * hashes the seed, the request's key and that key's repeat number. The mutex guards the fault
 * settings, repeat counts and change list, but is not held while the real transport runs.
 */
#include "simulacion/red_averiada.h"

#include "motor/pendiente.h"

#include <utility>

namespace tovix::simulacion {

namespace {

// The request without scheme, host, port and query: the same on every run.
std::string clave_de(const Pedido& p) {
  std::string_view u = p.url;
  if (auto esquema = u.find("://"); esquema != std::string_view::npos) {
    u.remove_prefix(esquema + 3);
    auto barra = u.find('/');
    u = barra == std::string_view::npos ? std::string_view{} : u.substr(barra);
  }
  if (auto q = u.find('?'); q != std::string_view::npos) u = u.substr(0, q);
  std::string clave = p.metodo + " " + std::string(u);
  // Creations differ by the name in their body.
  if (p.cuerpo && p.cuerpo->size() < 4096) clave += " " + std::string(*p.cuerpo);
  return clave;
}

bool cambia_algo(const Pedido& p) { return p.metodo != "GET"; }

class Sordo final : public Receptor {
 public:
  bool cabecera(std::uint16_t, const Cabeceras&) override { return true; }
  bool trozo(std::string_view) override { return true; }
};

Respuesta responder(Receptor& r, std::uint16_t estado, const std::string& cuerpo) {
  Respuesta out;
  out.estado = estado;
  out.cabeceras.agregar("Content-Type", "application/json");
  // A receiver that refuses the headers gets no body, but the status is still returned.
  if (r.cabecera(estado, out.cabeceras)) r.trozo(cuerpo);
  return out;
}

}  // namespace

const char* nombre_averia(Averia a) {
  switch (a) {
    case Averia::Ninguna:
      return "ninguna";
    case Averia::Cortar:
      return "cortar";
    case Averia::CortarDespues:
      return "cortar-despues";
    case Averia::Atascar:
      return "atascar";
    case Averia::Error503:
      return "503";
    case Averia::Error429:
      return "429";
  }
  return "?";
}

void RedAveriada::averiar(std::uint64_t semilla, Averia tipo, unsigned porciento) {
  std::lock_guard l(m_);
  semilla_ = semilla;
  tipo_ = tipo;
  porciento_ = porciento;
  // Repeat numbers start again at 0, so the same seed and requests draw the same faults again.
  vistos_.clear();
}

std::vector<std::string> RedAveriada::tomar_cambios() const {
  std::lock_guard l(m_);
  return std::exchange(anotados_, {});
}

Averia RedAveriada::elegir(const Pedido& pedido) const {
  std::lock_guard l(m_);
  if (tipo_ == Averia::Ninguna || porciento_ == 0) return Averia::Ninguna;
  const std::string clave = clave_de(pedido);
  // Each repeat draws anew, so a retry can get through where the first try failed.
  const std::uint32_t vez = vistos_[clave]++;
  std::uint64_t h = fnv1a64(std::to_string(semilla_) + "\n" + clave + "\n" + std::to_string(vez));
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 32;
  // With porciento_ at 30, remainders 0 to 29 give the fault; 100 or more gives it every time.
  return h % 100 < porciento_ ? tipo_ : Averia::Ninguna;
}

tl::expected<Respuesta, FallaTransporte> RedAveriada::intercambiar(const Pedido& pedido, Receptor& receptor) const {
  pedidos_.fetch_add(1);
  if (al_pedir_ && !al_pedir_()) return tl::unexpected(FallaTransporte{false, "el proceso se apagó"});
  if (apagada_.load()) return tl::unexpected(FallaTransporte{false, "el proceso se apagó"});
  switch (elegir(pedido)) {
    case Averia::Ninguna:
      break;
    case Averia::Cortar:
      return tl::unexpected(FallaTransporte{false, "conexión cortada"});
    case Averia::Atascar:
      return tl::unexpected(FallaTransporte{true, "sin respuesta a tiempo"});
    case Averia::Error503:
      return responder(receptor, 503, R"({"error":"ocupado"})");
    case Averia::Error429:
      return responder(receptor, 429, R"({"error":"demasiados"})");
    case Averia::CortarDespues: {
      // Sordo takes the real answer and drops it, so the service acts but the caller's receiver
      // sees nothing. Returning here also leaves the change out of cambios_ and anotados_.
      Sordo sordo;
      (void)real_->intercambiar(pedido, sordo);
      return tl::unexpected(FallaTransporte{false, "conexión cortada tras el pedido"});
    }
  }
  auto r = real_->intercambiar(pedido, receptor);
  if (r && r->estado < 300 && cambia_algo(pedido)) {
    cambios_.fetch_add(1);
    std::lock_guard l(m_);
    // Sent parts count in cambios_ but are not listed.
    if (pedido.url.find("/partes/") == std::string::npos) anotados_.push_back(clave_de(pedido));
  }
  return r;
}

}  // namespace tovix::simulacion
