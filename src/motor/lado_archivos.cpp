#include "motor/lado_archivos.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "comun/archivos.h"
#include "comun/unicode.h"

namespace tovix {

namespace {

Falla falla_de(std::errc e) { return Falla::disco(std::make_error_code(e).message()); }
Falla falla_de(const std::error_code& ec) { return Falla::disco(ec.message()); }

bool es_carpeta_real(const fs::file_status& st) { return st.type() == fs::file_type::directory; }

// A name as the engine sees it: valid UTF-8 (invalid bytes become U+FFFD).
std::string nombre_utf8(const fs::path& nombre) {
  std::string s = utf8_de_ruta(nombre);
  if (!es_utf8_valido(s)) s = utf8_de_utf16(utf16_de_utf8(s));
  return s;
}

}  // namespace

// ---- Marcas ----------------------------------------------------------------

Marcas::Marcas(std::filesystem::path archivo) : archivo_(std::move(archivo)) {
  auto texto = leer_archivo(archivo_);
  if (!texto) return;
  auto doc = nlohmann::json::parse(*texto, nullptr, false);
  if (!doc.is_object()) return;
  for (const auto& [k, v] : doc.items()) {
    if (!v.is_object()) continue;
    auto id = v.find("id");
    auto tam = v.find("tamano");
    auto sync = v.find("en_sync");
    auto local = v.find("con_contenido");
    if (id == v.end() || !id->is_string() || tam == v.end() || !tam->is_number_unsigned() || sync == v.end() ||
        !sync->is_boolean() || local == v.end() || !local->is_boolean())
      continue;
    tabla_[k] = Marca{id->get<std::string>(), tam->get<std::uint64_t>(), sync->get<bool>(), local->get<bool>()};
  }
}

std::optional<Marca> Marcas::ver(const std::string& ruta) const {
  std::lock_guard l(m_);
  auto it = tabla_.find(minusculas(ruta));
  if (it == tabla_.end()) return std::nullopt;
  return it->second;
}

Marcas::~Marcas() { guardar(); }

void Marcas::poner(const std::string& ruta, Marca m) {
  std::lock_guard l(m_);
  tabla_[minusculas(ruta)] = std::move(m);
  cambiada_ = true;
}

void Marcas::quitar(const std::string& ruta) {
  std::lock_guard l(m_);
  const std::string clave = minusculas(ruta);
  const std::string prefijo = clave + "/";
  tabla_.erase(clave);
  for (auto it = tabla_.lower_bound(prefijo); it != tabla_.end() && it->first.starts_with(prefijo);)
    it = tabla_.erase(it);
  cambiada_ = true;
}

void Marcas::guardar() {
  std::lock_guard l(m_);
  if (archivo_.empty() || !cambiada_) return;
  cambiada_ = false;
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [k, m] : tabla_) doc[k] = {{"id", m.id}, {"tamano", m.tamano}, {"en_sync", m.en_sync}, {"con_contenido", m.con_contenido}};
  auto tmp = archivo_;
  tmp.replace_extension(".tmp");
  (void)escribir_reemplazando(archivo_, tmp, doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// ---- LadoArchivos ----------------------------------------------------------

LadoArchivos::LadoArchivos(std::filesystem::path carpeta, std::set<std::string> conocidos,
                           std::filesystem::path pendientes, std::shared_ptr<Marcas> marcas)
    : carpeta_(std::move(carpeta)),
      conocidos_(std::move(conocidos)),
      pendientes_(std::move(pendientes)),
      marcas_(marcas ? std::move(marcas) : std::make_shared<Marcas>()) {}

LadoArchivos::~LadoArchivos() { marcas_->guardar(); }

Resultado<std::filesystem::path> LadoArchivos::resolver(const std::string& ruta) const {
  auto valida = ruta_local(carpeta_, ruta);
  if (!valida) return fallar(valida.error());
  fs::path cur = carpeta_;
  std::size_t inicio = 0;
  for (;;) {
    const std::size_t fin = ruta.find('/', inicio);
    const bool ultima = fin == std::string::npos;
    const std::string parte = ruta.substr(inicio, ultima ? std::string::npos : fin - inicio);
    fs::path nombre = ruta_de_utf8(parte);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(cur / nombre, ec))) {
      // Another case of the same name takes its place, as on Windows.
      const std::string buscado = minusculas(parte);
      fs::directory_iterator it(cur, ec);
      if (ec) return fallar(falla_de(ec));
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (minusculas(nombre_utf8(it->path().filename())) == buscado) {
          nombre = it->path().filename();
          break;
        }
      }
      if (ec) return fallar(falla_de(ec));
    }
    cur /= nombre;
    if (ultima) return cur;
    auto st = fs::symlink_status(cur, ec);
    if (!fs::exists(st)) return fallar(falla_de(std::errc::no_such_file_or_directory));
    if (!es_carpeta_real(st)) return fallar(falla_de(std::errc::not_a_directory));
    inicio = fin + 1;
  }
}

Hecho LadoArchivos::crear(const std::string& ruta, const Nodo& nodo, bool carpeta, bool adoptar) {
  auto p = resolver(ruta);
  if (!p) return fallar(p.error());
  std::error_code ec;
  auto st = fs::symlink_status(*p, ec);
  if (fs::exists(st)) {
    // A matching item already there (a file this engine uploaded, a state
    // that was lost) becomes the placeholder instead of failing forever.
    bool adopta = false, con_contenido = false;
    if (adoptar && carpeta) {
      adopta = es_carpeta_real(st);
    } else if (adoptar && st.type() == fs::file_type::regular) {
      if (auto m = marcas_->ver(ruta)) {
        adopta = m->id == nodo.id;
        con_contenido = m->con_contenido;
        // A placeholder stands for the node as the service has it now.
        if (adopta && !con_contenido) fs::resize_file(*p, nodo.tamano, ec);
      } else {
        auto tam = fs::file_size(*p, ec);
        adopta = con_contenido = !ec && tam == nodo.tamano;
      }
    }
    if (!adopta) return fallar(falla_de(std::errc::file_exists));
    marcas_->poner(ruta, Marca{nodo.id, carpeta ? 0 : nodo.tamano, true, con_contenido});
    return {};
  }
  if (carpeta) {
    fs::create_directory(*p, ec);
    if (ec) return fallar(falla_de(ec));
  } else {
    {
      std::ofstream f(*p, std::ios::binary | std::ios::trunc);
      if (!f) return fallar(falla_de(std::errc::io_error));
    }
    fs::resize_file(*p, nodo.tamano, ec);  // sparse: the content stays on the service
    if (ec) {
      fs::remove(*p, ec);
      return fallar(falla_de(ec));
    }
  }
  marcas_->poner(ruta, Marca{nodo.id, carpeta ? 0 : nodo.tamano, true});
  return {};
}

Hecho LadoArchivos::crear_carpeta_local(const std::string& ruta, const Nodo& nodo) {
  return crear(ruta, nodo, true, true);
}

Hecho LadoArchivos::crear_archivo_local(const std::string& ruta, const Nodo& nodo) {
  return crear(ruta, nodo, false, true);
}

Hecho LadoArchivos::reponer_archivo_local(const std::string& ruta, const Nodo& nodo) {
  auto p = resolver(ruta);
  if (!p) return fallar(p.error());
  std::error_code ec;
  auto st = fs::symlink_status(*p, ec);
  if (!fs::exists(st)) return fallar(falla_de(std::errc::no_such_file_or_directory));
  if (es_carpeta_real(st)) return fallar(falla_de(std::errc::is_a_directory));
  if (!fs::remove(*p, ec)) return fallar(falla_de(ec));
  marcas_->quitar(ruta);
  return crear(ruta, nodo, false, false);
}

Hecho LadoArchivos::borrar_local(const std::string& ruta) {
  auto p = resolver(ruta);
  if (!p) return fallar(p.error());
  std::error_code ec;
  auto st = fs::symlink_status(*p, ec);
  if (!fs::exists(st)) return fallar(falla_de(std::errc::no_such_file_or_directory));
  if (es_carpeta_real(st)) {
    fs::remove_all(*p, ec);  // does not follow links inside
  } else {
    fs::remove(*p, ec);
  }
  if (ec) return fallar(falla_de(ec));
  marcas_->quitar(ruta);
  return {};
}

Resultado<std::vector<ArchivoNuevo>> LadoArchivos::listar_nuevos() const {
  std::vector<ArchivoNuevo> out;
  // Folders still to enumerate, as (path on disk, relative path).
  struct Entrada {
    std::string nombre;
    fs::path ruta;
    fs::file_status st;
  };
  auto listar = [&](auto&& self, const fs::path& dir, const std::string& prefijo) -> Hecho {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return fallar(falla_de(ec));
    std::vector<Entrada> entradas;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      entradas.push_back({nombre_utf8(it->path().filename()), it->path(), it->symlink_status(ec)});
      if (ec) return fallar(falla_de(ec));
    }
    if (ec) return fallar(falla_de(ec));
    // Name order, so that a listing does not depend on the file system.
    std::sort(entradas.begin(), entradas.end(), [](const Entrada& a, const Entrada& b) { return a.nombre < b.nombre; });
    for (const auto& e : entradas) {
      std::string rel = prefijo.empty() ? e.nombre : prefijo + "/" + e.nombre;
      if (es_carpeta_real(e.st)) {
        auto h = self(self, e.ruta, rel);
        if (!h) return h;
        continue;
      }
      if (conocidos_.contains(minusculas(rel))) continue;
      std::uint64_t tam = 0;
      if (e.st.type() == fs::file_type::regular) {
        tam = fs::file_size(e.ruta, ec);
        if (ec) return fallar(falla_de(ec));
      }
      out.push_back({std::move(rel), tam});
    }
    return {};
  };
  auto h = listar(listar, carpeta_, "");
  if (!h) return fallar(h.error());
  return out;
}

Resultado<std::filesystem::path> LadoArchivos::para_leer(const std::string& ruta) const {
  auto p = resolver(ruta);
  if (!p) return p;
  if (auto m = marcas_->ver(ruta); m && !m->con_contenido && fs::is_regular_file(*p))
    return fallar(Falla::disco("el contenido del marcador no está en este equipo"));
  return p;
}

Resultado<std::string> LadoArchivos::leer_entero(const std::string& ruta) const {
  auto p = para_leer(ruta);
  if (!p) return fallar(p.error());
  return leer_archivo(*p);
}

Resultado<std::string> LadoArchivos::leer_trozo(const std::string& ruta, std::uint64_t desde,
                                                std::uint64_t largo) const {
  auto p = para_leer(ruta);
  if (!p) return fallar(p.error());
  std::ifstream f(*p, std::ios::binary);
  if (!f) return fallar(falla_de(std::errc::no_such_file_or_directory));
  std::error_code ec;
  auto tam = fs::file_size(*p, ec);
  if (ec) return fallar(falla_de(ec));
  if (desde > tam || largo > tam - desde) return fallar(Falla::disco("el archivo termina antes de lo pedido"));
  std::string out(static_cast<std::size_t>(largo), '\0');
  f.seekg(static_cast<std::streamoff>(desde));
  f.read(out.data(), static_cast<std::streamsize>(largo));
  if (static_cast<std::uint64_t>(f.gcount()) != largo) return fallar(Falla::disco("el archivo termina antes de lo pedido"));
  return out;
}

std::optional<Marca> LadoArchivos::marca(const std::string& ruta) const { return marcas_->ver(ruta); }

}  // namespace tovix
