#include "cliente/decodificar.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tovix {

namespace {

using json = nlohmann::json;

// Where the reader is, as a chain of frames on the stack: written out only
// when something fails, so that a good answer costs no path strings.
struct Ruta {
  const Ruta* padre = nullptr;
  const char* nombre = nullptr;  // record or member name; null for a list element
  std::size_t indice = 0;

  std::string texto() const {
    std::string t = padre ? padre->texto() : std::string();
    if (nombre == nullptr) return t + "[" + std::to_string(indice) + "]";
    return padre ? t + "." + nombre : std::string(nombre);
  }
};

Ruta en(const Ruta& ruta, const char* miembro) { return Ruta{&ruta, miembro, 0}; }

// Walks one answer; the first mismatch is kept and later reads do nothing,
// so a record decoder reads straight through and checks once at the end.
class Lector {
 public:
  bool bien() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  void fallo(const Ruta& ruta, const std::string& que) {
    if (error_.empty()) error_ = ruta.texto() + ": " + que;
  }

  // The object at `ruta`, or null (and a failure) when it is not one.
  const json* objeto(const json& v, const Ruta& ruta) {
    if (!bien()) return nullptr;
    if (!v.is_object()) {
      fallo(ruta, "se esperaba un objeto");
      return nullptr;
    }
    return &v;
  }

  // A required member; null when missing (and a failure).
  const json* miembro(const json* o, const Ruta& ruta, const char* nombre) {
    if (!bien() || o == nullptr) return nullptr;
    auto it = o->find(nombre);
    if (it == o->end()) {
      fallo(ruta, std::string("falta el miembro \"") + nombre + "\"");
      return nullptr;
    }
    return &*it;
  }

  // An optional member: missing and null both mean absent.
  const json* opcional(const json* o, const char* nombre) {
    if (!bien() || o == nullptr) return nullptr;
    auto it = o->find(nombre);
    if (it == o->end() || it->is_null()) return nullptr;
    return &*it;
  }

  std::string texto(const json* v, const Ruta& ruta) {
    if (!bien() || v == nullptr) return {};
    if (!v->is_string()) {
      fallo(ruta, "se esperaba un texto");
      return {};
    }
    return v->get_ref<const std::string&>();
  }

  bool booleano(const json* v, const Ruta& ruta) {
    if (!bien() || v == nullptr) return false;
    if (!v->is_boolean()) {
      fallo(ruta, "se esperaba un booleano");
      return false;
    }
    return v->get<bool>();
  }

  // Only what the JSON reader keeps as an unsigned integer counts: a minus
  // sign (even "-0"), a fraction or an exponent ("1e3", "5.0") makes it a
  // signed or floating value, and so does anything above 2^64 - 1.
  std::uint64_t entero(const json* v, const Ruta& ruta, std::uint64_t maximo, const char* nombre_tipo) {
    if (!bien() || v == nullptr) return 0;
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() > maximo) {
      fallo(ruta, std::string("se esperaba un entero sin signo de ") + nombre_tipo);
      return 0;
    }
    return v->get<std::uint64_t>();
  }

  const json* lista(const json* v, const Ruta& ruta) {
    if (!bien() || v == nullptr) return nullptr;
    if (!v->is_array()) {
      fallo(ruta, "se esperaba una lista");
      return nullptr;
    }
    return v;
  }

 private:
  std::string error_;
};

std::string texto_req(Lector& l, const json* o, const Ruta& ruta, const char* m) {
  return l.texto(l.miembro(o, ruta, m), en(ruta, m));
}

template <class T, class F>
std::vector<T> lista_req(Lector& l, const json* o, const Ruta& ruta, const char* m, F leer_elemento) {
  std::vector<T> salida;
  const Ruta ruta_lista = en(ruta, m);
  const json* arr = l.lista(l.miembro(o, ruta, m), ruta_lista);
  if (arr == nullptr) return salida;
  salida.reserve(arr->size());
  for (std::size_t i = 0; i < arr->size() && l.bien(); ++i)
    salida.push_back(leer_elemento(l, (*arr)[i], Ruta{&ruta_lista, nullptr, i}));
  return salida;
}

Usuario leer_usuario(Lector& l, const json& v, const Ruta& ruta) {
  Usuario u;
  const json* o = l.objeto(v, ruta);
  u.id = texto_req(l, o, ruta, "id");
  u.nombre = texto_req(l, o, ruta, "nombre");
  u.correo = texto_req(l, o, ruta, "correo");
  return u;
}

Organizacion leer_organizacion(Lector& l, const json& v, const Ruta& ruta) {
  Organizacion g;
  const json* o = l.objeto(v, ruta);
  g.id = texto_req(l, o, ruta, "id");
  g.nombre = texto_req(l, o, ruta, "nombre");
  g.rol = texto_req(l, o, ruta, "rol");
  g.carpetaRaizId = texto_req(l, o, ruta, "carpetaRaizId");
  return g;
}

Cuenta leer_cuenta(Lector& l, const json& v, const Ruta& ruta) {
  Cuenta c;
  const json* o = l.objeto(v, ruta);
  if (const json* u = l.miembro(o, ruta, "usuario")) c.usuario = leer_usuario(l, *u, en(ruta, "usuario"));
  c.organizaciones = lista_req<Organizacion>(l, o, ruta, "organizaciones", leer_organizacion);
  if (const json* t = l.opcional(o, "token")) c.token = l.texto(t, en(ruta, "token"));
  return c;
}

CarpetaHija leer_carpeta_hija(Lector& l, const json& v, const Ruta& ruta) {
  CarpetaHija c;
  const json* o = l.objeto(v, ruta);
  c.id = texto_req(l, o, ruta, "id");
  c.nombre = texto_req(l, o, ruta, "nombre");
  return c;
}

constexpr std::uint64_t MAX64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t MAX32 = std::numeric_limits<std::uint32_t>::max();

ArchivoRemoto leer_archivo(Lector& l, const json& v, const Ruta& ruta) {
  ArchivoRemoto a;
  const json* o = l.objeto(v, ruta);
  a.id = texto_req(l, o, ruta, "id");
  a.nombre = texto_req(l, o, ruta, "nombre");
  a.tamanoBytes = l.entero(l.miembro(o, ruta, "tamanoBytes"), en(ruta, "tamanoBytes"), MAX64, "64 bits");
  a.tipo = texto_req(l, o, ruta, "tipo");
  a.actualizadoEn = texto_req(l, o, ruta, "actualizadoEn");
  return a;
}

VistaCarpeta leer_vista(Lector& l, const json& v, const Ruta& ruta) {
  VistaCarpeta c;
  const json* o = l.objeto(v, ruta);
  c.id = texto_req(l, o, ruta, "id");
  c.rol = texto_req(l, o, ruta, "rol");
  c.carpetas = lista_req<CarpetaHija>(l, o, ruta, "carpetas", leer_carpeta_hija);
  c.archivos = lista_req<ArchivoRemoto>(l, o, ruta, "archivos", leer_archivo);
  return c;
}

Partes leer_partes(Lector& l, const json& v, const Ruta& ruta) {
  Partes p;
  const json* o = l.objeto(v, ruta);
  p.tamanoParte = l.entero(l.miembro(o, ruta, "tamanoParte"), en(ruta, "tamanoParte"), MAX64, "64 bits");
  p.total = static_cast<std::uint32_t>(l.entero(l.miembro(o, ruta, "total"), en(ruta, "total"), MAX32, "32 bits"));
  // Absent means false; null is not accepted here.
  if (l.bien() && o != nullptr) {
    auto it = o->find("directo");
    if (it != o->end()) p.directo = l.booleano(&*it, en(ruta, "directo"));
  }
  return p;
}

PedidoSubida leer_pedido(Lector& l, const json& v, const Ruta& ruta) {
  PedidoSubida p;
  const json* o = l.objeto(v, ruta);
  p.versionId = texto_req(l, o, ruta, "versionId");
  if (const json* u = l.opcional(o, "url")) p.url = l.texto(u, en(ruta, "url"));
  if (const json* pa = l.opcional(o, "partes")) p.partes = leer_partes(l, *pa, en(ruta, "partes"));
  return p;
}

Enlace leer_enlace(Lector& l, const json& v, const Ruta& ruta) {
  Enlace e;
  const json* o = l.objeto(v, ruta);
  e.url = texto_req(l, o, ruta, "url");
  return e;
}

template <class T, class F>
Resultado<T> decodificar_con(const json& v, const char* nombre, F leer) {
  Lector l;
  T valor = leer(l, v, Ruta{nullptr, nombre, 0});
  if (!l.bien()) return fallar(Falla::ilegible(l.error()));
  return valor;
}

}  // namespace

bool json_mas_hondo_que(std::string_view texto, std::size_t tope) {
  std::size_t hondura = 0;
  bool en_texto = false, escapado = false;
  for (char c : texto) {
    if (en_texto) {
      if (escapado) {
        escapado = false;
      } else if (c == '\\') {
        escapado = true;
      } else if (c == '"') {
        en_texto = false;
      }
      continue;
    }
    if (c == '"') {
      en_texto = true;
    } else if (c == '[' || c == '{') {
      if (++hondura > tope) return true;
    } else if ((c == ']' || c == '}') && hondura > 0) {
      --hondura;
    }
  }
  return false;
}

namespace {

// A strict reader of the listing's text, byte by byte. It accepts only
// what the JSON reader of the long way surely accepts and reads the same
// way; on anything else (an escape in a text, a fraction or an exponent, a
// number that may not fit, a byte-order mark, a nul byte, ...) it gives up
// and the long way decides.
class Escaner {
 public:
  explicit Escaner(std::string_view t) : p_(t.data()), fin_(t.data() + t.size()) {}

  // Only white space is left.
  bool al_final() {
    espacios();
    return p_ == fin_;
  }

  // The next byte after white space is `c`; it is taken.
  bool tomar(char c) {
    espacios();
    if (p_ == fin_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // A text without escapes, control bytes or ill-formed UTF-8.
  bool texto(std::string_view& salida) {
    if (!tomar('"')) return false;
    const char* inicio = p_;
    while (p_ != fin_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        salida = std::string_view(inicio, static_cast<std::size_t>(p_ - inicio));
        ++p_;
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
      if (c < 0x80) {
        ++p_;
      } else if (!utf8()) {
        return false;
      }
    }
    return false;
  }

  bool texto(std::string& salida) {
    std::string_view v;
    if (!texto(v)) return false;
    salida.assign(v);
    return true;
  }

  // Digits only, within 64 bits: what the JSON reader keeps as unsigned.
  bool entero(std::uint64_t& n) {
    espacios();
    const char* inicio = p_;
    n = 0;
    while (p_ != fin_ && *p_ >= '0' && *p_ <= '9') {
      const auto d = static_cast<std::uint64_t>(*p_ - '0');
      if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
      n = n * 10 + d;
      ++p_;
    }
    if (p_ == inicio || (*inicio == '0' && p_ - inicio > 1)) return false;
    return p_ == fin_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E');
  }

  // Any value, read and dropped.
  bool saltar() {
    espacios();
    if (p_ == fin_) return false;
    switch (*p_) {
      case '{':
        return objeto([&](std::string_view) { return saltar(); });
      case '[':
        return lista([&] { return saltar(); });
      case '"': {
        std::string_view v;
        return texto(v);
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return numero_corto();
    }
  }

  // An object; `miembro(clave)` reads each member's value.
  template <class F>
  bool objeto(F&& miembro) {
    if (!tomar('{') || !entrar()) return false;
    if (!tomar('}')) {
      do {
        std::string_view clave;
        if (!texto(clave) || !tomar(':') || !miembro(clave)) return false;
      } while (tomar(','));
      if (!tomar('}')) return false;
    }
    --hondura_;
    return true;
  }

  // A list; `elemento()` reads each element.
  template <class F>
  bool lista(F&& elemento) {
    if (!tomar('[') || !entrar()) return false;
    if (!tomar(']')) {
      do {
        if (!elemento()) return false;
      } while (tomar(','));
      if (!tomar(']')) return false;
    }
    --hondura_;
    return true;
  }

 private:
  void espacios() {
    while (p_ != fin_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool entrar() { return ++hondura_ <= HONDURA_MAXIMA_JSON; }

  bool literal(std::string_view palabra) {
    if (static_cast<std::size_t>(fin_ - p_) < palabra.size() || std::string_view(p_, palabra.size()) != palabra)
      return false;
    p_ += palabra.size();
    return true;
  }

  // An integer of at most 18 digits (it fits whatever its sign); longer
  // ones, fractions and exponents are left to the long way.
  bool numero_corto() {
    if (p_ != fin_ && *p_ == '-') ++p_;
    const char* inicio = p_;
    while (p_ != fin_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const auto cifras = p_ - inicio;
    if (cifras == 0 || cifras > 18 || (*inicio == '0' && cifras > 1)) return false;
    return p_ == fin_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E');
  }

  // One well-formed UTF-8 sequence of two to four bytes.
  bool utf8() {
    const auto b0 = static_cast<unsigned char>(*p_);
    std::size_t n = 0;
    unsigned char min1 = 0x80, max1 = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 3;
      if (b0 == 0xE0) min1 = 0xA0;
      if (b0 == 0xED) max1 = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      n = 4;
      if (b0 == 0xF0) min1 = 0x90;
      if (b0 == 0xF4) max1 = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(fin_ - p_) < n) return false;
    for (std::size_t i = 1; i < n; ++i) {
      const auto b = static_cast<unsigned char>(p_[i]);
      if (b < (i == 1 ? min1 : 0x80) || b > (i == 1 ? max1 : 0xBF)) return false;
    }
    p_ += n;
    return true;
  }

  const char* p_;
  const char* fin_;
  std::size_t hondura_ = 0;
};

// The members `nombres` of one object, each read by `leer(i)` once (a
// member given twice is left to the long way, where the last one counts);
// others are skipped. True when all of them were there.
template <std::size_t N, class F>
bool miembros(Escaner& e, const std::string_view (&nombres)[N], F&& leer) {
  unsigned vistos = 0;
  const bool bien = e.objeto([&](std::string_view clave) {
    for (std::size_t i = 0; i < N; ++i) {
      if (clave != nombres[i]) continue;
      if (vistos & (1u << i)) return false;
      vistos |= 1u << i;
      return leer(i);
    }
    return e.saltar();
  });
  return bien && vistos == (1u << N) - 1;
}

}  // namespace

std::optional<VistaCarpeta> vista_directa(std::string_view texto) {
  static constexpr std::string_view RAIZ[] = {"id", "rol", "carpetas", "archivos"};
  static constexpr std::string_view CARPETA[] = {"id", "nombre"};
  static constexpr std::string_view ARCHIVO[] = {"id", "nombre", "tamanoBytes", "tipo", "actualizadoEn"};
  Escaner e(texto);
  VistaCarpeta v;
  auto carpeta = [&] {
    CarpetaHija& c = v.carpetas.emplace_back();
    return miembros(e, CARPETA, [&](std::size_t i) { return e.texto(i == 0 ? c.id : c.nombre); });
  };
  auto archivo = [&] {
    ArchivoRemoto& a = v.archivos.emplace_back();
    return miembros(e, ARCHIVO, [&](std::size_t i) {
      switch (i) {
        case 0:
          return e.texto(a.id);
        case 1:
          return e.texto(a.nombre);
        case 2:
          return e.entero(a.tamanoBytes);
        case 3:
          return e.texto(a.tipo);
        default:
          return e.texto(a.actualizadoEn);
      }
    });
  };
  const bool bien = miembros(e, RAIZ, [&](std::size_t i) {
    switch (i) {
      case 0:
        return e.texto(v.id);
      case 1:
        return e.texto(v.rol);
      case 2:
        return e.lista(carpeta);
      default:
        return e.lista(archivo);
    }
  });
  if (!bien || !e.al_final()) return std::nullopt;
  return v;
}

template <>
Resultado<Usuario> decodificar<Usuario>(const json& v) {
  return decodificar_con<Usuario>(v, "Usuario", leer_usuario);
}
template <>
Resultado<Organizacion> decodificar<Organizacion>(const json& v) {
  return decodificar_con<Organizacion>(v, "Organizacion", leer_organizacion);
}
template <>
Resultado<Cuenta> decodificar<Cuenta>(const json& v) {
  return decodificar_con<Cuenta>(v, "Cuenta", leer_cuenta);
}
template <>
Resultado<CarpetaHija> decodificar<CarpetaHija>(const json& v) {
  return decodificar_con<CarpetaHija>(v, "CarpetaHija", leer_carpeta_hija);
}
template <>
Resultado<ArchivoRemoto> decodificar<ArchivoRemoto>(const json& v) {
  return decodificar_con<ArchivoRemoto>(v, "ArchivoRemoto", leer_archivo);
}
template <>
Resultado<VistaCarpeta> decodificar<VistaCarpeta>(const json& v) {
  return decodificar_con<VistaCarpeta>(v, "VistaCarpeta", leer_vista);
}
template <>
Resultado<Partes> decodificar<Partes>(const json& v) {
  return decodificar_con<Partes>(v, "Partes", leer_partes);
}
template <>
Resultado<PedidoSubida> decodificar<PedidoSubida>(const json& v) {
  return decodificar_con<PedidoSubida>(v, "PedidoSubida", leer_pedido);
}
template <>
Resultado<Enlace> decodificar<Enlace>(const json& v) {
  return decodificar_con<Enlace>(v, "Enlace", leer_enlace);
}

template <>
Resultado<RespuestaEntrar> decodificar<RespuestaEntrar>(const json& v) {
  // The code shape wins whenever it fits, even beside a full account.
  if (v.is_object()) {
    auto mfa = v.find("mfa");
    auto desafio = v.find("desafio");
    if (mfa != v.end() && mfa->is_boolean() && desafio != v.end() && desafio->is_string())
      return RespuestaEntrar{Codigo{mfa->get<bool>(), desafio->get<std::string>()}};
  }
  Lector l;
  Cuenta c = leer_cuenta(l, v, Ruta{nullptr, "Cuenta", 0});
  if (!l.bien())
    return fallar(
        Falla::ilegible("RespuestaEntrar: los datos no encajan con Codigo (\"mfa\" booleano y \"desafio\" "
                        "texto) ni con Cuenta (" +
                        l.error() + ")"));
  return RespuestaEntrar{std::move(c)};
}

}  // namespace tovix
