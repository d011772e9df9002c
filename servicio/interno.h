#pragma once
// Pieces of the development service shared between its own files.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "servicio/servicio.h"

namespace tovix::dev {

struct Contenido::Tramo {
  enum class Clase : std::uint8_t { Bytes, Patron, Huella };
  Clase clase = Clase::Bytes;
  std::shared_ptr<const std::string> datos;  // Bytes
  std::uint64_t semilla = 0;                 // Patron: the pattern of this seed...
  std::uint64_t desde = 0;                   // ...from this offset
  std::uint64_t tamano = 0;
};

// Builds the content of an upload as its bytes arrive. A body that follows
// the pattern is kept as the pattern (no memory); other bodies are kept as
// bytes up to `limite`, beyond which only the size and fingerprint remain.
class ArmadoContenido {
 public:
  explicit ArmadoContenido(std::uint64_t limite);
  ~ArmadoContenido();
  ArmadoContenido(const ArmadoContenido&) = delete;
  ArmadoContenido& operator=(const ArmadoContenido&) = delete;

  void agregar(const char* datos, std::size_t n);
  Contenido terminar();
  std::uint64_t recibidos() const { return total_; }

  // Content made by joining pieces in order (parts of an upload).
  static Contenido unir(const std::vector<Contenido>& piezas);

 private:
  enum class Modo : std::uint8_t { Inicio, Patron, Bytes, Huella };
  void pasar_a_bytes();
  void pasar_a_huella();
  void agregar_patron(const char* datos, std::size_t n);

  std::uint64_t limite_;
  Modo modo_ = Modo::Inicio;
  std::uint64_t total_ = 0;
  std::string bytes_;          // Inicio (first 8 bytes) and Bytes
  std::uint64_t semilla_ = 0;  // Patron
  std::string pendiente_;      // Patron: bytes of an unfinished block
  struct Resumen;
  std::unique_ptr<Resumen> resumen_;  // Huella
};

std::uint64_t mezclar(std::uint64_t x);
std::uint64_t desmezclar(std::uint64_t z);

// Random bytes as lower-case hex (2 * n characters).
std::string azar_hex(std::size_t n);
std::string hmac_hex(const std::string& clave, const std::string& mensaje);

}  // namespace tovix::dev
