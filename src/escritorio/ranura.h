#pragma once
// A window's record in a slot of its thread. A message handler takes the
// record for the length of its own work; a message that the system
// dispatches meanwhile (sent by one of the handler's own calls) finds it
// in use and is skipped instead of changing the record under the handler.
#include <optional>

namespace tovix {

template <class T>
class Ranura {
 public:
  class Toma {
   public:
    explicit Toma(Ranura& r) : r_(&r) {
      if (r.valor_ && !r.en_uso_) {
        r.en_uso_ = true;
        t_ = &*r.valor_;
      }
    }
    ~Toma() { soltar(); }
    Toma(const Toma&) = delete;
    Toma& operator=(const Toma&) = delete;

    // Gives the record back before the handler's end (before a call that
    // may dispatch messages which should see it).
    void soltar() {
      if (t_) r_->en_uso_ = false;
      t_ = nullptr;
    }
    explicit operator bool() const { return t_ != nullptr; }
    T* operator->() const { return t_; }
    T& operator*() const { return *t_; }

   private:
    Ranura* r_;
    T* t_ = nullptr;
  };

  Toma tomar() { return Toma(*this); }
  // The record itself, in use or not (for reads that cannot disturb a handler).
  std::optional<T>& valor() { return valor_; }
  bool en_uso() const { return en_uso_; }

 private:
  std::optional<T> valor_;
  bool en_uso_ = false;
};

}  // namespace tovix
