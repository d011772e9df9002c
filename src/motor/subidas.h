#pragma once
// Upload of new local files: several at a time, whole or in parts, with
// retries of transient failures and the service's refusal stopping the
// remaining starts of the pass.
//
// The life of an upload, across this file, subidos.h and pendiente.h over
// two passes: README.md, "The life of an upload".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cliente/api.h"
#include "comun/falla.h"
#include "motor/lado_local.h"
#include "motor/motivo.h"
#include "motor/reloj.h"

namespace tovix {

// One candidate, from a Subir step.
struct Subida {
  std::string ruta;     // relative path of the local file
  std::string carpeta;  // id of the service folder that receives it
  std::uint64_t tamano = 0;
  friend bool operator==(const Subida&, const Subida&) = default;
};

// The limit on transfers in flight, shared by every upload and every part
// of one pass.
class Cupo {
 public:
  explicit Cupo(std::size_t limite = 6) : limite_(limite) {}
  void tomar();
  void devolver();
  // After a timeout: at most 2 for the rest of the pass. Slots already
  // taken are not given back early.
  void bajar();
  std::size_t limite() const;

  // A slot held for a scope.
  class Plaza {
   public:
    explicit Plaza(Cupo& c) : c_(&c) { c.tomar(); }
    ~Plaza() { soltar(); }
    Plaza(const Plaza&) = delete;
    Plaza& operator=(const Plaza&) = delete;
    void soltar() {
      if (c_) c_->devolver(con_bufer_ ? &bufer_ : nullptr);
      c_ = nullptr;
      con_bufer_ = false;
    }
    // A buffer for the bytes this slot sends (a part), taken on first use
    // from those earlier slots gave back. The memory of one part is thus
    // reused by the next instead of being asked for again each time (which
    // leaves the allocator's arenas holding more than the parts in flight),
    // and there are never more buffers than slots in use at once; all are
    // dropped once no slot is held.
    std::string& bufer();

   private:
    Cupo* c_;
    std::string bufer_;
    bool con_bufer_ = false;
  };

 private:
  void devolver(std::string* bufer);

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::size_t en_curso_ = 0;
  std::size_t limite_;
  std::vector<std::string> bufers_;  // given back, for the next slots
};

// The media type sent with a file, from the text after the last "." of
// its relative path.
std::string tipo_de_contenido(std::string_view ruta);

inline constexpr int kIntentos = 6;

// Up to 6 attempts, sleeping 1, 2, 4, 8 and 16 s between them, while the
// failure may be retried. `intento` returns a Resultado or a Hecho.
template <class F>
auto reintentar(F&& intento, const Reloj& reloj) -> decltype(intento()) {
  for (int k = 1;; ++k) {
    auto r = intento();
    if (r || k >= kIntentos || !reintentable(r.error())) return r;
    reloj.dormir(std::chrono::milliseconds(std::min<std::int64_t>(std::int64_t{1000} << (k - 1), 30000)));
  }
}

struct FallaPaso {
  std::string ruta;
  std::string texto;
  bool lleno = false;  // this computer's disk is full
  friend bool operator==(const FallaPaso&, const FallaPaso&) = default;
};

// What the uploads of one pass add to its summary.
struct ResultadoSubidas {
  std::size_t hechos = 0;
  std::size_t en_espera = 0;
  std::vector<FallaPaso> fallas;
  std::optional<MotivoRechazo> motivo;
  bool subidas_intentadas = false;
  std::vector<std::string> subidos;             // paths uploaded, in candidate order
  std::vector<std::string> nombres_rechazados;  // paths whose name the service refused (in `fallas` too)
  // An upload was answered 401: no further file started, and the pass
  // ends the session once its steps are saved.
  bool sesion_terminada = false;
  // Uploads cut by the session's end (their transfer cancelled): not
  // failures; each starts again, or resumes, in a later session.
  std::vector<std::string> canceladas;
};

// The service refused the file's name (400 "nombre").
bool nombre_rechazado(const Falla& f);

// Uploads the candidates (in plan order): candidate 0 alone on this thread,
// then up to 6 workers for the rest unless the service refused. Once
// `parar` is set (the session is ending) no further file starts; those
// under way go on to their end.
ResultadoSubidas subir_lista(const std::vector<Subida>& lista, const ApiMotor& cliente, const LadoLocal& lado,
                             const Reloj& reloj = reloj_real(), const std::atomic<bool>* parar = nullptr);

// Settles the proofs of this program's uploads against the service's tree
// `remotos`, before a pass acts. A proof whose service item is the one at
// its path (same id and version) stands. One whose confirmation got no
// answer (the answer was lost, or the program stopped while waiting for it),
// or whose service item is not known or is another version there, is
// compared byte for byte with the service's file of the file's size at that
// path: the same bytes, with the local file unchanged since, prove the file
// that item (a creation adopts it instead of keeping it as a conflict copy
// and uploading it again); otherwise the proof is dropped. A comparison that
// cannot be made now holds back that file alone: it is returned, with what
// failed, and the pass takes no step at its path. An ended session or a
// cancellation fails the pass.
Resultado<std::vector<FallaPaso>> asentar_subidas(const std::vector<Nodo>& remotos, const ApiMotor& cliente,
                                                  const LadoLocal& lado);

// The service's listings of the folders uploads went into, asked once a
// confirmation is in: a listing that began after a confirmation shows the
// item it made. Uploads of one pass into one folder share listings (one
// that began after theirs), rather than asking one each.
class VistasTrasConfirmar {
 public:
  explicit VistasTrasConfirmar(const ApiMotor& cliente) : cliente_(cliente) {}
  // The service's item of the upload of `nombre` (`tamano` bytes) into
  // `carpeta` just confirmed; empty when the listing fails or lacks it.
  EnServicio tras_confirmar(const std::string& carpeta, const std::string& nombre, std::uint64_t tamano);

 private:
  struct PorCarpeta {
    std::mutex m;
    std::uint64_t desde = 0;  // confirmations made before the listing began
    std::optional<VistaCarpeta> vista;
  };
  const ApiMotor& cliente_;
  std::atomic<std::uint64_t> confirmaciones_{0};
  std::mutex m_;
  std::map<std::string, std::unique_ptr<PorCarpeta>> carpetas_;
};

// One file, whole or in parts, under the pass's Cupo; `vistas` (none: one
// of its own) finds the service's item once it is confirmed.
Hecho subir_archivo(const Subida& s, const ApiMotor& cliente, const LadoLocal& lado, Cupo& cupo, const Reloj& reloj,
                    VistasTrasConfirmar* vistas = nullptr);

}  // namespace tovix
