#include "motor/subidos.h"

#include <nlohmann/json.hpp>

#include "comun/archivos.h"
#include "comun/unicode.h"
#include "motor/tabla_json.h"

namespace tovix {

namespace {

// A journal this short is not worth a rewrite of the table yet.
constexpr std::size_t kLineasMinimas = 64;

std::optional<Subidos::Entrada> entrada_de(const nlohmann::json& v) {
  auto tam = v.find("tamano");
  auto mod = v.find("modificado");
  auto sin = v.find("sin_respuesta");
  if (tam == v.end() || !tam->is_number_unsigned() || mod == v.end() || !mod->is_number_integer()) return std::nullopt;
  const bool confirmada = sin == v.end() || !sin->is_boolean() || !sin->get<bool>();
  Subidos::Entrada e{Huella{tam->get<std::uint64_t>(), mod->get<std::int64_t>()}, confirmada, {}};
  // Written before the service's item was kept: not known.
  auto id = v.find("id");
  auto version = v.find("version");
  if (id != v.end() && id->is_string() && !id->get_ref<const std::string&>().empty() && version != v.end() &&
      version->is_string())
    e.en_servicio = {id->get<std::string>(), version->get<std::string>()};
  return e;
}

nlohmann::json json_de(const Subidos::Entrada& e) {
  nlohmann::json v = {{"tamano", e.huella.tamano}, {"modificado", e.huella.modificado}};
  if (!e.confirmada) v["sin_respuesta"] = true;
  if (!e.en_servicio.id.empty()) {
    v["id"] = e.en_servicio.id;
    v["version"] = e.en_servicio.version;
  }
  return v;
}

}  // namespace

Subidos::Subidos(std::filesystem::path archivo) : archivo_(std::move(archivo)) {
  diario_ = archivo_;
  diario_.replace_extension(".diario");
  std::lock_guard l(m_);
  (void)cargar();
}

Hecho Subidos::cargar() {
  sin_cargar_.reset();
  if (archivo_.empty()) return {};
  auto tabla = leer_tabla_json<Entrada>(archivo_, entrada_de);
  if (!tabla) {
    sin_cargar_ = Falla::disco("no se pudieron leer las subidas propias: " + tabla.error().detalle);
    return fallar(*sin_cargar_);
  }
  tabla_ = std::move(*tabla);
  // The changes made after that table was written, in order.
  auto lineas = repasar_diario(diario_, [&](const std::string& ruta, const nlohmann::json& linea) {
    if (!linea.contains("tamano")) {
      tabla_.erase(ruta);
    } else if (auto e = entrada_de(linea)) {
      tabla_[ruta] = *e;
    }
  });
  if (!lineas) {
    tabla_.clear();
    sin_cargar_ = Falla::disco("no se pudieron leer las subidas propias: " + lineas.error().detalle);
    return fallar(*sin_cargar_);
  }
  lineas_ = *lineas;
  return {};
}

Hecho Subidos::cargados() {
  std::lock_guard l(m_);
  if (!sin_cargar_) return {};
  return cargar();
}

Hecho Subidos::poner(const std::string& ruta, const Huella& h, const EnServicio& en_servicio) {
  std::lock_guard l(m_);
  if (sin_cargar_) return fallar(*sin_cargar_);
  auto& e = tabla_[minusculas(ruta)] = Entrada{h, true, en_servicio};
  return anotar(minusculas(ruta), &e);
}

Hecho Subidos::por_confirmar(const std::string& ruta, const Huella& h) {
  std::lock_guard l(m_);
  if (sin_cargar_) return fallar(*sin_cargar_);
  auto& e = tabla_[minusculas(ruta)] = Entrada{h, false, {}};
  return anotar(minusculas(ruta), &e);
}

std::optional<Subidos::Entrada> Subidos::ver(const std::string& ruta) const {
  std::lock_guard l(m_);
  auto it = tabla_.find(minusculas(ruta));
  if (it == tabla_.end() || !it->second.confirmada) return std::nullopt;
  return it->second;
}

std::vector<SubidaPropia> Subidos::todas() const {
  std::lock_guard l(m_);
  std::vector<SubidaPropia> out;
  out.reserve(tabla_.size());
  for (const auto& [k, e] : tabla_) out.push_back({k, e.huella, e.confirmada, e.en_servicio});
  return out;
}

std::vector<std::pair<std::string, Huella>> Subidos::sin_respuesta() const {
  std::lock_guard l(m_);
  std::vector<std::pair<std::string, Huella>> out;
  for (const auto& [k, e] : tabla_)
    if (!e.confirmada) out.emplace_back(k, e.huella);
  return out;
}

Hecho Subidos::quitar(const std::string& ruta) {
  std::lock_guard l(m_);
  if (sin_cargar_) return fallar(*sin_cargar_);
  const std::string clave = minusculas(ruta);
  if (tabla_.erase(clave) > 0) return anotar(clave, nullptr);
  return {};
}

Hecho Subidos::anotar(const std::string& clave, const Entrada* e) {
  if (archivo_.empty()) return {};
  nlohmann::json linea = e ? json_de(*e) : nlohmann::json::object();
  linea["ruta"] = clave;
  (void)crear_carpetas(archivo_.parent_path());
  // Rewriting the table only now and then keeps a change's cost flat; a
  // journal that cannot be written leaves the table as the record.
  // After a failed append, the part it may have left ends on a line of its own.
  auto diario =
      anexar_a_disco(diario_, (linea_cortada_ ? "\n" : "") +
                                  linea.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  linea_cortada_ = !diario;
  if (!diario) {
    auto tabla = guardar();
    if (!tabla) return fallar(diario.error());
    return {};
  }
  if (++lineas_ > kLineasMinimas && lineas_ > tabla_.size()) (void)guardar();  // the journal holds the change
  return {};
}

Hecho Subidos::guardar() {
  if (archivo_.empty()) return {};
  (void)crear_carpetas(archivo_.parent_path());
  if (auto h = guardar_tabla_json(archivo_, tabla_, json_de); !h) return h;  // the journal keeps the changes meanwhile
  // The table holds every change now. Killed between the two steps, the
  // journal is replayed over a table that already has it: the same result.
  if (!borrar_archivo(diario_)) return {};  // replayed over the table: harmless
  lineas_ = 0;
  return {};
}

}  // namespace tovix
