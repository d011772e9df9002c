#include "motor/subidos.h"

#include <nlohmann/json.hpp>

#include "comun/archivos.h"
#include "comun/unicode.h"
#include "motor/tabla_json.h"

namespace tovix {

Subidos::Subidos(std::filesystem::path archivo) : archivo_(std::move(archivo)) {
  tabla_ = leer_tabla_json<Entrada>(archivo_, [](const nlohmann::json& v) -> std::optional<Entrada> {
    auto tam = v.find("tamano");
    auto mod = v.find("modificado");
    auto sin = v.find("sin_respuesta");
    if (tam == v.end() || !tam->is_number_unsigned() || mod == v.end() || !mod->is_number_integer())
      return std::nullopt;
    const bool confirmada = sin == v.end() || !sin->is_boolean() || !sin->get<bool>();
    return Entrada{Huella{tam->get<std::uint64_t>(), mod->get<std::int64_t>()}, confirmada};
  });
}

void Subidos::poner(const std::string& ruta, const Huella& h) {
  std::lock_guard l(m_);
  tabla_[minusculas(ruta)] = Entrada{h, true};
  guardar();
}

void Subidos::por_confirmar(const std::string& ruta, const Huella& h) {
  std::lock_guard l(m_);
  tabla_[minusculas(ruta)] = Entrada{h, false};
  guardar();
}

std::optional<Huella> Subidos::ver(const std::string& ruta) const {
  std::lock_guard l(m_);
  auto it = tabla_.find(minusculas(ruta));
  if (it == tabla_.end() || !it->second.confirmada) return std::nullopt;
  return it->second.huella;
}

std::vector<std::pair<std::string, Huella>> Subidos::sin_respuesta() const {
  std::lock_guard l(m_);
  std::vector<std::pair<std::string, Huella>> out;
  for (const auto& [k, e] : tabla_)
    if (!e.confirmada) out.emplace_back(k, e.huella);
  return out;
}

void Subidos::quitar(const std::string& ruta) {
  std::lock_guard l(m_);
  if (tabla_.erase(minusculas(ruta)) > 0) guardar();
}

void Subidos::guardar() {
  if (archivo_.empty()) return;
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [k, e] : tabla_) {
    doc[k] = {{"tamano", e.huella.tamano}, {"modificado", e.huella.modificado}};
    if (!e.confirmada) doc[k]["sin_respuesta"] = true;
  }
  (void)crear_carpetas(archivo_.parent_path());
  (void)guardar_tabla_json(archivo_, doc);
}

}  // namespace tovix
