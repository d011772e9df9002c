#pragma once
// Locks that can be marked broken: a holder that leaves its scope by an
// exception marks the lock broken, and later holders can see it. Users
// decide what a broken lock means for them (a writer leaves the value
// unchanged, a reader of the client slot treats it as a failure...).
#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>

namespace tovix {

namespace detalle_candado {
// Marks `roto` when the scope that built it is left by a new exception.
class Vigia {
 public:
  explicit Vigia(std::atomic<bool>& roto) : roto_(&roto), excepciones_(std::uncaught_exceptions()) {}
  Vigia(Vigia&& o) noexcept : roto_(o.roto_), excepciones_(o.excepciones_) { o.roto_ = nullptr; }
  Vigia& operator=(Vigia&&) = delete;
  ~Vigia() {
    if (roto_ && std::uncaught_exceptions() > excepciones_) roto_->store(true);
  }

 private:
  std::atomic<bool>* roto_;
  int excepciones_;
};
}  // namespace detalle_candado

// Reader-writer lock around a value.
template <class T>
class CandadoRW {
 public:
  class Lectura {
   public:
    const T& operator*() const { return *valor_; }
    const T* operator->() const { return valor_; }
    bool roto() const { return roto_; }

   private:
    friend class CandadoRW;
    Lectura(CandadoRW& c) : cerrojo_(c.m_), vigia_(c.roto_), valor_(&c.valor_), roto_(c.roto_.load()) {}
    std::shared_lock<std::shared_mutex> cerrojo_;
    detalle_candado::Vigia vigia_;
    const T* valor_;
    bool roto_;
  };

  class Escritura {
   public:
    T& operator*() const { return *valor_; }
    T* operator->() const { return valor_; }
    bool roto() const { return roto_; }

   private:
    friend class CandadoRW;
    Escritura(CandadoRW& c) : cerrojo_(c.m_), vigia_(c.roto_), valor_(&c.valor_), roto_(c.roto_.load()) {}
    std::unique_lock<std::shared_mutex> cerrojo_;
    detalle_candado::Vigia vigia_;
    T* valor_;
    bool roto_;
  };

  CandadoRW() = default;
  explicit CandadoRW(T v) : valor_(std::move(v)) {}

  Lectura leer() { return Lectura(*this); }
  Escritura escribir() { return Escritura(*this); }
  bool roto() const { return roto_.load(); }

  // Replaces the value unless the lock is broken, in which case the value
  // stays as it was. Returns whether it was replaced.
  bool reemplazar(T nuevo) {
    auto e = escribir();
    if (e.roto()) return false;
    *e = std::move(nuevo);
    return true;
  }

 private:
  std::shared_mutex m_;
  std::atomic<bool> roto_{false};
  T valor_{};
};

// Mutual exclusion around a value.
template <class T>
class CandadoDatos {
 public:
  class Guardia {
   public:
    T& operator*() const { return *valor_; }
    T* operator->() const { return valor_; }
    bool roto() const { return roto_; }

   private:
    friend class CandadoDatos;
    Guardia(CandadoDatos& c) : cerrojo_(c.m_), vigia_(c.roto_), valor_(&c.valor_), roto_(c.roto_.load()) {}
    std::unique_lock<std::mutex> cerrojo_;
    detalle_candado::Vigia vigia_;
    T* valor_;
    bool roto_;
  };

  Guardia tomar() { return Guardia(*this); }
  bool roto() const { return roto_.load(); }

 private:
  std::mutex m_;
  std::atomic<bool> roto_{false};
  T valor_{};
};

// A plain mutual-exclusion lock with no data of its own.
struct Nada {};
using Candado = CandadoDatos<Nada>;

}  // namespace tovix
