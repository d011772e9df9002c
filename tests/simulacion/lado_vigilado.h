#pragma once
// The pass's local side with a watcher around it: it counts the changes
// that worked (a pass that changes nothing has settled), and after a power
// cut every call fails, as nothing runs any more.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "motor/lado_archivos.h"
#include "motor/lado_local.h"

namespace tovix::simulacion {

struct Vigia {
  std::atomic<std::uint64_t> cambios{0};
  std::mutex m;
  std::vector<std::string> hechos;  // "crear a/b", ... since the last tomar()
  void anotar(std::string s) {
    std::lock_guard l(m);
    hechos.push_back(std::move(s));
  }
  // Run once, before the n-th step of a pass (or at the walk for new
  // files, if it comes first): what the user does in Explorer while a pass
  // runs.
  std::function<void()> durante;
  std::uint64_t antes_de = 0;
  void quizas_durante() {
    if (durante && antes_de-- == 0) std::exchange(durante, {})();
  }
  std::vector<std::string> tomar() {
    std::lock_guard l(m);
    return std::exchange(hechos, {});
  }
};

class LadoVigilado final : public LadoLocal {
 public:
  LadoVigilado(std::unique_ptr<LadoLocal> real, Vigia& vigia, std::function<bool()> vivo)
      : real_(std::move(real)), vigia_(vigia), vivo_(std::move(vivo)) {}

  Hecho crear_carpeta_local(const std::string& ruta, const Nodo& nodo) override {
    return cambio("crear carpeta " + ruta, [&] { return real_->crear_carpeta_local(ruta, nodo); });
  }
  Hecho crear_archivo_local(const std::string& ruta, const Nodo& nodo) override {
    return cambio("crear " + ruta, [&] { return real_->crear_archivo_local(ruta, nodo); });
  }
  Hecho reponer_archivo_local(const std::string& ruta, const Nodo& nodo) override {
    return cambio("reponer " + ruta, [&] { return real_->reponer_archivo_local(ruta, nodo); });
  }
  Hecho borrar_local(const std::string& ruta) override {
    return cambio("borrar " + ruta, [&] { return real_->borrar_local(ruta); });
  }
  Resultado<std::vector<ArchivoNuevo>> listar_nuevos() const override {
    if (!vivo_()) return fallar(apagado());
    vigia_.quizas_durante();
    return real_->listar_nuevos();
  }
  Resultado<Recorrido> recorrer() const override {
    if (!vivo_()) return fallar(apagado());
    vigia_.quizas_durante();
    return real_->recorrer();
  }
  Resultado<std::string> leer_entero(const std::string& ruta) const override {
    if (!vivo_()) return fallar(apagado());
    return real_->leer_entero(ruta);
  }
  Resultado<std::string> leer_trozo(const std::string& ruta, std::uint64_t desde, std::uint64_t largo) const override {
    if (!vivo_()) return fallar(apagado());
    return real_->leer_trozo(ruta, desde, largo);
  }
  std::filesystem::path carpeta_pendientes() const override { return real_->carpeta_pendientes(); }
  Resultado<Huella> huella(const std::string& ruta) const override {
    if (!vivo_()) return fallar(apagado());
    return real_->huella(ruta);
  }
  Hecho subida_confirmada(const std::string& ruta, const Huella& antes, const EnServicio& en_servicio) const override {
    if (vivo_()) return real_->subida_confirmada(ruta, antes, en_servicio);
    return {};
  }
  Hecho subida_por_confirmar(const std::string& ruta, const Huella& antes) const override {
    if (vivo_()) return real_->subida_por_confirmar(ruta, antes);
    return {};
  }
  std::vector<SubidaPropia> subidas_propias() const override { return real_->subidas_propias(); }
  void olvidar_subida(const std::string& ruta) const override {
    if (vivo_()) real_->olvidar_subida(ruta);
  }
  std::vector<CopiaConflicto> tomar_copias() override { return real_->tomar_copias(); }

 private:
  static Falla apagado() { return Falla::disco("el proceso se apagó"); }
  template <class F>
  Hecho cambio(std::string que, F&& f) {
    if (!vivo_()) return fallar(apagado());
    Hecho h = f();
    if (h) {
      vigia_.cambios.fetch_add(1);
      vigia_.anotar(std::move(que));
    }
    return h;
  }

  std::unique_ptr<LadoLocal> real_;
  Vigia& vigia_;
  std::function<bool()> vivo_;
};

}  // namespace tovix::simulacion
