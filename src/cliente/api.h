#pragma once
// The views of the service client that its consumers hold.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cliente/tipos.h"
#include "cliente/transporte.h"
#include "comun/compartido.h"
#include "comun/falla.h"

namespace tovix {

// A sink's answer to a piece: go on (also what a successful Hecho says), a
// failure that stops the download and becomes its result, or enough: the
// sink has all it wants, and the download ends there as a success.
class RespuestaSumidero {
 public:
  RespuestaSumidero() = default;
  RespuestaSumidero(Hecho hecho) {  // NOLINT(google-explicit-constructor): sinks written as Hecho
    if (!hecho) falla_ = std::move(hecho.error());
  }
  static RespuestaSumidero basta() {
    RespuestaSumidero r;
    r.basta_ = true;
    return r;
  }
  bool es_basta() const { return basta_; }
  const std::optional<Falla>& falla() const { return falla_; }

 private:
  bool basta_ = false;
  std::optional<Falla> falla_;
};

// Receives a download as it arrives, piece by piece.
using Sumidero = std::function<RespuestaSumidero(std::string_view trozo)>;

// A service address the program will not use: plain http off this
// machine, a scheme other than https, or a server whose certificate does
// not chain to the carried roots. A setting to fix, not an outage: waiting
// does not mend it.
enum class Rechazo : std::uint8_t { Ninguno, SinCifrar, Certificado };
inline Rechazo rechazo_de_direccion(const Falla& f) {
  if (f.tipo != TipoFalla::NoResponde) return Rechazo::Ninguno;
  if (f.detalle.starts_with(DETALLE_SIN_CIFRAR) || f.detalle.starts_with(DETALLE_ESQUEMA)) return Rechazo::SinCifrar;
  if (f.detalle.starts_with(DETALLE_CERTIFICADO)) return Rechazo::Certificado;
  return Rechazo::Ninguno;
}
// The refused address as the failure names it: its scheme, host and port.
inline std::string direccion_rechazada(const Falla& f) {
  // The last address in the text (the first words may name a scheme).
  const std::string_view d = f.detalle;
  const auto esquema = d.rfind("://");
  if (esquema == std::string_view::npos) return {};
  auto inicio = d.find_last_of(" (", esquema);
  inicio = inicio == std::string_view::npos ? 0 : inicio + 1;
  const auto fin = d.find_first_of("/?#) ", esquema + 3);
  return std::string(d.substr(inicio, fin == std::string_view::npos ? std::string_view::npos : fin - inicio));
}

// What the tray shows of a refused address; nothing for any other failure.
inline std::optional<DireccionRechazada> rechazo_para_la_bandeja(const Falla& f) {
  const Rechazo r = rechazo_de_direccion(f);
  if (r == Rechazo::Ninguno) return std::nullopt;
  return DireccionRechazada{direccion_rechazada(f), r == Rechazo::Certificado};
}
// The log line for it: which address, and why (the failure's text).
inline std::string linea_de_direccion_rechazada(const Falla& f) {
  return "no se puede usar la dirección " + direccion_rechazada(f) + ", revisa la dirección configurada: " + f.texto();
}

// The sign-in window's view.
class ApiEntrar {
 public:
  virtual ~ApiEntrar() = default;
  virtual Resultado<RespuestaEntrar> entrar(const std::string& correo, const std::string& clave) const = 0;
  virtual Resultado<Cuenta> confirmar_codigo(const std::string& desafio, const std::string& codigo) const = 0;
};

// Hydration's view: where a file can be downloaded, and its download.
class ApiDescargas {
 public:
  virtual ~ApiDescargas() = default;
  virtual Resultado<Enlace> pedir_descarga(const std::string& archivo_id) const = 0;
  // The body handed to `sumidero` as it arrives.
  virtual Hecho bajar_a(const std::string& url, const Sumidero& sumidero) const = 0;
};

// The sync engine's view.
class ApiMotor : public ApiDescargas {
 public:
  virtual Resultado<VistaCarpeta> ver_carpeta(const std::string& id) const = 0;
  // How many ver_carpeta calls the tree's reading may have in flight at
  // once, from threads of its own. 1 (the default): one after another on
  // the caller's thread, in the order the tree is read.
  virtual std::size_t listados_a_la_vez() const { return 1; }
  virtual Resultado<PedidoSubida> crear_subida(const std::string& carpeta_id, const std::string& nombre,
                                               std::uint64_t tamano_bytes, const std::string& tipo) const = 0;
  virtual Hecho subir_entero(const std::string& url, const std::string& tipo, std::string_view datos) const = 0;
  virtual Resultado<std::string> subir_parte(const std::string& subida_id, std::uint32_t n, std::string_view datos,
                                             bool directo) const = 0;
  virtual Hecho confirmar_subida(const std::string& subida_id, const std::vector<ParteHecha>& partes) const = 0;
  // The whole body in one buffer.
  virtual Resultado<std::string> bajar(const std::string& url) const = 0;
  // The same, ended early by `cancelacion` (set from another thread) with a
  // failure that es_cancelacion recognises. Fakes without transfers of their
  // own may keep this default, which cannot be cancelled.
  virtual Hecho bajar_a_cancelable(const std::string& url, const Sumidero& sumidero,
                                   const Cancelacion& cancelacion) const {
    (void)cancelacion;
    return bajar_a(url, sumidero);
  }
};

// The Explorer change handling's view.
class ApiCambios {
 public:
  virtual ~ApiCambios() = default;
  virtual Hecho renombrar(bool carpeta, const std::string& id, const std::string& nombre) const = 0;
  virtual Hecho mandar_a_papelera(bool carpeta, const std::string& id) const = 0;
  virtual Hecho mover(bool carpeta, const std::string& id, const std::string& destino_id) const = 0;
};

}  // namespace tovix
