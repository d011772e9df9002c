#pragma once
// Records the service sends and the client reads (JSON wire types).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tovix {

struct Usuario {
  std::string id, nombre, correo;
  friend bool operator==(const Usuario&, const Usuario&) = default;
};

struct Organizacion {
  std::string id, nombre, rol, carpetaRaizId;
  friend bool operator==(const Organizacion&, const Organizacion&) = default;
};

struct Cuenta {
  Usuario usuario;
  std::vector<Organizacion> organizaciones;
  std::optional<std::string> token;
  friend bool operator==(const Cuenta&, const Cuenta&) = default;
};

// The service asks for a two-step code.
struct Codigo {
  bool mfa = false;
  std::string desafio;
  friend bool operator==(const Codigo&, const Codigo&) = default;
};

using RespuestaEntrar = std::variant<Codigo, Cuenta>;

struct CarpetaHija {
  std::string id, nombre;
  friend bool operator==(const CarpetaHija&, const CarpetaHija&) = default;
};

struct ArchivoRemoto {
  std::string id, nombre;
  std::uint64_t tamanoBytes = 0;
  std::string tipo, actualizadoEn;
  friend bool operator==(const ArchivoRemoto&, const ArchivoRemoto&) = default;
};

struct VistaCarpeta {
  std::string id, rol;
  std::vector<CarpetaHija> carpetas;
  std::vector<ArchivoRemoto> archivos;
  friend bool operator==(const VistaCarpeta&, const VistaCarpeta&) = default;
};

struct Partes {
  std::uint64_t tamanoParte = 0;
  std::uint32_t total = 0;
  bool directo = false;
  friend bool operator==(const Partes&, const Partes&) = default;
};

struct PedidoSubida {
  std::string versionId;
  std::optional<std::string> url;
  std::optional<Partes> partes;
  friend bool operator==(const PedidoSubida&, const PedidoSubida&) = default;
};

struct Enlace {
  std::string url;
  friend bool operator==(const Enlace&, const Enlace&) = default;
};

// One part sent to the service.
struct ParteHecha {
  std::uint32_t n = 0;
  std::string etag;
  friend bool operator==(const ParteHecha&, const ParteHecha&) = default;
};

}  // namespace tovix
