#include "apoyo/motor_falso.h"

namespace tovix::prueba {

class MotorFalso::EnVuelo {
 public:
  explicit EnVuelo(const MotorFalso& m) : m_(m) {
    std::size_t ahora = ++m_.en_vuelo_;
    std::size_t max = m_.max_en_vuelo_.load();
    while (ahora > max && !m_.max_en_vuelo_.compare_exchange_weak(max, ahora)) {
    }
  }
  ~EnVuelo() { --m_.en_vuelo_; }

 private:
  const MotorFalso& m_;
};

void MotorFalso::anotar(Llamada l) const {
  l.hilo = std::this_thread::get_id();
  std::lock_guard g(m_);
  llamadas_.push_back(std::move(l));
}

Resultado<VistaCarpeta> MotorFalso::ver_carpeta(const std::string& id) const {
  anotar({"ver", id});
  if (al_ver) al_ver(id);
  if (auto f = fallas_ver.find(id); f != fallas_ver.end()) return fallar(f->second);
  auto it = carpetas.find(id);
  if (it == carpetas.end()) return fallar(Falla::api("noExiste", 404));
  return it->second;
}

Resultado<PedidoSubida> MotorFalso::crear_subida(const std::string& carpeta_id, const std::string& nombre,
                                                 std::uint64_t tamano_bytes, const std::string& tipo) const {
  EnVuelo v(*this);
  anotar({"crear", nombre, tamano_bytes, carpeta_id + "|" + tipo});
  if (al_crear) return al_crear(carpeta_id, nombre, tamano_bytes, tipo);
  return PedidoSubida{"v-" + nombre, "mem://" + nombre, std::nullopt};
}

Hecho MotorFalso::subir_entero(const std::string& url, const std::string& tipo, std::string_view datos) const {
  EnVuelo v(*this);
  anotar({"entero", url, datos.size(), std::string(datos) + "|" + tipo});
  if (al_subir_entero) return al_subir_entero(url, datos);
  return {};
}

Resultado<std::string> MotorFalso::subir_parte(const std::string& subida_id, std::uint32_t n, std::string_view datos,
                                               bool directo) const {
  EnVuelo v(*this);
  anotar({"parte", subida_id, n, std::string(datos), {}, {}, directo});
  if (al_subir_parte) return al_subir_parte(subida_id, n, datos);
  return "e" + std::to_string(n);
}

Hecho MotorFalso::confirmar_subida(const std::string& subida_id, const std::vector<ParteHecha>& partes) const {
  anotar({"confirmar", subida_id, partes.size(), {}, partes, {}});
  if (al_confirmar) return al_confirmar(subida_id, partes);
  return {};
}

Resultado<Enlace> MotorFalso::pedir_descarga(const std::string&) const { return fallar(Falla::api("noExiste", 404)); }
Resultado<std::string> MotorFalso::bajar(const std::string&) const { return fallar(Falla::api("noExiste", 404)); }
Hecho MotorFalso::bajar_a(const std::string&, const Sumidero&) const { return fallar(Falla::api("noExiste", 404)); }

std::vector<MotorFalso::Llamada> MotorFalso::llamadas() const {
  std::lock_guard g(m_);
  return llamadas_;
}

std::vector<MotorFalso::Llamada> MotorFalso::llamadas(const std::string& que) const {
  std::vector<Llamada> out;
  for (auto& l : llamadas())
    if (l.que == que) out.push_back(l);
  return out;
}

void MotorFalso::poner(const std::string& carpeta, std::vector<CarpetaHija> hijas,
                       std::vector<ArchivoRemoto> archivos) {
  carpetas[carpeta] = VistaCarpeta{carpeta, "editor", std::move(hijas), std::move(archivos)};
}

bool Reunion::llegar() {
  std::unique_lock l(m_);
  ++dentro_;
  if (dentro_ >= k_) abierta_ = true;
  cv_.notify_all();
  return cv_.wait_for(l, limite_, [&] { return abierta_; });
}

bool Reunion::reunidos() const {
  std::lock_guard l(m_);
  return abierta_;
}

Reloj RelojFalso::reloj() {
  return Reloj{[this](std::chrono::milliseconds d) {
                 std::lock_guard l(m_);
                 dormidos_.push_back(d.count());
                 ahora_ += d.count() / 1000;
               },
               [this] { return ahora_.load(); }};
}

std::vector<std::int64_t> RelojFalso::dormidos() const {
  std::lock_guard l(m_);
  return dormidos_;
}

}  // namespace tovix::prueba
