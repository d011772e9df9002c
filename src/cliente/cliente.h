#pragma once
// The service API client. Immutable once built and shared by threads
// without a lock: every field is fixed at construction and the only shared
// moving part, the transport's connection pool, is safe to use at once.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cliente/api.h"
#include "cliente/conectividad.h"
#include "cliente/transporte.h"

namespace tovix {

// Largest API answer body read; a longer one counts as unreadable (null).
inline constexpr std::size_t TOPE_RESPUESTA_API = 10 * 1024 * 1024;

// An identifier as one path segment: every byte outside A-Z a-z 0-9 - . _ ~
// percent-encoded, and "." and ".." encoded whole so they never name a
// folder of their own.
std::string segmento_de_ruta(std::string_view id);

// Removes the query ("?..." up to the next white space) of every address
// in a text, for failure details.
std::string sin_consultas(std::string_view texto);

class Cliente final : public ApiEntrar, public ApiMotor, public ApiCambios {
 public:
  // The platform's transport and connectivity check with the standard limits.
  static Cliente nuevo(std::string_view base, std::optional<std::string> token);

  // Every trailing "/" of `base` is removed.
  Cliente(std::string_view base, std::optional<std::string> token, std::shared_ptr<const Transporte> transporte,
          std::shared_ptr<const Conectividad> conectividad);

  const std::string& base() const { return base_; }
  bool tiene_token() const { return token_.has_value(); }

  // Ends every exchange of this client in progress (within a fraction of a
  // second; see Cancelacion) and fails every later one at once. For the end
  // of a session: the client is dropped afterwards.
  void cancelar_transferencias() const { cancelacion_->cancelar(); }

  // ApiEntrar
  Resultado<RespuestaEntrar> entrar(const std::string& correo, const std::string& clave) const override;
  Resultado<Cuenta> confirmar_codigo(const std::string& desafio, const std::string& codigo) const override;

  Resultado<Cuenta> yo() const;

  // ApiMotor
  Resultado<VistaCarpeta> ver_carpeta(const std::string& id) const override;
  // Several listings in flight over the transport's pool: the service's
  // answers, not this side, bound a tree's reading.
  std::size_t listados_a_la_vez() const override { return LISTADOS_A_LA_VEZ; }
  static constexpr std::size_t LISTADOS_A_LA_VEZ = 4;
  Resultado<PedidoSubida> crear_subida(const std::string& carpeta_id, const std::string& nombre,
                                       std::uint64_t tamano_bytes, const std::string& tipo) const override;
  Hecho subir_entero(const std::string& url, const std::string& tipo, std::string_view datos) const override;
  Resultado<std::string> subir_parte(const std::string& subida_id, std::uint32_t n, std::string_view datos,
                                     bool directo) const override;
  Hecho confirmar_subida(const std::string& subida_id, const std::vector<ParteHecha>& partes) const override;
  Resultado<Enlace> pedir_descarga(const std::string& archivo_id) const override;
  Resultado<std::string> bajar(const std::string& url) const override;
  Hecho bajar_a(const std::string& url, const Sumidero& sumidero) const override;
  Hecho bajar_a_cancelable(const std::string& url, const Sumidero& sumidero,
                           const Cancelacion& cancelacion) const override;

  // ApiCambios
  Hecho renombrar(bool carpeta, const std::string& id, const std::string& nombre) const override;
  Hecho mandar_a_papelera(bool carpeta, const std::string& id) const override;
  Hecho mover(bool carpeta, const std::string& id, const std::string& destino_id) const override;

 private:
  // The request frame: one API exchange, its answer read up to
  // TOPE_RESPUESTA_API and judged by its status. Success gives the answer's
  // JSON value (null when empty, too long, not JSON or unreadable).
  Resultado<nlohmann::json> intercambio_api(const std::string& metodo, const std::string& ruta,
                                            const nlohmann::json* cuerpo) const;
  // The same exchange with the answer not yet judged.
  Resultado<RespuestaEntera> intercambio_api_crudo(const std::string& metodo, const std::string& ruta,
                                                   const nlohmann::json* cuerpo) const;
  template <class T>
  Resultado<T> pedir(const std::string& metodo, const std::string& ruta, const nlohmann::json* cuerpo) const;
  Hecho enviar(const std::string& metodo, const std::string& ruta, const nlohmann::json* cuerpo) const;

  // A PUT of `datos` to a storage address; statuses of 300 and more give
  // Api "noLlego". Returns the answer's headers.
  Resultado<Cabeceras> poner_en_almacen(const std::string& url, const std::string* tipo, std::string_view datos) const;

  // A storage GET; `reservar`, when given, is sized from the answer's length.
  Hecho descargar(const std::string& url, const Sumidero& sumidero, std::string* reservar,
                  const Cancelacion* cancelacion) const;

  Falla sin_respuesta(const FallaTransporte& f) const;
  Resultado<RespuestaEntera> intercambio_entero(const Pedido& pedido) const;

  std::string base_;
  std::optional<std::string> token_;
  std::shared_ptr<const Transporte> transporte_;
  std::shared_ptr<const Conectividad> conectividad_;
  // Shared by copies of the client: cancelling one cancels them all.
  std::shared_ptr<Cancelacion> cancelacion_ = std::make_shared<Cancelacion>();
};

}  // namespace tovix
