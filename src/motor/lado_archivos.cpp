#include "motor/lado_archivos.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "comun/archivos.h"
#include "comun/unicode.h"
#include "motor/tabla_json.h"

namespace tovix {

namespace {

Falla falla_de(std::errc e) { return Falla::disco(std::make_error_code(e).message()); }
Falla falla_de(const std::error_code& ec) { return Falla::disco(ec.message()); }

// A name as the engine sees it: valid UTF-8 (invalid bytes become U+FFFD).
std::string nombre_utf8(const fs::path& nombre) {
  std::string s = utf8_de_ruta(nombre);
  if (!es_utf8_valido(s)) s = utf8_de_utf16(utf16_de_utf8(s));
  return s;
}

// The primitives over a folder of plain files and the side table.
class PrimitivasArchivos final : public Primitivas {
 public:
  PrimitivasArchivos(fs::path carpeta, std::shared_ptr<Marcas> marcas)
      : carpeta_(std::move(carpeta)), marcas_(std::move(marcas)) {}

  Resultado<std::vector<EntradaLocal>> listar(const std::string& carpeta) const override {
    const fs::path dir = en_disco(carpeta);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return fallar(falla_de(ec));
    std::vector<EntradaLocal> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const std::string nombre = nombre_utf8(it->path().filename());
      auto e = entrada(it->path(), nombre, carpeta.empty() ? nombre : carpeta + "/" + nombre);
      if (!e) return fallar(e.error());
      out.push_back(std::move(*e));
    }
    if (ec) return fallar(falla_de(ec));
    return out;
  }

  Resultado<std::optional<EntradaLocal>> ver(const std::string& ruta) const override {
    const fs::path p = en_disco(ruta);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) return std::optional<EntradaLocal>();
    auto e = entrada(p, nombre_utf8(p.filename()), ruta);
    if (!e) return fallar(e.error());
    return std::optional<EntradaLocal>(std::move(*e));
  }

  Hecho crear_carpeta(const std::string& ruta, const Nodo& nodo) override {
    std::error_code ec;
    if (!fs::create_directory(en_disco(ruta), ec)) return fallar(ec ? falla_de(ec) : falla_de(std::errc::file_exists));
    marcas_->poner(ruta, Marca{nodo.id, 0, true, false, 0});
    return {};
  }

  Hecho crear_archivo(const std::string& ruta, const Nodo& nodo) override {
    const fs::path p = en_disco(ruta);
    std::error_code ec;
#ifdef _WIN32
    if (fs::exists(fs::symlink_status(p, ec))) return fallar(falla_de(std::errc::file_exists));
    if (!std::ofstream(p, std::ios::binary)) return fallar(falla_de(std::errc::io_error));
#else
    // "x": never over an existing item.
    std::FILE* f = std::fopen(p.c_str(), "wbx");
    if (!f) return fallar(falla_de(std::error_code(errno, std::generic_category())));
    std::fclose(f);
#endif
    fs::resize_file(p, nodo.tamano, ec);  // sparse: the content stays on the service
    if (ec) {
      // The failure to report is the resize's, not the clean-up's.
      const std::error_code causa = ec;
      fs::remove(p, ec);
      return fallar(falla_de(causa));
    }
    marcas_->poner(ruta, Marca{nodo.id, nodo.tamano, true, false, modificado_de(p)});
    return {};
  }

  Hecho adoptar(const std::string& ruta, const EntradaLocal& hay, const Nodo& nodo) override {
    const fs::path p = en_disco(ruta);
    if (hay.clase == ClaseEntrada::Carpeta) {
      marcas_->poner(ruta, Marca{nodo.id, 0, true, false, 0});
      return {};
    }
    std::error_code ec;
    // A placeholder stands for the node as the service has it now.
    if (hay.es_marcador && !hay.con_contenido) {
      fs::resize_file(p, nodo.tamano, ec);
      if (ec) return fallar(falla_de(ec));
    }
    const auto tam = fs::file_size(p, ec);
    if (ec) return fallar(falla_de(ec));
    marcas_->poner(ruta, Marca{nodo.id, tam, true, hay.con_contenido, modificado_de(p)});
    return {};
  }

  Hecho borrar_archivo(const std::string& ruta) override {
    const fs::path p = en_disco(ruta);
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    if (st.type() == fs::file_type::directory) return fallar(falla_de(std::errc::is_a_directory));
    if (!fs::remove(p, ec)) return fallar(ec ? falla_de(ec) : falla_de(std::errc::no_such_file_or_directory));
    marcas_->quitar(ruta);
    return {};
  }

  Hecho borrar_carpeta_vacia(const std::string& ruta) override {
    const fs::path p = en_disco(ruta);
    std::error_code ec;
    if (fs::symlink_status(p, ec).type() != fs::file_type::directory)
      return fallar(falla_de(std::errc::not_a_directory));
    if (!fs::remove(p, ec)) return fallar(ec ? falla_de(ec) : falla_de(std::errc::no_such_file_or_directory));
    marcas_->quitar(ruta);
    return {};
  }

  Hecho renombrar(const std::string& carpeta, const std::string& desde, const std::string& hacia) override {
    const fs::path dir = en_disco(carpeta);
    const fs::path a = dir / ruta_de_utf8(desde), b = dir / ruta_de_utf8(hacia);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(b, ec))) return fallar(falla_de(std::errc::file_exists));
    fs::rename(a, b, ec);
    if (ec) return fallar(falla_de(ec));
    // What was moved aside is no longer what the engine put there.
    marcas_->quitar(carpeta.empty() ? desde : carpeta + "/" + desde);
    return {};
  }

  Resultado<std::string> leer(const std::string& ruta, std::uint64_t desde,
                              std::optional<std::uint64_t> largo) const override {
    const fs::path p = en_disco(ruta);
    if (auto m = marcas_->ver(ruta); m && !m->con_contenido)
      return fallar(Falla::disco("el contenido del marcador no está en este equipo"));
    errno = 0;
    std::ifstream f(p, std::ios::binary);
    // The stream keeps no cause; errno has the system's (EIO only when it is silent).
    if (!f) return fallar(falla_de(std::error_code(errno != 0 ? errno : EIO, std::generic_category())));
    std::error_code ec;
    const auto tam = fs::file_size(p, ec);
    if (ec) return fallar(falla_de(ec));
    const std::uint64_t n = largo ? *largo : (desde <= tam ? tam - desde : 0);
    if (desde > tam || n > tam - desde) return fallar(Falla::disco("el archivo termina antes de lo pedido"));
    std::string out(static_cast<std::size_t>(n), '\0');
    f.seekg(static_cast<std::streamoff>(desde));
    f.read(out.data(), static_cast<std::streamsize>(n));
    if (static_cast<std::uint64_t>(f.gcount()) != n)
      return fallar(Falla::disco("el archivo termina antes de lo pedido"));
    return out;
  }

 private:
  fs::path en_disco(const std::string& ruta) const {
    fs::path p = carpeta_;
    if (!ruta.empty()) p /= ruta_de_utf8(ruta);
    return p;
  }

  Resultado<EntradaLocal> entrada(const fs::path& p, std::string nombre, const std::string& ruta) const {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    if (ec) return fallar(falla_de(ec));
    EntradaLocal e;
    e.nombre = std::move(nombre);
    switch (st.type()) {
      case fs::file_type::directory:
        e.clase = ClaseEntrada::Carpeta;
        break;
      case fs::file_type::regular:
        e.clase = ClaseEntrada::Archivo;
        break;
      case fs::file_type::symlink:
        e.clase = ClaseEntrada::Enlace;
        break;
      default:
        e.clase = ClaseEntrada::Otro;
        break;
    }
    if (e.clase == ClaseEntrada::Archivo) {
      e.tamano = fs::file_size(p, ec);
      if (ec) return fallar(falla_de(ec));
      e.modificado = modificado_de(p);
    }
    if (e.clase == ClaseEntrada::Archivo || e.clase == ClaseEntrada::Carpeta) {
      if (auto m = marcas_->ver(ruta)) {
        e.es_marcador = true;
        e.identidad = m->id;
        e.con_contenido = m->con_contenido;
        e.en_sync = m->en_sync &&
                    (e.clase == ClaseEntrada::Carpeta || (e.tamano == m->tamano && e.modificado == m->modificado));
      }
    }
    return e;
  }

  fs::path carpeta_;
  std::shared_ptr<Marcas> marcas_;
};

}  // namespace

std::int64_t modificado_de(const std::filesystem::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  return static_cast<std::int64_t>(t.time_since_epoch().count());
}

// ---- Marcas ----------------------------------------------------------------

namespace {

nlohmann::json json_de(const Marca& m) {
  return {{"id", m.id},
          {"tamano", m.tamano},
          {"en_sync", m.en_sync},
          {"con_contenido", m.con_contenido},
          {"modificado", m.modificado}};
}

std::optional<Marca> marca_de(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  auto id = v.find("id");
  auto tam = v.find("tamano");
  auto sync = v.find("en_sync");
  auto local = v.find("con_contenido");
  auto mod = v.find("modificado");
  if (id == v.end() || !id->is_string() || tam == v.end() || !tam->is_number_unsigned() || sync == v.end() ||
      !sync->is_boolean() || local == v.end() || !local->is_boolean())
    return std::nullopt;
  // A mark written before times were kept: the file counts as changed.
  const std::int64_t modificado = mod != v.end() && mod->is_number_integer() ? mod->get<std::int64_t>() : 0;
  return Marca{id->get<std::string>(), tam->get<std::uint64_t>(), sync->get<bool>(), local->get<bool>(), modificado};
}

}  // namespace

Marcas::Marcas(std::filesystem::path archivo) : archivo_(std::move(archivo)) {
  diario_ = archivo_;
  diario_.replace_extension(".diario");
  tabla_ = leer_tabla_json<Marca>(archivo_, marca_de);
  // The changes made after that table was written, in order.
  const auto lineas = repasar_diario(diario_, [&](const std::string& ruta, const nlohmann::json& linea) {
    if (!linea.contains("marca")) {
      quitar_de_la_tabla(ruta);
    } else if (auto m = marca_de(linea["marca"])) {
      tabla_[ruta] = std::move(*m);
    }
  });
  if (lineas > 0) cambiada_ = true;  // the next write folds them into the table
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
  const std::string clave = minusculas(ruta);
  anotar(nlohmann::json{{"ruta", clave}, {"marca", json_de(m)}}.dump(-1, ' ', false,
                                                                     nlohmann::json::error_handler_t::replace));
  tabla_[clave] = std::move(m);
  cambiada_ = true;
}

void Marcas::quitar(const std::string& ruta) {
  std::lock_guard l(m_);
  const std::string clave = minusculas(ruta);
  anotar(nlohmann::json{{"ruta", clave}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  quitar_de_la_tabla(clave);
  cambiada_ = true;
}

void Marcas::quitar_de_la_tabla(const std::string& clave) {
  const std::string prefijo = clave + "/";
  tabla_.erase(clave);
  for (auto it = tabla_.lower_bound(prefijo); it != tabla_.end() && it->first.starts_with(prefijo);)
    it = tabla_.erase(it);
}

void Marcas::anotar(const std::string& linea) {
  if (archivo_.empty()) return;
  if (!diario_abierto_) {
    (void)crear_carpetas(diario_.parent_path());
    escritor_.open(diario_, std::ios::binary | std::ios::app);
    diario_abierto_ = true;
  }
  // Flushed line by line: once a placeholder exists, a process killed
  // before the table is written must still find the placeholder's mark,
  // or it would take its own zero-filled file for the user's.
  escritor_ << linea << '\n';
  escritor_.flush();
}

void Marcas::guardar() {
  std::lock_guard l(m_);
  if (archivo_.empty() || !cambiada_) return;
  if (!guardar_tabla_json(archivo_, tabla_, json_de)) return;  // the journal keeps the changes meanwhile
  cambiada_ = false;
  // The table holds every change now. Killed between the two steps, the
  // journal is replayed over a table that already has it: the same result.
  if (diario_abierto_) escritor_.close();
  diario_abierto_ = false;
  std::error_code ec;
  fs::remove(diario_, ec);
}

// ---- LadoArchivos ----------------------------------------------------------

namespace {

OpcionesLado opciones_de(std::set<std::string> conocidos, std::filesystem::path pendientes) {
  OpcionesLado o;
  o.conocidos = std::move(conocidos);
  o.subidos = std::make_shared<Subidos>(pendientes.parent_path() / "subidos.json");
  o.pendientes = std::move(pendientes);
  return o;
}

}  // namespace

LadoArchivos::LadoArchivos(std::filesystem::path carpeta, std::set<std::string> conocidos,
                           std::filesystem::path pendientes, std::shared_ptr<Marcas> marcas)
    : LadoArchivos(std::move(carpeta), opciones_de(std::move(conocidos), std::move(pendientes)), std::move(marcas)) {}

LadoArchivos::LadoArchivos(std::filesystem::path carpeta, OpcionesLado opciones, std::shared_ptr<Marcas> marcas)
    : LadoArchivos(std::move(carpeta), std::move(opciones), marcas ? std::move(marcas) : std::make_shared<Marcas>(),
                   0) {}

LadoArchivos::LadoArchivos(std::filesystem::path carpeta, OpcionesLado opciones, std::shared_ptr<Marcas> marcas, int)
    : LadoReglas(std::make_unique<PrimitivasArchivos>(std::move(carpeta), marcas), std::move(opciones)),
      marcas_(std::move(marcas)) {}

LadoArchivos::~LadoArchivos() { marcas_->guardar(); }

std::optional<Marca> LadoArchivos::marca(const std::string& ruta) const { return marcas_->ver(ruta); }

}  // namespace tovix
