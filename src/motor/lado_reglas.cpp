#include "motor/lado_reglas.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "comun/calendario.h"
#include "comun/entorno.h"
#include "comun/rutas.h"
#include "comun/unicode.h"
#include "motor/fijado.h"
#include "motor/nombres.h"

namespace tovix {

namespace {

Falla falla_de(std::errc e) { return Falla::disco(std::make_error_code(e).message()); }

// The components of a relative path; empty when one of them could reach
// outside the sync folder (empty, ".", "..", or holding "\", ":" or NUL).
std::vector<std::string> partes_de(const std::string& ruta) {
  std::vector<std::string> out;
  std::size_t inicio = 0;
  for (;;) {
    const std::size_t fin = ruta.find('/', inicio);
    std::string parte = ruta.substr(inicio, fin == std::string::npos ? std::string::npos : fin - inicio);
    if (parte.empty() || parte == "." || parte == ".." ||
        parte.find_first_of(std::string_view("\\:\0", 3)) != std::string::npos)
      return {};
    out.push_back(std::move(parte));
    if (fin == std::string::npos) return out;
    inicio = fin + 1;
  }
}

std::int64_t segundos_locales_del_sistema() {
  const std::tm local = hora_local(std::time(nullptr));
  return dias_desde_1970(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * 86400 + local.tm_hour * 3600 +
         local.tm_min * 60 + local.tm_sec;
}

std::string fecha_de(std::int64_t segundos) {
  const std::int64_t dias = (segundos >= 0 ? segundos : segundos - 86399) / 86400;
  const std::int64_t resto = segundos - dias * 86400;
  const FechaCivil f = fecha_civil(dias);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d%02d", static_cast<long long>(f.a), static_cast<unsigned>(f.m),
                static_cast<unsigned>(f.d), static_cast<int>(resto / 3600), static_cast<int>(resto % 3600 / 60));
  return buf;
}

}  // namespace

Hecho Primitivas::carpetas_reales(const std::string& carpeta) const {
  if (carpeta.empty()) return {};
  for (std::size_t fin = carpeta.find('/');; fin = carpeta.find('/', fin + 1)) {
    const std::string tramo = carpeta.substr(0, fin);
    auto e = ver(tramo);
    if (!e) return fallar(e.error());
    if (!*e || (*e)->clase != ClaseEntrada::Carpeta)
      return fallar(Falla::disco("no está en la carpeta de Tovix: " + tramo +
                                 " ya no es una carpeta (un enlace u otra cosa ocupa su lugar)"));
    if (fin == std::string::npos) return {};
  }
}

ClaseEntrada clase_de_windows(std::uint32_t atributos, std::uint32_t etiqueta) {
  constexpr std::uint32_t CARPETA = 0x10, DISPOSITIVO = 0x40, REPARSE = 0x400, SUSTITUTO_DE_NOMBRE = 0x20000000;
  if ((atributos & REPARSE) && (etiqueta == 0 || (etiqueta & SUSTITUTO_DE_NOMBRE))) return ClaseEntrada::Enlace;
  // Sockets, pipes and devices of the Linux subsystem hold no bytes to sync.
  if ((atributos & REPARSE) && etiqueta >= 0x80000023u && etiqueta <= 0x80000026u) return ClaseEntrada::Otro;
  if (atributos & CARPETA) return ClaseEntrada::Carpeta;
  if (atributos & DISPOSITIVO) return ClaseEntrada::Otro;
  return ClaseEntrada::Archivo;
}

Ocupado decidir_ocupado(bool quiere_carpeta, const EntradaLocal& hay, const Nodo& nodo,
                        const std::optional<Huella>& subida, bool conocida) {
  using C = ClaseEntrada;
  if (quiere_carpeta) {
    if (hay.clase != C::Carpeta) return Ocupado::Apartar;
    if (hay.es_marcador && hay.identidad && *hay.identidad != nodo.id) {
      // At a path the state holds: the engine's folder, which the service
      // replaced by another at the same path; what is in it is brought in
      // line path by path, as the state's entries below it are.
      if (conocida) return Ocupado::Conservar;
      // A folder placeholder of another item (one the service deleted, kept
      // for the user's files in it): its content may be anybody's, so it goes
      // aside whole instead of blocking the service's folder on every pass.
      return Ocupado::Apartar;
    }
    return Ocupado::Adoptar;
  }
  if (hay.clase != C::Archivo) return Ocupado::Apartar;
  const bool subido =
      subida && subida->tamano == hay.tamano && subida->modificado == hay.modificado && hay.tamano == nodo.tamano;
  if (hay.es_marcador && hay.identidad) {
    // Edited since the engine put it there; but one this program uploaded
    // unchanged (a conflict copy of an edited placeholder) is on the
    // service byte for byte: set aside again, it would go up on every pass.
    if (!hay.en_sync) return subido ? Ocupado::Reemplazar : Ocupado::Apartar;
    if (*hay.identidad != nodo.id) return Ocupado::Reemplazar;
    // Of another version (the state lost the path, and the service changed
    // the file since): in sync, so nothing of the user's; adopted, its bytes
    // would stand for the new version for good, and without them its old
    // size could never be read whole.
    if (hay.tamano != nodo.tamano) return Ocupado::Reemplazar;
    return Ocupado::Adoptar;
  }
  // A plain file: only one this program uploaded, unchanged since; or one
  // of the node's size holding no data at all, a placeholder of this side
  // whose mark a power cut lost (kept aside, its zeros would go up).
  if (subido || (hay.sin_datos && hay.tamano == nodo.tamano)) return Ocupado::Adoptar;
  return Ocupado::Apartar;
}

namespace {

constexpr std::size_t kLargoNombre = 255;

std::size_t medir(std::string_view s, MedidaNombre medida) {
  if (medida == MedidaNombre::Bytes) return s.size();
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
  return n;
}

// The longest start of `s` that measures at most `cabe`, ending on a
// character's boundary.
std::string_view recortar_a(std::string_view s, std::size_t cabe, MedidaNombre medida) {
  std::size_t usado = 0, fin = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t j = i + 1;
    while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) ++j;
    usado += medir(s.substr(i, j - i), medida);
    if (usado > cabe) break;
    fin = i = j;
  }
  return s.substr(0, fin);
}

}  // namespace

std::string nombre_conflicto(const std::string& nombre, std::int64_t segundos_locales, unsigned n, bool con_extension,
                             MedidaNombre medida) {
  std::string base = nombre, ext;
  if (con_extension) {
    auto punto = nombre.rfind('.');
    if (punto != std::string::npos && punto > 0) {
      // A compressed archive keeps both: "a.tar.gz" -> "a (...).tar.gz".
      if (const auto antes = nombre.rfind('.', punto - 1);
          antes != std::string::npos && antes > 0 &&
          iguales_ascii_sin_caso(nombre.substr(antes, punto - antes), ".tar"))
        punto = antes;
      base = nombre.substr(0, punto);
      ext = nombre.substr(punto);
    }
  }
  std::string marca = " (conflicto " + fecha_de(segundos_locales);
  if (n > 1) marca += " " + std::to_string(n);
  marca += ")";
  if (medir(base, medida) + medir(marca, medida) + medir(ext, medida) > kLargoNombre) {
    // An extension that leaves no room for a letter of the name goes with it.
    if (medir(marca, medida) + medir(ext, medida) >= kLargoNombre) {
      base += ext;
      ext.clear();
    }
    base = std::string(recortar_a(base, kLargoNombre - medir(marca, medida) - medir(ext, medida), medida));
  }
  return base + marca + ext;
}

// ---- the folder cache --------------------------------------------------------

struct LadoReglas::Carpeta {
  std::map<std::string, EntradaLocal> por_nombre;
  std::multimap<std::string, std::string> por_minusculas;

  void poner(EntradaLocal e) {
    quitar(e.nombre);
    por_minusculas.emplace(minusculas(e.nombre), e.nombre);
    std::string n = e.nombre;
    por_nombre.emplace(std::move(n), std::move(e));
  }
  void quitar(const std::string& nombre) {
    if (por_nombre.erase(nombre) == 0) return;
    auto [a, b] = por_minusculas.equal_range(minusculas(nombre));
    for (auto it = a; it != b; ++it) {
      if (it->second == nombre) {
        por_minusculas.erase(it);
        break;
      }
    }
  }
  // The exact spelling first, else the first in name order matching without case.
  const EntradaLocal* buscar(const std::string& pedido) const {
    if (auto it = por_nombre.find(pedido); it != por_nombre.end()) return &it->second;
    auto [a, b] = por_minusculas.equal_range(minusculas(pedido));
    const std::string* mejor = nullptr;
    for (auto it = a; it != b; ++it)
      if (!mejor || it->second < *mejor) mejor = &it->second;
    return mejor ? &por_nombre.at(*mejor) : nullptr;
  }
};

std::string LadoReglas::Resuelta::real() const { return unir(padre, hay ? hay->nombre : pedido); }
std::string LadoReglas::Resuelta::nueva() const { return unir(padre, pedido); }

LadoReglas::LadoReglas(std::unique_ptr<Primitivas> primitivas, OpcionesLado opciones)
    : p_(std::move(primitivas)), o_(std::move(opciones)) {
  if (!o_.segundos_locales) o_.segundos_locales = segundos_locales_del_sistema;
}

LadoReglas::~LadoReglas() = default;

Resultado<LadoReglas::Carpeta*> LadoReglas::carpeta(const std::string& real) const {
  auto it = carpetas_.find(real);
  if (it != carpetas_.end()) return it->second.get();
  // Not even the names of what a link reaches are looked at.
  if (auto h = p_->carpetas_reales(real); !h) return fallar(h.error());
  auto entradas = p_->listar(real);
  if (!entradas) return fallar(entradas.error());
  auto c = std::make_unique<Carpeta>();
  for (auto& e : *entradas) c->poner(std::move(e));
  return carpetas_.emplace(real, std::move(c)).first->second.get();
}

void LadoReglas::olvidar(const std::string& padre, const std::string& nombre) {
  std::lock_guard l(m_);
  if (auto it = carpetas_.find(padre); it != carpetas_.end()) it->second->quitar(nombre);
  // A folder gone or renamed takes its cached listings along.
  olvidar_listados(unir(padre, nombre));
}

void LadoReglas::olvidar_listados(const std::string& real) {
  carpetas_.erase(real);
  const std::string prefijo = real + "/";
  for (auto it = carpetas_.lower_bound(prefijo); it != carpetas_.end() && it->first.starts_with(prefijo);)
    it = carpetas_.erase(it);
}

void LadoReglas::refrescar(const std::string& padre, const std::string& nombre) {
  Resultado<std::optional<EntradaLocal>> e = std::optional<EntradaLocal>();
  if (p_->carpetas_reales(padre)) e = p_->ver(unir(padre, nombre));
  std::lock_guard l(m_);
  auto it = carpetas_.find(padre);
  if (it == carpetas_.end()) return;
  if (e && *e) {
    it->second->poner(**e);
  } else {
    it->second->quitar(nombre);
  }
}

Resultado<std::optional<LadoReglas::Resuelta>> LadoReglas::resolver(const std::string& ruta) const {
  const auto partes = partes_de(ruta);
  if (partes.empty()) return fallar(Falla::disco("ruta no válida: " + ruta));
  std::lock_guard l(m_);
  std::string real;
  for (std::size_t i = 0; i < partes.size(); ++i) {
    auto c = carpeta(real);
    if (!c) return fallar(c.error());
    const EntradaLocal* e = (*c)->buscar(partes[i]);
    if (i + 1 == partes.size()) {
      Resuelta r{real, partes[i], std::nullopt};
      if (e) r.hay = *e;
      return std::optional<Resuelta>(std::move(r));
    }
    if (!e || e->clase != ClaseEntrada::Carpeta) return std::optional<Resuelta>();
    real = unir(real, e->nombre);
  }
  return std::optional<Resuelta>();
}

Hecho LadoReglas::apartar(const Resuelta& r) {
  const bool es_carpeta = r.hay->clase == ClaseEntrada::Carpeta;
  const std::int64_t ahora = o_.segundos_locales();
  std::string nuevo;
  {
    std::lock_guard l(m_);
    auto c = carpeta(r.padre);
    if (!c) return fallar(c.error());
    for (unsigned n = 1;; ++n) {
      nuevo = nombre_conflicto(r.hay->nombre, ahora, n, !es_carpeta,
                               o_.nombres_windows ? MedidaNombre::Utf16 : MedidaNombre::Bytes);
      if (!(*c)->buscar(nuevo)) break;
    }
  }
  if (o_.nombres_windows && !nombre_permitido_en_windows(nuevo))
    return fallar(Falla::disco(texto_nombre_no_permitido(nuevo)));
  if (auto h = p_->carpetas_reales(r.padre); !h) return h;
  if (auto h = p_->renombrar(r.padre, r.hay->nombre, nuevo); !h) return h;
  olvidar(r.padre, r.hay->nombre);
  refrescar(r.padre, nuevo);
  copias_.push_back({r.real(), unir(r.padre, nuevo)});
  return {};
}

Hecho LadoReglas::crear(const std::string& ruta, const Nodo& nodo, bool es_carpeta) {
  const auto partes = partes_de(ruta);
  if (partes.empty()) return fallar(Falla::disco("ruta no válida: " + ruta));
  if (o_.nombres_windows) {
    for (const auto& p : partes)
      if (!nombre_permitido_en_windows(p)) return fallar(Falla::disco(texto_nombre_no_permitido(p)));
  }
  auto r = resolver(ruta);
  if (!r) return fallar(r.error());
  if (!*r) return fallar(falla_de(std::errc::no_such_file_or_directory));
  Resuelta res = **r;
  if (res.hay) {
    // Fresh facts: the user may have written to it since the listing (and
    // its folder may be a link now: nothing is looked at through one).
    if (auto h = p_->carpetas_reales(res.padre); !h) return h;
    auto ahora = p_->ver(res.real());
    if (!ahora) return fallar(ahora.error());
    if (*ahora) {
      res.hay = **ahora;
    } else {
      olvidar(res.padre, res.hay->nombre);
      res.hay.reset();
    }
  }
  if (res.hay) {
    // Proof of an upload only for the service item it became: another
    // version there (a colleague replaced it since) is not this file.
    std::optional<Huella> subida;
    if (auto e = o_.subidos ? o_.subidos->ver(ruta) : std::nullopt;
        e && !e->en_servicio.id.empty() && e->en_servicio == EnServicio{nodo.id, nodo.version})
      subida = e->huella;
    switch (decidir_ocupado(es_carpeta, *res.hay, nodo, subida, o_.conocidos.contains(minusculas(ruta)))) {
      case Ocupado::Rechazar:
        return fallar(falla_de(std::errc::file_exists));
      case Ocupado::Conservar:
        return {};
      case Ocupado::Adoptar: {
        auto h = p_->adoptar(res.real(), *res.hay, nodo);
        if (!h) return h;
        if (o_.subidos) (void)o_.subidos->quitar(ruta);
        refrescar(res.padre, res.hay->nombre);
        return {};
      }
      case Ocupado::Reemplazar: {
        if (auto h = p_->borrar_archivo(res.real()); !h) return h;
        olvidar(res.padre, res.hay->nombre);
        break;
      }
      case Ocupado::Apartar:
        if (auto h = apartar(res); !h) return h;
        break;
    }
  }
  return crear_en(res, nodo, es_carpeta);
}

Hecho LadoReglas::crear_en(const Resuelta& res, const Nodo& nodo, bool es_carpeta) {
  if (auto h = p_->carpetas_reales(res.padre); !h) return h;
  std::optional<EntradaLocal> hecha;
  auto h = es_carpeta ? p_->crear_carpeta_viendo(res.nueva(), nodo, hecha)
                      : p_->crear_archivo_viendo(res.nueva(), nodo, hecha);
  if (!h || !hecha) {
    refrescar(res.padre, res.pedido);
    return h;
  }
  std::lock_guard l(m_);
  if (auto it = carpetas_.find(res.padre); it != carpetas_.end()) it->second->poner(std::move(*hecha));
  return h;
}

Hecho LadoReglas::crear_carpeta_local(const std::string& ruta, const Nodo& nodo) { return crear(ruta, nodo, true); }

Hecho LadoReglas::crear_archivo_local(const std::string& ruta, const Nodo& nodo) { return crear(ruta, nodo, false); }

Hecho LadoReglas::reponer_archivo_local(const std::string& ruta, const Nodo& nodo) {
  if (o_.nombres_windows) {
    for (const auto& p : partes_de(ruta))
      if (!nombre_permitido_en_windows(p)) return fallar(Falla::disco(texto_nombre_no_permitido(p)));
  }
  auto r = resolver(ruta);
  if (!r) return fallar(r.error());
  if (!*r) return fallar(falla_de(std::errc::no_such_file_or_directory));
  Resuelta res = **r;
  if (!res.hay) {
    // Already gone (deleted by a pass the power cut before its state was
    // saved, or by the user while the program was not running): nothing to
    // replace, and failing would keep the service's file away for good.
    return crear_en(res, nodo, false);
  }
  if (res.hay->clase == ClaseEntrada::Carpeta) return fallar(falla_de(std::errc::is_a_directory));
  // Fresh facts: the user may have written to it since the listing.
  if (auto h = p_->carpetas_reales(res.padre); !h) return h;
  auto ahora = p_->ver(res.real());
  if (!ahora) return fallar(ahora.error());
  if (!*ahora) return fallar(falla_de(std::errc::no_such_file_or_directory));
  res.hay = **ahora;
  if (res.hay->clase == ClaseEntrada::Archivo && res.hay->es_marcador && res.hay->en_sync) {
    if (auto h = p_->borrar_archivo(res.real()); !h) return h;
    olvidar(res.padre, res.hay->nombre);
  } else if (auto h = apartar(res); !h) {
    return h;
  }
  return crear_en(res, nodo, false);
}

Hecho LadoReglas::borrar_arbol(const std::string& real, bool propia) {
  // The folder itself and each above it: what a link reaches is not emptied.
  if (auto h = p_->carpetas_reales(real); !h) return h;
  std::vector<EntradaLocal> entradas;
  {
    auto lista = p_->listar(real);
    if (!lista) return fallar(lista.error());
    entradas = std::move(*lista);
  }
  bool queda = false;
  for (const auto& e : entradas) {
    const std::string hijo = unir(real, e.nombre);
    switch (e.clase) {
      case ClaseEntrada::Carpeta: {
        auto h = borrar_arbol(hijo, e.es_marcador);
        if (!h) return h;
        // A folder the user made stays, and so does its parent.
        if (auto sigue = p_->ver(hijo); !sigue || *sigue) queda = true;
        break;
      }
      case ClaseEntrada::Archivo:
        if (e.es_marcador && e.en_sync) {
          if (auto h = p_->borrar_archivo(hijo); !h) return h;
        } else {
          queda = true;  // the user's: it stays, and so does its folder
        }
        break;
      default:
        queda = true;
        break;  // links and the like are left alone
    }
  }
  {
    // Its listing, and those below it, no longer hold.
    std::lock_guard l(m_);
    olvidar_listados(real);
  }
  if (queda || !propia) return {};
  auto quedan = p_->listar(real);
  if (quedan && !quedan->empty()) return {};
  if (auto h = p_->carpetas_reales(real); !h) return h;
  return p_->borrar_carpeta_vacia(real);
}

Hecho LadoReglas::borrar_local(const std::string& ruta) {
  auto r = resolver(ruta);
  if (!r) return fallar(r.error());
  // Gone already, or not below the sync folder any more: nothing to delete.
  if (!*r || !(*r)->hay) return {};
  Resuelta res = **r;
  if (auto h = p_->carpetas_reales(res.padre); !h) return h;
  auto ahora = p_->ver(res.real());
  if (!ahora) return fallar(ahora.error());
  if (!*ahora) {
    olvidar(res.padre, res.hay->nombre);
    return {};
  }
  res.hay = **ahora;
  switch (res.hay->clase) {
    case ClaseEntrada::Carpeta: {
      auto h = borrar_arbol(res.real(), res.hay->es_marcador);
      refrescar(res.padre, res.hay->nombre);
      return h;
    }
    case ClaseEntrada::Archivo:
      if (res.hay->es_marcador && res.hay->en_sync) {
        if (auto h = p_->borrar_archivo(res.real()); !h) return h;
        olvidar(res.padre, res.hay->nombre);
        return {};
      }
      return apartar(res);
    default:
      return {};  // a link is the user's: left alone
  }
}

Resultado<std::vector<ArchivoNuevo>> LadoReglas::listar_nuevos() const {
  std::vector<ArchivoNuevo> out;
  if (auto h = recorrer_en(out, nullptr); !h) return fallar(h.error());
  return out;
}

Resultado<Recorrido> LadoReglas::recorrer() const {
  Recorrido r;
  if (auto h = recorrer_en(r.nuevos, &r); !h) return fallar(h.error());
  return r;
}

Hecho LadoReglas::recorrer_en(std::vector<ArchivoNuevo>& out, Recorrido* todo) const {
  std::string clave;  // lower-case relative path of the file asked about
  // `minus`: the folder's lower-case path with its trailing "/" ("" at the top).
  auto listar = [&](auto&& self, const std::string& real, const std::string& minus) -> Hecho {
    // Only the files the state does not know are looked at closely, unless
    // the whole walk is asked for.
    auto quiere = [&](const std::string& nombre) {
      if (todo) return true;
      clave.assign(minus);
      anadir_minusculas(clave, nombre);
      return !o_.conocidos.contains(clave);
    };
    auto entradas = p_->listar_para_recorrer(real, quiere);
    if (!entradas) return fallar(entradas.error());
    // Name order, so that a listing does not depend on the file system; of
    // names made equal by replacing invalid bytes, the last listed.
    std::stable_sort(entradas->begin(), entradas->end(),
                     [](const EntradaLocal& a, const EntradaLocal& b) { return a.nombre < b.nombre; });
    for (std::size_t i = 0; i < entradas->size(); ++i) {
      const EntradaLocal& e = (*entradas)[i];
      if (i + 1 < entradas->size() && (*entradas)[i + 1].nombre == e.nombre) continue;
      const std::string rel = unir(real, e.nombre);
      if (e.clase == ClaseEntrada::Carpeta) {
        std::string debajo = minus;
        anadir_minusculas(debajo, e.nombre);
        if (todo) todo->carpetas.push_back({rel, o_.conocidos.contains(debajo)});
        debajo += '/';
        auto h = self(self, rel, debajo);
        if (!h) return h;
      } else if (e.clase == ClaseEntrada::Archivo) {
        bool conocido = false;
        if (todo) {
          clave.assign(minus);
          anadir_minusculas(clave, e.nombre);
          conocido = o_.conocidos.contains(clave);
          todo->archivos.push_back(
              {rel, conocido, !e.es_marcador || e.en_sync, e.es_marcador,
               o_.todo_con_contenido || !e.es_marcador || e.con_contenido || fijado_de(e.fijado) == Fijado::Fijado,
               p_->segundos_unix(e.modificado)});
        }
        // A placeholder whose content is on the service holds nothing of the
        // user's (one the state lost to a power cut): it could never be read.
        if (!conocido && !(e.es_marcador && !e.con_contenido)) out.push_back({rel, e.tamano});
      }
    }
    return {};
  };
  return listar(listar, "", "");
}

Resultado<std::string> LadoReglas::archivo_para_leer(const std::string& ruta) const {
  auto r = resolver(ruta);
  if (!r) return fallar(r.error());
  if (!*r || !(*r)->hay) return fallar(falla_de(std::errc::no_such_file_or_directory));
  if ((*r)->hay->clase != ClaseEntrada::Archivo) return fallar(Falla::disco("no es un archivo: " + ruta));
  // Never the bytes of a file a link reaches (checked each time: uploads
  // read long after the listing).
  if (auto h = p_->carpetas_reales((*r)->padre); !h) return fallar(h.error());
  return (*r)->real();
}

Resultado<std::string> LadoReglas::leer_entero(const std::string& ruta) const {
  auto real = archivo_para_leer(ruta);
  if (!real) return fallar(real.error());
  return p_->leer(*real, 0, std::nullopt);
}

Resultado<std::string> LadoReglas::leer_trozo(const std::string& ruta, std::uint64_t desde, std::uint64_t largo) const {
  auto real = archivo_para_leer(ruta);
  if (!real) return fallar(real.error());
  return p_->leer(*real, desde, largo);
}

Hecho LadoReglas::leer_trozo_en(const std::string& ruta, std::uint64_t desde, std::uint64_t largo,
                                std::string& destino) const {
  auto real = archivo_para_leer(ruta);
  if (!real) return fallar(real.error());
  return p_->leer_en(*real, desde, largo, destino);
}

Resultado<Huella> LadoReglas::huella(const std::string& ruta) const {
  auto real = archivo_para_leer(ruta);
  if (!real) return fallar(real.error());
  auto e = p_->ver(*real);
  if (!e) return fallar(e.error());
  if (!*e || (*e)->clase != ClaseEntrada::Archivo) return fallar(falla_de(std::errc::no_such_file_or_directory));
  return Huella{(*e)->tamano, (*e)->modificado};
}

Hecho LadoReglas::subida_confirmada(const std::string& ruta, const Huella& antes, const EnServicio& en_servicio) const {
  if (!o_.subidos) return {};
  // Changed while it went up: what the service holds is not this file.
  auto ahora = huella(ruta);
  if (ahora && *ahora == antes) return o_.subidos->poner(ruta, antes, en_servicio);
  return o_.subidos->quitar(ruta);
}

Hecho LadoReglas::subida_por_confirmar(const std::string& ruta, const Huella& antes) const {
  if (!o_.subidos) return {};
  return o_.subidos->por_confirmar(ruta, antes);
}

std::vector<SubidaPropia> LadoReglas::subidas_propias() const {
  if (!o_.subidos) return {};
  return o_.subidos->todas();
}

void LadoReglas::olvidar_subida(const std::string& ruta) const {
  if (o_.subidos) (void)o_.subidos->quitar(ruta);
}

std::vector<CopiaConflicto> LadoReglas::tomar_copias() { return std::exchange(copias_, {}); }

HacerLado hacer_lado(OpcionesLado comunes, LadoSobre sobre) {
  return [comunes = std::move(comunes), sobre = std::move(sobre)](const std::filesystem::path& carpeta,
                                                                  std::set<std::string> conocidos) {
    OpcionesLado o = comunes;
    o.conocidos = std::move(conocidos);
    return sobre(carpeta, std::move(o));
  };
}

}  // namespace tovix
