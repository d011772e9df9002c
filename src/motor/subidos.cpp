#include "motor/subidos.h"

#include <nlohmann/json.hpp>

#include "comun/archivos.h"
#include "comun/unicode.h"
#include "motor/tabla_json.h"

namespace tovix {

Subidos::Subidos(std::filesystem::path archivo) : archivo_(std::move(archivo)) {
  tabla_ = leer_tabla_json<Huella>(archivo_, [](const nlohmann::json& v) -> std::optional<Huella> {
    auto tam = v.find("tamano");
    auto mod = v.find("modificado");
    if (tam == v.end() || !tam->is_number_unsigned() || mod == v.end() || !mod->is_number_integer())
      return std::nullopt;
    return Huella{tam->get<std::uint64_t>(), mod->get<std::int64_t>()};
  });
}

void Subidos::poner(const std::string& ruta, const Huella& h) {
  std::lock_guard l(m_);
  tabla_[minusculas(ruta)] = h;
  guardar();
}

std::optional<Huella> Subidos::ver(const std::string& ruta) const {
  std::lock_guard l(m_);
  auto it = tabla_.find(minusculas(ruta));
  if (it == tabla_.end()) return std::nullopt;
  return it->second;
}

void Subidos::quitar(const std::string& ruta) {
  std::lock_guard l(m_);
  if (tabla_.erase(minusculas(ruta)) > 0) guardar();
}

void Subidos::guardar() {
  if (archivo_.empty()) return;
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [k, h] : tabla_) doc[k] = {{"tamano", h.tamano}, {"modificado", h.modificado}};
  (void)crear_carpetas(archivo_.parent_path());
  (void)guardar_tabla_json(archivo_, doc);
}

}  // namespace tovix
