#include "motor/estado.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "comun/archivos.h"
#include "comun/unicode.h"

namespace tovix {

namespace {

// JSON string with only the quotation mark, the backslash and control
// characters escaped; everything else, non-ASCII included, goes as is.
void escribir_cadena(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(hex[u >> 4]);
          out.push_back(hex[u & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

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
      case Miembro::Ruta: nodo_.ruta = std::move(s); break;
      case Miembro::Id: nodo_.id = std::move(s); break;
      case Miembro::Version: nodo_.version = std::move(s); break;
      default: break;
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
      case Miembro::Version: esperado = Tipo::Cadena; break;
      case Miembro::EsCarpeta: esperado = Tipo::Booleano; break;
      case Miembro::Tamano: esperado = Tipo::Natural; break;
      case Miembro::Otro: return true;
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

std::string texto_estado(const EstadoLocal& estado) {
  if (estado.empty()) return "{}";
  std::string out;
  std::size_t aprox = 4;
  for (const auto& [k, n] : estado) aprox += 2 * k.size() + n.id.size() + n.version.size() + 120;
  out.reserve(aprox);
  out += "{\n";
  bool primero = true;
  for (const auto& [clave, n] : estado) {
    if (!primero) out += ",\n";
    primero = false;
    out += "  ";
    escribir_cadena(out, clave);
    out += ": {\n    \"ruta\": ";
    escribir_cadena(out, n.ruta);
    out += ",\n    \"id\": ";
    escribir_cadena(out, n.id);
    out += ",\n    \"es_carpeta\": ";
    out += n.es_carpeta ? "true" : "false";
    out += ",\n    \"tamano\": ";
    out += std::to_string(n.tamano);
    out += ",\n    \"version\": ";
    escribir_cadena(out, n.version);
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

EstadoLocal leer_texto_estado(std::string_view texto) {
  LectorEstado lector;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(texto, &lector, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return {};
  return std::move(lector.estado);
}

EstadoLocal cargar_estado(const std::filesystem::path& ruta) {
  auto texto = leer_archivo(ruta);
  if (!texto) return {};
  return leer_texto_estado(*texto);
}

Hecho guardar_estado(const std::filesystem::path& ruta, const EstadoLocal& estado) {
  auto tmp = ruta;
  tmp.replace_extension(".tmp");
  return escribir_reemplazando(ruta, tmp, texto_estado(estado));
}

void aplicar_registro(EstadoLocal& estado, const RegistroCambio& registro) {
  const std::string& desde =
      std::holds_alternative<Movido>(registro) ? std::get<Movido>(registro).desde : std::get<Borrado>(registro).ruta;
  const std::string viejo = minusculas(desde);
  const std::string prefijo = viejo + "/";
  // Lower-casing never makes or removes a "/", so the part of a key that
  // matches the old path is its first `partes` components, whatever the
  // byte lengths of the letters in them.
  std::size_t partes = 1;
  for (char c : viejo) partes += c == '/';

  std::vector<std::pair<std::string, Nodo>> tomados;
  for (auto it = estado.begin(); it != estado.end();) {
    std::string m = minusculas(it->first);
    if (m == viejo || m.starts_with(prefijo)) {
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

std::set<std::string> conocidos_de(const EstadoLocal& estado) {
  std::set<std::string> out;
  for (const auto& [k, n] : estado) out.insert(minusculas(k));
  return out;
}

}  // namespace tovix
