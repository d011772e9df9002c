#include "motor/estado.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "comun/archivos.h"
#include "comun/carpeta_datos.h"
#include "comun/unicode.h"
#include "comun/unicode_interno.h"
#include "motor/tabla_json.h"

namespace tovix {

namespace {

bool necesita_escape(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

// Where the run of ASCII bytes from `i` that need no escape and do not end
// a string stops, eight bytes at a time (at most eight bytes before it).
std::size_t ascii_sin_marcas(std::string_view t, std::size_t i) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kUnos = 0x0101'0101'0101'0101ull, kBajos = 0x7F * kUnos, kAltos = 0x80 * kUnos;
    // The high bit of each byte of `x` that is zero, exactly.
    auto ceros = [](std::uint64_t x) { return ~(((x & kBajos) + kBajos) | x | kBajos); };
    for (; i + 8 <= t.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, t.data() + i, 8);
      const std::uint64_t control = ~(((w & kBajos) + 0x60 * kUnos) | w) & kAltos;  // bytes below 0x20
      const std::uint64_t marcas = ceros(w ^ ('"' * kUnos)) | ceros(w ^ ('\\' * kUnos)) | control | (w & kAltos);
      if (marcas) return i + static_cast<std::size_t>(std::countr_zero(marcas)) / 8;
    }
  }
  return i;
}

// The document exactly as texto_estado writes it, read without a general
// parser (the file is rewritten whole by every save, so this is what a
// load nearly always finds). Anything else, or any doubt (an escape, keys
// out of order, a number that is not plain), gives nullopt and the general
// reader decides; so both accept and build the same.
//
// It reads in pieces: `entradas` takes text that ends where an entry ends,
// `terminar` the rest. In a document it accepts, "\n  }" only ever ends an
// entry (no string holds a raw line break), so a text cut just after each
// "\n  }" is accepted in pieces exactly when it is accepted whole.
class LectorCanonico {
 public:
  static constexpr std::string_view kFinDeEntrada = "\n  }";

  bool entradas(std::string_view t) {
    t_ = t;
    p_ = 0;
    if (!empezado_) {
      if (!literal("{\n")) return false;
      empezado_ = true;
    }
    while (p_ < t_.size()) {
      if (!estado_.empty() && !literal(",\n")) return false;
      std::string_view clave, ruta, id, version;
      Nodo n;
      if (!literal("  ") || !cadena(clave) || !literal(": {\n    \"ruta\": ") || !cadena(ruta) ||
          !literal(",\n    \"id\": ") || !cadena(id) || !literal(",\n    \"es_carpeta\": "))
        return false;
      if (literal("true")) {
        n.es_carpeta = true;
      } else if (!literal("false")) {
        return false;
      }
      if (!literal(",\n    \"tamano\": ") || !natural(n.tamano) || !literal(",\n    \"version\": ") ||
          !cadena(version) || !literal(kFinDeEntrada))
        return false;
      // Strictly increasing keys: no duplicate for the general reader to settle.
      if (!estado_.empty() && !(std::prev(estado_.end())->first < clave)) return false;
      // The key names the item, as in the general reader.
      estado_.emplace_hint(estado_.end(), clave,
                           Nodo{std::string(clave), std::string(id), n.es_carpeta, n.tamano, std::string(version)});
    }
    return true;
  }

  std::optional<EstadoLocal> terminar(std::string_view resto) {
    if (!empezado_ || estado_.empty() || resto != "\n}") return std::nullopt;
    return std::move(estado_);
  }

  std::optional<EstadoLocal> leer(std::string_view t) {
    const auto corte = t.rfind(kFinDeEntrada);
    if (corte == std::string_view::npos) return std::nullopt;
    const std::size_t fin = corte + kFinDeEntrada.size();
    if (!entradas(t.substr(0, fin))) return std::nullopt;
    return terminar(t.substr(fin));
  }

 private:
  bool literal(std::string_view l) {
    if (t_.size() - p_ < l.size() || std::memcmp(t_.data() + p_, l.data(), l.size()) != 0) return false;
    p_ += l.size();
    return true;
  }
  // A string of valid UTF-8 without escapes or control characters. (The
  // document's own marks are ASCII, so this checks all its text.)
  bool cadena(std::string_view& out) {
    if (p_ >= t_.size() || t_[p_] != '"') return false;
    const std::size_t desde = ++p_;
    for (;;) {
      p_ = ascii_sin_marcas(t_, p_);
      if (p_ >= t_.size()) return false;
      const auto c = static_cast<unsigned char>(t_[p_]);
      if (c == '"') {
        out = t_.substr(desde, p_ - desde);
        ++p_;
        return true;
      }
      if (c >= 0x80) {
        bool ok = true;
        siguiente_utf8(t_, p_, ok);
        if (!ok) return false;
        continue;
      }
      if (necesita_escape(static_cast<char>(c))) return false;
      ++p_;
    }
  }
  // Digits without a leading zero, within 64 bits.
  bool natural(std::uint64_t& n) {
    const std::size_t desde = p_;
    n = 0;
    while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') {
      if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, static_cast<unsigned>(t_[p_] - '0'), &n))
        return false;
      ++p_;
    }
    return p_ > desde && (p_ - desde == 1 || t_[desde] != '0');
  }

  EstadoLocal estado_;
  bool empezado_ = false;
  std::string_view t_;
  std::size_t p_ = 0;
};

// Builds the map straight from parser events: no document tree in memory,
// which matters for states with a million entries.
class LectorEstado {
 public:
  using json = nlohmann::json;
  EstadoLocal estado;

  bool null() { return escalar(Tipo::Otro); }
  bool boolean(bool b) {
    if (!escalar(Tipo::Booleano)) return false;
    if (miembro_ == Miembro::EsCarpeta) nodo_.es_carpeta = b;
    return true;
  }
  bool number_integer(json::number_integer_t) { return escalar(Tipo::Otro); }
  bool number_unsigned(json::number_unsigned_t n) {
    if (!escalar(Tipo::Natural)) return false;
    if (miembro_ == Miembro::Tamano) nodo_.tamano = n;
    return true;
  }
  bool number_float(json::number_float_t, const std::string&) { return escalar(Tipo::Otro); }
  bool binary(json::binary_t&) { return false; }
  bool string(std::string& s) {
    if (!escalar(Tipo::Cadena)) return false;
    switch (miembro_) {
      case Miembro::Ruta:
        nodo_.ruta = std::move(s);
        break;
      case Miembro::Id:
        nodo_.id = std::move(s);
        break;
      case Miembro::Version:
        nodo_.version = std::move(s);
        break;
      default:
        break;
    }
    return true;
  }
  bool start_object(std::size_t) {
    if (saltando_ > 0) return ++saltando_, true;
    if (nivel_ == 0) return nivel_ = 1, true;
    if (nivel_ == 1) {  // an entry
      nivel_ = 2;
      nodo_ = Nodo{};
      vistos_ = 0;
      return true;
    }
    if (miembro_ != Miembro::Otro) return false;  // one of the five, but not a scalar
    saltando_ = 1;
    return true;
  }
  bool start_array(std::size_t) {
    if (saltando_ > 0) return ++saltando_, true;
    if (nivel_ != 2 || miembro_ != Miembro::Otro) return false;
    saltando_ = 1;
    return true;
  }
  bool end_array() { return --saltando_, true; }
  bool end_object() {
    if (saltando_ > 0) return --saltando_, true;
    if (nivel_ == 2) {
      if (vistos_ != 0x1F) return false;
      nodo_.ruta = clave_;  // the key names the item; keep the invariant
      estado.insert_or_assign(std::move(clave_), std::move(nodo_));
      nivel_ = 1;
      return true;
    }
    nivel_ = 0;
    return true;
  }
  bool key(std::string& k) {
    if (saltando_ > 0) return true;
    if (nivel_ == 1) {
      clave_ = std::move(k);
      return true;
    }
    miembro_ = k == "ruta"         ? Miembro::Ruta
               : k == "id"         ? Miembro::Id
               : k == "es_carpeta" ? Miembro::EsCarpeta
               : k == "tamano"     ? Miembro::Tamano
               : k == "version"    ? Miembro::Version
                                   : Miembro::Otro;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Tipo { Cadena, Booleano, Natural, Otro };
  enum class Miembro { Ruta, Id, EsCarpeta, Tamano, Version, Otro };

  // A scalar value: only allowed inside an entry, with the member's type.
  bool escalar(Tipo t) {
    if (saltando_ > 0) return true;
    if (nivel_ != 2) return false;
    Tipo esperado = Tipo::Otro;
    switch (miembro_) {
      case Miembro::Ruta:
      case Miembro::Id:
      case Miembro::Version:
        esperado = Tipo::Cadena;
        break;
      case Miembro::EsCarpeta:
        esperado = Tipo::Booleano;
        break;
      case Miembro::Tamano:
        esperado = Tipo::Natural;
        break;
      case Miembro::Otro:
        return true;
    }
    if (t != esperado) return false;
    vistos_ |= 1u << static_cast<unsigned>(miembro_);
    return true;
  }

  int nivel_ = 0;     // 0 outside, 1 in the map, 2 in an entry
  int saltando_ = 0;  // depth inside an ignored member's object or array
  Miembro miembro_ = Miembro::Otro;
  unsigned vistos_ = 0;
  std::string clave_;
  Nodo nodo_;
};

}  // namespace

namespace {

// Writes the document entry by entry into `out`, handing what is there to
// `vaciar` (which empties it) each time it passes `trozo` bytes, and at the
// end. Stops early when `vaciar` answers false.
template <class Vaciar>
void volcar_estado(const EstadoLocal& estado, std::string& out, std::size_t trozo, Vaciar&& vaciar) {
  if (estado.empty()) {
    out += "{}";
    vaciar(out);
    return;
  }
  out += "{\n";
  bool primero = true;
  for (const auto& [clave, n] : estado) {
    if (!primero) out += ",\n";
    primero = false;
    out += "  ";
    escribir_cadena_json_tal_cual(out, clave);
    out += ": {\n    \"ruta\": ";
    escribir_cadena_json_tal_cual(out, n.ruta);
    out += ",\n    \"id\": ";
    escribir_cadena_json_tal_cual(out, n.id);
    out += ",\n    \"es_carpeta\": ";
    out += n.es_carpeta ? "true" : "false";
    out += ",\n    \"tamano\": ";
    char cifras[24];
    out.append(cifras, std::to_chars(cifras, cifras + sizeof cifras, n.tamano).ptr);
    out += ",\n    \"version\": ";
    escribir_cadena_json_tal_cual(out, n.version);
    out += "\n  }";
    if (out.size() >= trozo && !vaciar(out)) return;
  }
  out += "\n}";
  vaciar(out);
}

// What a save holds in memory at once: the document goes out in pieces of
// about this size, so a state of any size costs the same small buffer.
constexpr std::size_t kTrozoGuardado = 1 << 20;

}  // namespace

std::string texto_estado(const EstadoLocal& estado) {
  std::string out;
  std::size_t aprox = 4;
  for (const auto& [k, n] : estado) aprox += 2 * k.size() + n.id.size() + n.version.size() + 120;
  out.reserve(aprox);
  volcar_estado(estado, out, SIZE_MAX, [](std::string&) { return true; });
  return out;
}

namespace {

std::optional<EstadoLocal> leer_general(std::string_view texto) {
  LectorEstado lector;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(texto, &lector, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return std::move(lector.estado);
}

}  // namespace

EstadoLocal leer_texto_estado(std::string_view texto) {
  if (auto rapido = LectorCanonico().leer(texto)) return std::move(*rapido);
  return leer_general(texto).value_or(EstadoLocal{});
}

namespace {

// The file's state; nullopt when what it holds is not a state document, a
// failure when it could not be read.
Resultado<std::optional<EstadoLocal>> leer_archivo_de_estado(const std::filesystem::path& ruta) {
  // The writer's own layout is read as the file comes, a piece at a time,
  // so the whole text is never in memory; only a document in another
  // layout is read whole, for the general reader.
  LectorCanonico lector;
  constexpr std::string_view kFin = LectorCanonico::kFinDeEntrada;
  // Whole entries are read straight from the piece; the text after the
  // last one waits here for the rest of its entry.
  std::string pendiente;
  bool canonico = true;
  auto leido = leer_archivo_por_partes(ruta, [&](std::string_view parte) {
    if (!pendiente.empty()) {
      // The first end of an entry from here on, which may itself be cut.
      const std::size_t atras = std::min(pendiente.size(), kFin.size() - 1);
      const std::string puente =
          pendiente.substr(pendiente.size() - atras) + std::string(parte.substr(0, kFin.size() - 1));
      std::size_t hasta;  // how much of this piece ends the waiting entry
      if (const auto j = puente.find(kFin); j != std::string::npos) {
        hasta = j + kFin.size() - atras;
      } else if (const auto k = parte.find(kFin); k != std::string_view::npos) {
        hasta = k + kFin.size();
      } else {
        pendiente.append(parte);
        return true;
      }
      pendiente.append(parte.substr(0, hasta));
      if (!lector.entradas(pendiente)) return canonico = false;
      pendiente.clear();
      parte.remove_prefix(hasta);
    }
    const auto corte = parte.rfind(kFin);
    if (corte == std::string_view::npos) {
      pendiente.assign(parte);
      return true;
    }
    const std::size_t fin = corte + kFin.size();
    if (!lector.entradas(parte.substr(0, fin))) return canonico = false;
    pendiente.assign(parte.substr(fin));
    return true;
  });
  if (!leido) return fallar(leido.error());
  if (canonico) {
    if (auto estado = lector.terminar(pendiente)) return std::optional<EstadoLocal>(std::move(*estado));
  }
  auto texto = leer_archivo(ruta);
  if (!texto) return fallar(texto.error());
  return leer_general(*texto);
}

}  // namespace

std::filesystem::path ruta_estado_danado(const std::filesystem::path& ruta) {
  return ruta.parent_path() / guardados::ESTADO_DANADO.nombre;
}

Resultado<EstadoLocal> leer_estado(const std::filesystem::path& ruta) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(ruta, ec);
  if (st.type() == std::filesystem::file_type::not_found) return EstadoLocal{};
  if (ec) return fallar(Falla::disco("no se pudo leer el estado: " + ec.message()));
  auto leido = leer_archivo_de_estado(ruta);
  if (!leido) return fallar(Falla::disco("no se pudo leer el estado: " + leido.error().detalle));
  if (*leido) return std::move(**leido);
  // Damaged: kept for whoever looks into it, out of the next save's way.
  if (auto h = mover_reemplazando(ruta, ruta_estado_danado(ruta)); !h)
    return fallar(Falla::disco("no se pudo apartar el estado dañado: " + h.error().detalle));
  return EstadoLocal{};
}

EstadoLocal cargar_estado(const std::filesystem::path& ruta) {
  auto leido = leer_archivo_de_estado(ruta);
  if (!leido || !*leido) return {};
  return std::move(**leido);
}

Hecho guardar_estado(const std::filesystem::path& ruta, const EstadoLocal& estado) {
  auto tmp = ruta;
  tmp.replace_extension(".tmp");
  return escribir_reemplazando_por_partes(ruta, tmp, [&estado](const SalidaPorPartes& salida) {
    std::string trozo;
    trozo.reserve(kTrozoGuardado + (kTrozoGuardado >> 2));
    volcar_estado(estado, trozo, kTrozoGuardado, [&salida](std::string& t) {
      const bool ok = salida(t);
      t.clear();
      return ok;
    });
  });
}

namespace {

// Whether `ruta` is `lugar` or lies below it (both already in lower case).
bool en_o_bajo(std::string_view ruta, std::string_view lugar) {
  return ruta.starts_with(lugar) && (ruta.size() == lugar.size() || ruta[lugar.size()] == '/');
}

}  // namespace

void aplicar_registro(EstadoLocal& estado, const RegistroCambio& registro) {
  const std::string& desde =
      std::holds_alternative<Movido>(registro) ? std::get<Movido>(registro).desde : std::get<Borrado>(registro).ruta;
  const std::string viejo = minusculas(desde);
  // Lower-casing never makes or removes a "/", so the part of a key that
  // matches the old path is its first `partes` components, whatever the
  // byte lengths of the letters in them.
  std::size_t partes = 1;
  for (char c : viejo) partes += c == '/';

  std::vector<std::pair<std::string, Nodo>> tomados;
  for (auto it = estado.begin(); it != estado.end();) {
    if (en_o_bajo(minusculas(it->first), viejo)) {
      auto nodo = estado.extract(it++);
      tomados.emplace_back(std::move(nodo.key()), std::move(nodo.mapped()));
    } else {
      ++it;
    }
  }
  if (const auto* mov = std::get_if<Movido>(&registro)) {
    for (auto& [clave, nodo] : tomados) {
      std::size_t corte = 0, vistas = 0;
      while (corte < clave.size()) {
        if (clave[corte] == '/' && ++vistas == partes) break;
        ++corte;
      }
      std::string nueva = mov->hacia + clave.substr(corte);
      nodo.ruta = nueva;
      estado.insert_or_assign(std::move(nueva), std::move(nodo));
    }
  }
}

bool toca(const RegistroCambio& registro, std::string_view ruta) {
  const std::string r = minusculas(ruta);
  if (const auto* mov = std::get_if<Movido>(&registro))
    return en_o_bajo(r, minusculas(mov->desde)) || en_o_bajo(r, minusculas(mov->hacia));
  return en_o_bajo(r, minusculas(std::get<Borrado>(registro).ruta));
}

std::set<std::string> conocidos_de(const EstadoLocal& estado) {
  std::set<std::string> out;
  for (const auto& [k, n] : estado) out.insert(minusculas(k));
  return out;
}

}  // namespace tovix
