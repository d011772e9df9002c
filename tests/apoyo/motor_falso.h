#pragma once
// An in-memory ApiMotor for the engine's tests: a folder tree, scripted
// answers for the upload calls, a log of every call with its thread, and
// a count of transfers in flight.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cliente/api.h"
#include "motor/reloj.h"

namespace tovix::prueba {

class MotorFalso final : public ApiMotor {
 public:
  struct Llamada {
    std::string que;                 // "ver", "crear", "entero", "parte", "confirmar"
    std::string a;                   // folder id / file name / url / upload id
    std::uint64_t n = 0;             // size announced / part number / bytes sent
    std::string datos;               // bytes sent (whole files and parts)
    std::vector<ParteHecha> partes;  // confirmar
    std::thread::id hilo;
    bool directo = false;  // parte
  };

  // The tree.
  std::map<std::string, VistaCarpeta> carpetas;
  std::map<std::string, Falla> fallas_ver;
  // Listings the tree's reading may have in flight at once, and what each
  // listing does first (on the thread that asks for it).
  std::size_t a_la_vez = 1;
  std::function<void(const std::string& id)> al_ver;

  // Scripts; when empty: creation answers with an address, whole-file and
  // part uploads succeed (etag "e<n>"), confirmation succeeds.
  std::function<Resultado<PedidoSubida>(const std::string& carpeta, const std::string& nombre, std::uint64_t tamano,
                                        const std::string& tipo)>
      al_crear;
  std::function<Hecho(const std::string& url, std::string_view datos)> al_subir_entero;
  std::function<Resultado<std::string>(const std::string& id, std::uint32_t n, std::string_view datos)> al_subir_parte;
  std::function<Hecho(const std::string& id, const std::vector<ParteHecha>& partes)> al_confirmar;

  Resultado<VistaCarpeta> ver_carpeta(const std::string& id) const override;
  std::size_t listados_a_la_vez() const override { return a_la_vez; }
  Resultado<PedidoSubida> crear_subida(const std::string& carpeta_id, const std::string& nombre,
                                       std::uint64_t tamano_bytes, const std::string& tipo) const override;
  Hecho subir_entero(const std::string& url, const std::string& tipo, std::string_view datos) const override;
  Resultado<std::string> subir_parte(const std::string& subida_id, std::uint32_t n, std::string_view datos,
                                     bool directo) const override;
  Hecho confirmar_subida(const std::string& subida_id, const std::vector<ParteHecha>& partes) const override;
  Resultado<Enlace> pedir_descarga(const std::string&) const override;
  Resultado<std::string> bajar(const std::string&) const override;
  Hecho bajar_a(const std::string&, const Sumidero&) const override;

  std::vector<Llamada> llamadas() const;
  std::vector<Llamada> llamadas(const std::string& que) const;
  // Most creations, whole-file and part uploads in flight at once.
  std::size_t max_en_vuelo() const { return max_en_vuelo_.load(); }
  std::size_t en_vuelo() const { return en_vuelo_.load(); }

  // Adds a folder listing: `carpeta` holds the given child folders (id,
  // name) and files.
  void poner(const std::string& carpeta, std::vector<CarpetaHija> hijas, std::vector<ArchivoRemoto> archivos = {});

 private:
  class EnVuelo;
  void anotar(Llamada l) const;
  mutable std::mutex m_;
  mutable std::vector<Llamada> llamadas_;
  mutable std::atomic<std::size_t> en_vuelo_{0}, max_en_vuelo_{0};
};

// Holds each caller until `k` callers are inside at once, then lets all of
// them (and every later one) through. Waits at most `limite` so that a
// broken engine fails the test instead of hanging it.
class Reunion {
 public:
  explicit Reunion(std::size_t k, std::chrono::milliseconds limite = std::chrono::seconds(20))
      : k_(k), limite_(limite) {}
  // False when the limit ran out before k callers met.
  bool llegar();
  bool reunidos() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::size_t k_, dentro_ = 0;
  bool abierta_ = false;
  std::chrono::milliseconds limite_;
};

// A clock that never sleeps: it records each requested sleep and moves its
// own time forward by it.
class RelojFalso {
 public:
  explicit RelojFalso(std::int64_t segundos_unix = 1'750'000'000) : ahora_(segundos_unix) {}
  Reloj reloj();
  std::vector<std::int64_t> dormidos() const;  // milliseconds, in order
  void avanzar(std::int64_t segundos) { ahora_ += segundos; }
  void poner(std::int64_t segundos_unix) { ahora_ = segundos_unix; }

 private:
  mutable std::mutex m_;
  std::vector<std::int64_t> dormidos_;
  std::atomic<std::int64_t> ahora_;
};

}  // namespace tovix::prueba
