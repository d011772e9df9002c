#include "comun/carpeta_datos.h"
#include "motor/lado_archivos.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "comun/archivos.h"
#include "comun/unicode.h"
#include "motor/tabla_json.h"

namespace tovix {

namespace {

Falla falla_de(std::errc e) { return Falla::de_sistema(std::make_error_code(e)); }
Falla falla_de(const std::error_code& ec) { return Falla::de_sistema(ec); }

// A name as the engine sees it: valid UTF-8 (invalid bytes become U+FFFD).
std::string nombre_utf8(const fs::path& nombre) {
  std::string s = utf8_de_ruta(nombre);
  if (!es_utf8_valido(s)) s = utf8_de_utf16(utf16_de_utf8(s));
  return s;
}

// A path's lower-case form as it was before names were matched as NTFS
// matches them: the six capitals then lower-cased too (the Kelvin, Ohm and
// Angstrom signs, capital I with dot above, capital sharp s, capital theta
// symbol). The path itself when it holds none of them.
std::string clave_anterior(const std::string& ruta) {
  static constexpr std::pair<std::string_view, std::string_view> cambios[] = {
      {"\xE2\x84\xAA", "k"},     {"\xE2\x84\xA6", "\xCF\x89"}, {"\xE2\x84\xAB", "\xC3\xA5"},
      {"\xC4\xB0", "i\xCC\x87"}, {"\xE1\xBA\x9E", "\xC3\x9F"}, {"\xCF\xB4", "\xCE\xB8"},
  };
  std::string out = ruta;
  for (const auto& [de, a] : cambios)
    for (auto p = out.find(de); p != std::string::npos; p = out.find(de, p + a.size())) out.replace(p, de.size(), a);
  return out;
}

// What one look at an item tells (links are not followed).
struct Vistazo {
  ClaseEntrada clase = ClaseEntrada::Otro;
  std::uint64_t tamano = 0;     // regular files
  std::int64_t modificado = 0;  // regular files: as modificado_de gives it
};

#ifndef _WIN32
Falla falla_de_errno() { return falla_de(std::error_code(errno, std::generic_category())); }

// One lstat, where the library's calls would make three.
ClaseEntrada clase_de(mode_t modo) {
  if (S_ISDIR(modo)) return ClaseEntrada::Carpeta;
  if (S_ISREG(modo)) return ClaseEntrada::Archivo;
  if (S_ISLNK(modo)) return ClaseEntrada::Enlace;
  return ClaseEntrada::Otro;
}

// The write time in the unit and epoch of fs::last_write_time.
std::int64_t modificado_de_stat(const struct stat& st) {
  using namespace std::chrono;
  const auto t = file_clock::from_sys(sys_seconds(seconds(st.st_mtim.tv_sec)) + nanoseconds(st.st_mtim.tv_nsec));
  return static_cast<std::int64_t>(time_point_cast<fs::file_time_type::duration>(t).time_since_epoch().count());
}

Vistazo vistazo_de_stat(const struct stat& st) {
  Vistazo v;
  v.clase = clase_de(st.st_mode);
  if (v.clase == ClaseEntrada::Archivo) {
    v.tamano = static_cast<std::uint64_t>(st.st_size);
    v.modificado = modificado_de_stat(st);
  }
  return v;
}
#endif

// Nothing when the item cannot be looked at (gone, or no access).
std::optional<Vistazo> mirar(const fs::path& p, std::error_code& ec) {
#ifndef _WIN32
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    ec.assign(errno, std::generic_category());
    return std::nullopt;
  }
  ec.clear();
  return vistazo_de_stat(st);
#else
  const auto st = fs::symlink_status(p, ec);
  if (ec) return std::nullopt;
  Vistazo v;
  switch (st.type()) {
    case fs::file_type::directory:
      v.clase = ClaseEntrada::Carpeta;
      break;
    case fs::file_type::regular:
      v.clase = ClaseEntrada::Archivo;
      break;
    case fs::file_type::symlink:
      v.clase = ClaseEntrada::Enlace;
      break;
    default:
      break;
  }
  if (v.clase == ClaseEntrada::Archivo) {
    v.tamano = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    v.modificado = modificado_de(p);
  }
  return v;
#endif
}

// Whether the file holds no data at all, only holes, where the file system
// tells them (elsewhere: false).
bool sin_datos(const fs::path& p) {
#ifndef _WIN32
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool huecos = ::lseek(fd, 0, SEEK_DATA) < 0 && errno == ENXIO;
  ::close(fd);
  return huecos;
#else
  (void)p;
  return false;
#endif
}

// Whether the file holds nothing but zeros: no data at all where the file
// system tells holes, else read through.
bool solo_ceros(const fs::path& p, std::uint64_t tamano) {
  if (tamano == 0 || sin_datos(p)) return true;
  std::ifstream f(p, std::ios::binary);
  std::vector<char> buf(1 << 16);
  std::uint64_t visto = 0;
  while (f) {
    f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = static_cast<std::size_t>(f.gcount());
    for (std::size_t i = 0; i < n; ++i)
      if (buf[i] != 0) return false;
    visto += n;
  }
  return visto == tamano;
}

// The primitives over a folder of plain files and the side table.
class PrimitivasArchivos final : public Primitivas {
 public:
  PrimitivasArchivos(fs::path carpeta, std::shared_ptr<Marcas> marcas)
      : carpeta_(std::move(carpeta)), marcas_(std::move(marcas)) {}

  std::function<void(const std::string&)> al_crear;
  std::shared_ptr<Subidos> subidos;  // own uploads, when kept

  // What must be read before anything on the disk is judged: without the
  // marks every placeholder, without the proofs every own upload, would
  // look like the user's file.
  Hecho cargado() const {
    if (auto h = marcas_->cargadas(); !h) return h;
    if (subidos) return subidos->cargados();
    return {};
  }

  Resultado<std::vector<EntradaLocal>> listar(const std::string& carpeta) const override {
    if (auto h = cargado(); !h) return fallar(h.error());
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

  Resultado<std::vector<EntradaLocal>> listar_para_recorrer(const std::string& carpeta,
                                                            const QuiereArchivo& quiere) const override {
    if (auto h = cargado(); !h) return fallar(h.error());
    const fs::path dir = en_disco(carpeta);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return fallar(falla_de(ec));
    std::vector<EntradaLocal> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // The kind comes with the listing on most file systems (these three
      // calls use it, symlink_status() would not): a file the walk does not
      // want costs no call of its own.
      std::error_code ec_tipo;
      const bool enlace = it->is_symlink(ec_tipo);
      const bool es_carpeta = !ec_tipo && !enlace && it->is_directory(ec_tipo);
      const bool es_archivo = !ec_tipo && !enlace && !es_carpeta && it->is_regular_file(ec_tipo);
      if (ec_tipo) return fallar(falla_de(ec_tipo));
      if (!es_carpeta && !es_archivo) continue;
      std::string nombre = nombre_utf8(it->path().filename());
      if (es_carpeta) {
        EntradaLocal e;
        e.nombre = std::move(nombre);
        e.clase = ClaseEntrada::Carpeta;
        out.push_back(std::move(e));
      } else if (quiere(nombre)) {
        const std::string ruta = carpeta.empty() ? nombre : carpeta + "/" + nombre;
        auto e = entrada(it->path(), std::move(nombre), ruta);
        if (!e) return fallar(e.error());
        out.push_back(std::move(*e));
      }
    }
    if (ec) return fallar(falla_de(ec));
    return out;
  }

  Resultado<std::optional<EntradaLocal>> ver(const std::string& ruta) const override {
    if (auto h = cargado(); !h) return fallar(h.error());
    const fs::path p = en_disco(ruta);
    std::error_code ec;
    // An item that cannot be looked at is not there for the rules.
    const auto v = mirar(p, ec);
    if (!v) return std::optional<EntradaLocal>();
    return std::optional<EntradaLocal>(entrada(*v, nombre_utf8(p.filename()), ruta));
  }

  Hecho crear_carpeta(const std::string& ruta, const Nodo& nodo) override {
    std::optional<EntradaLocal> hecha;
    return crear_carpeta_viendo(ruta, nodo, hecha);
  }

  Hecho crear_carpeta_viendo(const std::string& ruta, const Nodo& nodo, std::optional<EntradaLocal>& hecha) override {
    hecha.reset();
    const fs::path p = en_disco(ruta);
    std::error_code ec;
    if (!fs::create_directory(p, ec)) return fallar(ec ? falla_de(ec) : falla_de(std::errc::file_exists));
    if (auto h = marcas_->poner(ruta, Marca{nodo.id, 0, true, false, 0}); !h) {
      fs::remove(p, ec);  // empty, and made just now
      return h;
    }
    // A look at a folder tells only that it is one.
    Vistazo v;
    v.clase = ClaseEntrada::Carpeta;
    hecha = entrada(v, nombre_utf8(p.filename()), ruta);
    return {};
  }

  Hecho crear_archivo(const std::string& ruta, const Nodo& nodo) override {
    std::optional<EntradaLocal> hecha;
    return crear_archivo_viendo(ruta, nodo, hecha);
  }

  Hecho crear_archivo_viendo(const std::string& ruta, const Nodo& nodo, std::optional<EntradaLocal>& hecha) override {
    hecha.reset();
    const fs::path p = en_disco(ruta);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p, ec))) return fallar(falla_de(std::errc::file_exists));
    ec.clear();  // "not found" leaves its code here
    // Its mark goes first (see Marca::creando): killed from here on, the
    // next run knows the file as its own, finished or not.
    const auto empezado = static_cast<std::int64_t>(fs::file_time_type::clock::now().time_since_epoch().count());
    if (auto h = marcas_->poner(ruta, Marca{nodo.id, nodo.tamano, true, false, empezado, true}); !h) return h;
    // Nothing of a creation that failed stays: neither the file nor its mark.
    auto deshacer = [&](Falla causa, bool creado) -> Hecho {
      std::error_code e2;
      if (creado) fs::remove(p, e2);
      (void)marcas_->quitar(ruta);
      return fallar(std::move(causa));
    };
#ifdef _WIN32
    if (!std::ofstream(p, std::ios::binary)) return deshacer(falla_de(std::errc::io_error), false);
    fs::resize_file(p, nodo.tamano, ec);  // sparse: the content stays on the service
    const std::int64_t modificado = ec ? 0 : modificado_de(p);
#else
    // O_EXCL: never over an existing item. Sized, and its facts read,
    // through the one descriptor.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return deshacer(falla_de_errno(), false);
    std::int64_t modificado = 0;
    struct stat st {};
    if (::ftruncate(fd, static_cast<off_t>(nodo.tamano)) != 0 || ::fstat(fd, &st) != 0) {
      ec.assign(errno, std::generic_category());
    } else {
      modificado = modificado_de_stat(st);
    }
    ::close(fd);
#endif
    // The failure to report is the resize's, not the clean-up's.
    if (ec) return deshacer(falla_de(ec), true);
    if (al_crear) al_crear(ruta);
    if (auto h = marcas_->poner(ruta, Marca{nodo.id, nodo.tamano, true, false, modificado}); !h)
      return deshacer(h.error(), true);
#ifndef _WIN32
    // The fstat after the resize is what an lstat now would tell: nothing
    // but this descriptor wrote to the new file, and closing it changes none
    // of its facts. Built after the mark, as ver() builds it.
    hecha = entrada(vistazo_de_stat(st), nombre_utf8(p.filename()), ruta);
#endif
    return {};
  }

  Hecho adoptar(const std::string& ruta, const EntradaLocal& hay, const Nodo& nodo) override {
    const fs::path p = en_disco(ruta);
    if (hay.clase == ClaseEntrada::Carpeta) return marcas_->poner(ruta, Marca{nodo.id, 0, true, false, 0});
    std::error_code ec;
    // A placeholder stands for the node as the service has it now.
    if (hay.es_marcador && !hay.con_contenido) {
      fs::resize_file(p, nodo.tamano, ec);
      if (ec) return fallar(falla_de(ec));
    }
    const auto tam = fs::file_size(p, ec);
    if (ec) return fallar(falla_de(ec));
    return marcas_->poner(ruta, Marca{nodo.id, tam, true, hay.con_contenido, modificado_de(p)});
  }

  Hecho borrar_archivo(const std::string& ruta) override {
    const fs::path p = en_disco(ruta);
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    if (st.type() == fs::file_type::directory) return fallar(falla_de(std::errc::is_a_directory));
    if (!fs::remove(p, ec)) return fallar(ec ? falla_de(ec) : falla_de(std::errc::no_such_file_or_directory));
    return marcas_->quitar(ruta);
  }

  Hecho borrar_carpeta_vacia(const std::string& ruta) override {
    const fs::path p = en_disco(ruta);
    std::error_code ec;
    if (fs::symlink_status(p, ec).type() != fs::file_type::directory)
      return fallar(falla_de(std::errc::not_a_directory));
    if (!fs::remove(p, ec)) return fallar(ec ? falla_de(ec) : falla_de(std::errc::no_such_file_or_directory));
    return marcas_->quitar(ruta);
  }

  Hecho renombrar(const std::string& carpeta, const std::string& desde, const std::string& hacia) override {
    const fs::path dir = en_disco(carpeta);
    const fs::path a = dir / ruta_de_utf8(desde), b = dir / ruta_de_utf8(hacia);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(b, ec))) return fallar(falla_de(std::errc::file_exists));
    fs::rename(a, b, ec);
    if (ec) return fallar(falla_de(ec));
    // What was moved aside is no longer what the engine put there.
    return marcas_->quitar(carpeta.empty() ? desde : carpeta + "/" + desde);
  }

  Resultado<std::string> leer(const std::string& ruta, std::uint64_t desde,
                              std::optional<std::uint64_t> largo) const override {
    std::string out;
    auto r = leer_a(ruta, desde, largo, out);
    if (!r) return fallar(r.error());
    return out;
  }

  Hecho leer_en(const std::string& ruta, std::uint64_t desde, std::uint64_t largo,
                std::string& destino) const override {
    return leer_a(ruta, desde, largo, destino);
  }

  std::optional<std::int64_t> segundos_unix(std::int64_t modificado) const override {
    using namespace std::chrono;
    const fs::file_time_type t{fs::file_time_type::duration(modificado)};
    return duration_cast<seconds>(file_clock::to_sys(t).time_since_epoch()).count();
  }

 private:
  // Into `out`, resized to what is read, so memory it already holds is reused.
  Hecho leer_a(const std::string& ruta, std::uint64_t desde, std::optional<std::uint64_t> largo,
               std::string& out) const {
    const fs::path p = en_disco(ruta);
    std::error_code ec_v;
    if (const auto v = mirar(p, ec_v)) {
      if (auto m = marca_de_lo_que_hay(ruta, *v); m && !m->con_contenido)
        return fallar(Falla::disco("el contenido del marcador no está en este equipo"));
    }
#ifndef _WIN32
    // Read through one descriptor: a failing read is told as what it is (an
    // I/O error is not a file that ends early).
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fallar(falla_de_errno());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const Falla f = falla_de_errno();
      ::close(fd);
      return fallar(f);
    }
    const auto tam = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t n = largo ? *largo : (desde <= tam ? tam - desde : 0);
    if (desde > tam || n > tam - desde) {
      ::close(fd);
      return fallar(Falla::disco("el archivo termina antes de lo pedido"));
    }
    out.resize(static_cast<std::size_t>(n));
    std::uint64_t hecho = 0;
    while (hecho < n) {
      const ssize_t r =
          ::pread(fd, out.data() + hecho, static_cast<std::size_t>(n - hecho), static_cast<off_t>(desde + hecho));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        const Falla f = falla_de_errno();
        ::close(fd);
        return fallar(f);
      }
      if (r == 0) break;
      hecho += static_cast<std::uint64_t>(r);
    }
    ::close(fd);
    if (hecho != n) return fallar(Falla::disco("el archivo termina antes de lo pedido"));
    return {};
#else
    errno = 0;
    std::ifstream f(p, std::ios::binary);
    // The stream keeps no cause; errno has the system's (EIO only when it is silent).
    if (!f) return fallar(falla_de(std::error_code(errno != 0 ? errno : EIO, std::generic_category())));
    std::error_code ec;
    const auto tam = fs::file_size(p, ec);
    if (ec) return fallar(falla_de(ec));
    const std::uint64_t n = largo ? *largo : (desde <= tam ? tam - desde : 0);
    if (desde > tam || n > tam - desde) return fallar(Falla::disco("el archivo termina antes de lo pedido"));
    out.resize(static_cast<std::size_t>(n));
    f.seekg(static_cast<std::streamoff>(desde));
    errno = 0;
    f.read(out.data(), static_cast<std::streamsize>(n));
    if (f.bad()) return fallar(falla_de(std::error_code(errno != 0 ? errno : EIO, std::generic_category())));
    if (static_cast<std::uint64_t>(f.gcount()) != n)
      return fallar(Falla::disco("el archivo termina antes de lo pedido"));
    return {};
#endif
  }

  fs::path en_disco(const std::string& ruta) const {
    fs::path p = carpeta_;
    if (!ruta.empty()) p /= ruta_de_utf8(ruta);
    return p;
  }

  Resultado<EntradaLocal> entrada(const fs::path& p, std::string nombre, const std::string& ruta) const {
    std::error_code ec;
    const auto v = mirar(p, ec);
    if (!v) return fallar(falla_de(ec));
    return entrada(*v, std::move(nombre), ruta);
  }

  EntradaLocal entrada(const Vistazo& v, std::string nombre, const std::string& ruta) const {
    EntradaLocal e;
    e.nombre = std::move(nombre);
    e.clase = v.clase;
    e.tamano = v.tamano;
    e.modificado = v.modificado;
    if (e.clase == ClaseEntrada::Archivo || e.clase == ClaseEntrada::Carpeta) {
      auto m = marca_de_lo_que_hay(ruta, v);
      if (!m && e.clase == ClaseEntrada::Archivo) {
        // A mark kept before under the path's old lower-case form stands
        // only for the very file it was made for, untouched since.
        if (const std::string vieja = clave_anterior(ruta); vieja != ruta) {
          auto a = marcas_->ver(vieja);
          if (a && a->en_sync && a->modificado != 0 && a->tamano == e.tamano && a->modificado == e.modificado) m = a;
        }
      }
      if (m) {
        e.es_marcador = true;
        e.identidad = m->id;
        e.con_contenido = m->con_contenido;
        e.en_sync = m->en_sync &&
                    (e.clase == ClaseEntrada::Carpeta || (e.tamano == m->tamano && e.modificado == m->modificado));
      } else if (e.clase == ClaseEntrada::Archivo && e.tamano > 0 && sin_datos(en_disco(ruta))) {
        e.sin_datos = true;
        e.con_contenido = false;  // nothing in it to read
      }
    }
    return e;
  }

  // The mark that holds for the item as it is now. A mark written before
  // its file was made holds only for a file this side made since: of no
  // other size than nothing or the node's, written no earlier than the
  // making began (a second's slack for the file system's coarse clock),
  // and holding no byte but zeros. That file then stands in sync for its
  // node, to be adopted or deleted like any placeholder; any other is the
  // user's.
  std::optional<Marca> marca_de_lo_que_hay(const std::string& ruta, const Vistazo& v) const {
    auto m = marcas_->ver(ruta);
    if (!m || !m->creando) return m;
    const auto holgura = std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::seconds(1)).count();
    if (v.clase != ClaseEntrada::Archivo || (v.tamano != 0 && v.tamano != m->tamano) ||
        v.modificado < m->modificado - holgura || !solo_ceros(en_disco(ruta), v.tamano))
      return std::nullopt;
    return Marca{m->id, v.tamano, true, false, v.modificado};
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

// A mark as the JSON library writes {"id", "tamano", "en_sync",
// "con_contenido", "modificado"}: members in name order, no spaces.
void escribir_marca(std::string& out, const Marca& m) {
  char cifras[24];
  out += m.con_contenido ? R"({"con_contenido":true,)" : R"({"con_contenido":false,)";
  if (m.creando) out += R"("creando":true,)";
  out += R"("en_sync":)";
  out += m.en_sync ? "true,\"id\":" : "false,\"id\":";
  escribir_cadena_json(out, m.id);
  out += ",\"modificado\":";
  out.append(cifras, std::to_chars(cifras, cifras + sizeof cifras, m.modificado).ptr);
  out += ",\"tamano\":";
  out.append(cifras, std::to_chars(cifras, cifras + sizeof cifras, m.tamano).ptr);
  out += '}';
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
  auto creando = v.find("creando");
  return Marca{id->get<std::string>(),
               tam->get<std::uint64_t>(),
               sync->get<bool>(),
               local->get<bool>(),
               modificado,
               creando != v.end() && creando->is_boolean() && creando->get<bool>()};
}

}  // namespace

Marcas::Marcas(std::filesystem::path archivo) : archivo_(std::move(archivo)) {
  diario_ = archivo_;
  diario_.replace_extension(".diario");
  std::lock_guard l(m_);
  (void)cargar();
}

Hecho Marcas::cargar() {
  sin_cargar_.reset();
  if (archivo_.empty()) return {};
  auto tabla = leer_tabla_json<Marca>(archivo_, marca_de);
  if (!tabla) {
    sin_cargar_ = Falla::disco("no se pudieron leer las marcas: " + tabla.error().detalle);
    return fallar(*sin_cargar_);
  }
  tabla_ = std::move(*tabla);
  // The changes made after that table was written, in order.
  const auto lineas = repasar_diario(diario_, [&](const std::string& ruta, const nlohmann::json& linea) {
    if (!linea.contains("marca")) {
      quitar_de_la_tabla(ruta);
    } else if (auto m = marca_de(linea["marca"])) {
      tabla_[ruta] = std::move(*m);
    }
  });
  if (!lineas) {
    tabla_.clear();
    sin_cargar_ = Falla::disco("no se pudieron leer las marcas: " + lineas.error().detalle);
    return fallar(*sin_cargar_);
  }
  if (*lineas > 0) cambiada_ = true;  // the next write folds them into the table
  return {};
}

Hecho Marcas::cargadas() {
  std::lock_guard l(m_);
  if (!sin_cargar_) return {};
  return cargar();
}

std::optional<Marca> Marcas::ver(const std::string& ruta) const {
  std::lock_guard l(m_);
  auto it = tabla_.find(minusculas(ruta));
  if (it == tabla_.end()) return std::nullopt;
  return it->second;
}

Marcas::~Marcas() { guardar(); }

Hecho Marcas::poner(const std::string& ruta, Marca m) {
  std::lock_guard l(m_);
  if (sin_cargar_) return fallar(*sin_cargar_);
  std::string clave = minusculas(ruta);
  // The line {"ruta", "marca"} as the JSON library writes it.
  linea_.assign(R"({"marca":)");
  escribir_marca(linea_, m);
  linea_ += R"(,"ruta":)";
  escribir_cadena_json(linea_, clave);
  linea_ += '}';
  if (auto h = anotar(linea_); !h) return h;
  tabla_.insert_or_assign(std::move(clave), std::move(m));
  cambiada_ = true;
  return {};
}

Hecho Marcas::quitar(const std::string& ruta) {
  std::lock_guard l(m_);
  if (sin_cargar_) return fallar(*sin_cargar_);
  const std::string clave = minusculas(ruta);
  if (auto h = anotar(nlohmann::json{{"ruta", clave}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      !h)
    return h;
  quitar_de_la_tabla(clave);
  cambiada_ = true;
  return {};
}

void Marcas::quitar_de_la_tabla(const std::string& clave) {
  const std::string prefijo = clave + "/";
  tabla_.erase(clave);
  for (auto it = tabla_.lower_bound(prefijo); it != tabla_.end() && it->first.starts_with(prefijo);)
    it = tabla_.erase(it);
}

Hecho Marcas::anotar(const std::string& linea) {
  if (archivo_.empty()) return {};
  if (!diario_abierto_) {
    (void)crear_carpetas(diario_.parent_path());
    escritor_.clear();
    // Made (or narrowed) the owner's alone first: the stream would take
    // the process's umask.
    (void)anexar(diario_, {});
    escritor_.open(diario_, std::ios::binary | std::ios::app);
    diario_abierto_ = true;
  }
  // Flushed line by line: once a placeholder exists, a process killed
  // before the table is written must still find the placeholder's mark,
  // or it would take its own zero-filled file for the user's. Flushed, not
  // synced: a kill keeps the line, a power cut may not (a sync per
  // placeholder would cost a first pass of many files dearly).
  errno = 0;
  if (linea_cortada_) escritor_ << '\n';  // a part written by a failed write ends here, alone
  escritor_ << linea << '\n';
  escritor_.flush();
  if (escritor_) {
    linea_cortada_ = false;
    return {};
  }
  const int causa = errno != 0 ? errno : EIO;
  escritor_.close();
  diario_abierto_ = false;
  linea_cortada_ = true;
  return fallar(Falla::de_sistema(std::error_code(causa, std::generic_category())));
}

void Marcas::guardar() {
  std::lock_guard l(m_);
  if (archivo_.empty() || !cambiada_) return;
  if (!guardar_tabla_json(archivo_, tabla_, escribir_marca)) return;  // the journal keeps the changes meanwhile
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
  o.subidos = std::make_shared<Subidos>(pendientes.parent_path() / guardados::SUBIDOS.nombre);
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
    : LadoReglas(std::make_unique<PrimitivasArchivos>(std::move(carpeta), marcas),
                 [&] {
                   OpcionesLado o = opciones;
                   o.todo_con_contenido = true;
                   return o;
                 }()),
      marcas_(std::move(marcas)) {
  static_cast<PrimitivasArchivos&>(primitivas()).subidos = opciones.subidos;
}

LadoArchivos::~LadoArchivos() { marcas_->guardar(); }

std::optional<Marca> LadoArchivos::marca(const std::string& ruta) const { return marcas_->ver(ruta); }

void LadoArchivos::al_crear_archivo(std::function<void(const std::string& ruta)> f) {
  static_cast<PrimitivasArchivos&>(primitivas()).al_crear = std::move(f);
}

}  // namespace tovix
