#include "cliente/cliente.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cliente/decodificar.h"

namespace tovix {

using json = nlohmann::json;

namespace {

bool es_no_reservado(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Writes the high half of the byte and then the low one: 0xC3 gives 12 and 3, so "%C3". The
// unsigned type keeps both indexes between 0 and 15.
void por_ciento(std::string& salida, unsigned char c) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  salida += '%';
  salida += HEX[c >> 4];
  salida += HEX[c & 0xF];
}

const char* coleccion(bool carpeta) { return carpeta ? "carpetas" : "archivos"; }

// A storage etag must be visible ASCII or tab. An empty one could never
// identify the part in the confirmation, so it counts as missing.
bool huella_usable(const std::string& etag) {
  if (etag.empty()) return false;
  for (unsigned char c : etag)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

const char* const SIN_HUELLA = "la parte llegó sin huella";

}  // namespace

// Makes an id fit in exactly one path segment: "a/b" becomes "a%2Fb". Text in UTF-8 is escaped
// byte by byte.
std::string segmento_de_ruta(std::string_view id) {
  std::string salida;
  salida.reserve(id.size());
  // Dots are unreserved and would pass unchanged, but a segment of just one or two dots means a
  // step in the path. Those two ids are escaped whole: ".." becomes "%2E%2E".
  const bool solo_puntos = id == "." || id == "..";
  for (unsigned char c : id) {
    if (es_no_reservado(c) && !solo_puntos)
      salida += static_cast<char>(c);
    else
      por_ciento(salida, c);
  }
  return salida;
}

// Removes the queries from a text meant for failure details, because storage addresses carry their
// signature there. A query runs from "?" to the next blank, quote, ")" or ">", and that closing
// character is kept: "(a/b?firma=12) falló" becomes "(a/b?…) falló". A "?" in ordinary prose
// starts a cut too.
std::string sin_consultas(std::string_view texto) {
  std::string salida;
  salida.reserve(texto.size());
  bool en_consulta = false;
  for (char c : texto) {
    if (en_consulta) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == ')' || c == '>') {
        en_consulta = false;
        salida += c;
      }
      continue;
    }
    if (c == '?') {
      en_consulta = true;
      salida += "?…";
      continue;
    }
    salida += c;
  }
  return salida;
}

Cliente Cliente::nuevo(std::string_view base, std::optional<std::string> token) {
  return Cliente(base, std::move(token), transporte_de_plataforma(), conectividad_de_plataforma());
}

Cliente::Cliente(std::string_view base, std::optional<std::string> token, std::shared_ptr<const Transporte> transporte,
                 std::shared_ptr<const Conectividad> conectividad)
    : token_(std::move(token)), transporte_(std::move(transporte)), conectividad_(std::move(conectividad)) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // Kept without a trailing "/", because every path added to it begins with one.
  base_ = std::string(base);
}

Falla Cliente::sin_respuesta(const FallaTransporte& f) const {
  std::string detalle = sin_consultas(f.detalle);
  if (f.cancelado) return Falla::cancelacion(std::move(detalle));
  // Nothing left this machine: asking about the network would mislead.
  if (f.rechazado) return Falla::no_responde(std::move(detalle));
  if (f.tiempo_agotado) return Falla::tiempo_agotado(std::move(detalle));
  return clasificar_sin_respuesta(conectividad_->consultar(), std::move(detalle));
}

Resultado<RespuestaEntera> Cliente::intercambio_entero(const Pedido& pedido) const {
  auto r = intercambiar_entero(*transporte_, pedido, TOPE_RESPUESTA_API);
  if (!r) return fallar(sin_respuesta(r.error()));
  // A body that stops arriving is a time limit, not an unreadable answer.
  if (r->respuesta.falla_cuerpo && r->respuesta.falla_cuerpo->tiempo_agotado)
    return fallar(sin_respuesta(*r->respuesta.falla_cuerpo));
  // Other body failures travel on inside the answer, so the status can still be judged.
  return std::move(*r);
}

namespace {

// Status rules shared by every API answer.
Resultado<json> juzgar(const RespuestaEntera& r) {
  // Nesting deeper than any answer can have counts as unreadable, before
  // the parser builds a value for every bracket.
  json valor = r.cuerpo && !json_mas_hondo_que(*r.cuerpo) ? json::parse(*r.cuerpo, nullptr, false) : json();
  // With exceptions off, the parser marks bad text as discarded. Turned into null, it gives an
  // error status its general code below, and a good status leaves the decision to whoever uses the
  // value.
  if (valor.is_discarded()) valor = nullptr;
  const std::uint16_t estado = r.respuesta.estado;
  if (estado < 400) return valor;
  if (valor.is_object()) {
    auto error = valor.find("error");
    if (error != valor.end() && error->is_string()) return fallar(Falla::api(error->get<std::string>(), estado));
  }
  // With no error text in the body, the code comes from the status alone: 404 gives "desconocido"
  // and 502 gives "servidor".
  return fallar(Falla::api(estado < 500 ? "desconocido" : "servidor", estado));
}

}  // namespace

Resultado<json> Cliente::intercambio_api(const std::string& metodo, const std::string& ruta, const json* cuerpo) const {
  auto r = intercambio_api_crudo(metodo, ruta, cuerpo);
  if (!r) return fallar(std::move(r.error()));
  return juzgar(*r);
}

// Stops before the status is judged, so ver_carpeta can read the text itself. A failure here means
// that no usable exchange took place; a 404 is still a successful result.
Resultado<RespuestaEntera> Cliente::intercambio_api_crudo(const std::string& metodo, const std::string& ruta,
                                                          const json* cuerpo) const {
  Pedido p;
  p.metodo = metodo;
  p.url = base_ + ruta;
  if (token_) p.cabeceras.emplace_back("Authorization", "Bearer " + *token_);
  // Stays empty for GET, which then counts as zero bytes in the sending limit.
  std::string texto;
  if (metodo != "GET") {
    p.cabeceras.emplace_back("Content-Type", "application/json");
    // A call without a body of its own still sends an empty object, to agree with the JSON content
    // type.
    texto = cuerpo ? cuerpo->dump() : "{}";
    p.cuerpo = texto;
  }
  p.limite_envio = limite_envio(transporte_->limites(), texto.size());
  p.cancelacion_general = cancelacion_.get();
  return intercambio_entero(p);
}

template <class T>
Resultado<T> Cliente::pedir(const std::string& metodo, const std::string& ruta, const json* cuerpo) const {
  auto valor = intercambio_api(metodo, ruta, cuerpo);
  if (!valor) return fallar(std::move(valor.error()));
  return decodificar<T>(*valor);
}

// For calls whose answer holds nothing of use: the value is dropped, so a status below 400 is
// success even when the body is empty or unreadable.
Hecho Cliente::enviar(const std::string& metodo, const std::string& ruta, const json* cuerpo) const {
  auto valor = intercambio_api(metodo, ruta, cuerpo);
  if (!valor) return fallar(std::move(valor.error()));
  return {};
}

// --- sign-in and account

Resultado<RespuestaEntrar> Cliente::entrar(const std::string& correo, const std::string& clave) const {
  const json cuerpo = {{"correo", correo}, {"clave", clave}};
  return pedir<RespuestaEntrar>("POST", "/v1/sesiones", &cuerpo);
}

Resultado<Cuenta> Cliente::confirmar_codigo(const std::string& desafio, const std::string& codigo) const {
  const json cuerpo = {{"desafio", desafio}, {"codigo", codigo}};
  return pedir<Cuenta>("POST", "/v1/sesiones/mfa", &cuerpo);
}

Resultado<Cuenta> Cliente::yo() const { return pedir<Cuenta>("GET", "/v1/yo", nullptr); }

// --- folders, files, downloads

Resultado<VistaCarpeta> Cliente::ver_carpeta(const std::string& id) const {
  auto r = intercambio_api_crudo("GET", "/v1/carpetas/" + segmento_de_ruta(id), nullptr);
  if (!r) return fallar(std::move(r.error()));
  // A good listing is read straight from the text; anything else is judged
  // and decoded the usual way, which names what is wrong with it.
  if (r->respuesta.estado < 400 && r->cuerpo)
    if (auto vista = vista_directa(*r->cuerpo)) return std::move(*vista);
  auto valor = juzgar(*r);
  if (!valor) return fallar(std::move(valor.error()));
  return decodificar<VistaCarpeta>(*valor);
}

Hecho Cliente::renombrar(bool carpeta, const std::string& id, const std::string& nombre) const {
  const json cuerpo = {{"nombre", nombre}};
  return enviar("PATCH", std::string("/v1/") + coleccion(carpeta) + "/" + segmento_de_ruta(id), &cuerpo);
}

// An item that is already gone comes back as an API failure with status 404; ejecutar in
// cambios.cpp counts that as done.
Hecho Cliente::mandar_a_papelera(bool carpeta, const std::string& id) const {
  return enviar("POST", std::string("/v1/") + coleccion(carpeta) + "/" + segmento_de_ruta(id) + "/papelera", nullptr);
}

// Changes the folder only. A move that also changes the name needs renombrar afterwards, and the
// first call stands even if the second fails.
Hecho Cliente::mover(bool carpeta, const std::string& id, const std::string& destino_id) const {
  const json cuerpo = {{"destinoId", destino_id}};
  return enviar("POST", std::string("/v1/") + coleccion(carpeta) + "/" + segmento_de_ruta(id) + "/mover", &cuerpo);
}

Resultado<Enlace> Cliente::pedir_descarga(const std::string& archivo_id) const {
  const json cuerpo = {{"archivoId", archivo_id}};
  return pedir<Enlace>("POST", "/v1/descargas", &cuerpo);
}

namespace {

// Room set aside up front for a download held in memory: growing a large
// buffer step by step costs more than the transfer itself. A length beyond
// this is not trusted for a reservation (the buffer still grows as needed).
constexpr std::uint64_t RESERVA_MAXIMA = 1ull << 30;

// Nineteen digits at most cannot overflow: 9999999999999999999 is still below 2^64. A missing or
// odd header is no failure, it only means that no room is reserved.
std::optional<std::uint64_t> largo_declarado(const Cabeceras& cabeceras) {
  const std::string* v = cabeceras.buscar("Content-Length");
  if (v == nullptr || v->empty() || v->size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Storage requests carry no token nor header of ours, so a storage behind
// a CDN that redirects may send them to any host, over https only, this
// many times at most. An API request never follows one.
constexpr int kRedireccionesAlmacen = 5;

// Where a storage answer sends the transfer next, when it may be followed:
// a GET after 301, 302, 303, 307 or 308, a PUT (with its body again) after
// 307 or 308 only, to an https:// address or a path on the same https
// origin. Empty: the answer is final.
std::string siguiente_direccion(const std::string& url, bool es_get, std::uint16_t estado, const Cabeceras& cabeceras) {
  const bool sigue = estado == 307 || estado == 308 || (es_get && (estado == 301 || estado == 302 || estado == 303));
  const std::string* donde = cabeceras.buscar("Location");
  if (!sigue || donde == nullptr || donde->empty()) return {};
  if (donde->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return {};
  if (es_https(*donde)) return *donde;
  if (!donde->starts_with('/') || donde->starts_with("//") || !es_https(url)) return {};
  const auto fin_origen = url.find_first_of("/?#", 8);  // after "https://"
  return url.substr(0, fin_origen) + *donde;
}

class ReceptorBajada final : public Receptor {
 public:
  ReceptorBajada(const Sumidero& sumidero, std::string* reservar) : sumidero_(sumidero), reservar_(reservar) {}
  bool cabecera(std::uint16_t estado, const Cabeceras& cabeceras) override {
    if (estado >= 300) return false;
    if (reservar_ != nullptr)
      if (auto largo = largo_declarado(cabeceras))
        reservar_->reserve(static_cast<std::size_t>(std::min(*largo, RESERVA_MAXIMA)));
    return true;
  }
  bool trozo(std::string_view datos) override {
    auto r = sumidero_(datos);
    if (r.falla()) {
      falla = r.falla();
      return false;
    }
    basta = r.es_basta();
    return !basta;
  }
  std::optional<Falla> falla;
  bool basta = false;  // the sink had all it wanted

 private:
  const Sumidero& sumidero_;
  std::string* reservar_;
};

}  // namespace

Hecho Cliente::bajar_a(const std::string& url, const Sumidero& sumidero) const {
  return descargar(url, sumidero, nullptr, nullptr);
}

Hecho Cliente::bajar_a_cancelable(const std::string& url, const Sumidero& sumidero,
                                  const Cancelacion& cancelacion) const {
  return descargar(url, sumidero, nullptr, &cancelacion);
}

Hecho Cliente::descargar(const std::string& url, const Sumidero& sumidero, std::string* reservar,
                         const Cancelacion* cancelacion) const {
  // The service chose this address: one it must not send us to is its fault.
  if (auto motivo = motivo_direccion_rechazada(url); !motivo.empty())
    return fallar(Falla::ilegible(sin_consultas(motivo)));
  // Storage addresses carry their own signature: no token, no header of ours.
  Pedido p;
  p.metodo = "GET";
  p.url = url;
  p.cancelacion = cancelacion;
  p.cancelacion_general = cancelacion_.get();
  ReceptorBajada receptor(sumidero, reservar);
  auto r = transporte_->intercambiar(p, receptor);
  for (int saltos = 0; r && saltos < kRedireccionesAlmacen; ++saltos) {
    std::string siguiente = siguiente_direccion(p.url, true, r->estado, r->cabeceras);
    if (siguiente.empty()) break;
    p.url = std::move(siguiente);
    r = transporte_->intercambiar(p, receptor);
  }
  if (!r) return fallar(sin_respuesta(r.error()));
  if (r->estado >= 300) return fallar(Falla::api("noExiste", r->estado));
  if (receptor.falla) return fallar(std::move(*receptor.falla));
  if (receptor.basta) return {};
  if (r->falla_cuerpo) return fallar(sin_respuesta(*r->falla_cuerpo));
  return {};
}

// Collects the pieces in one string, which is also handed over for the reservation. On failure
// what had arrived is dropped, so the caller never gets half a file.
Resultado<std::string> Cliente::bajar(const std::string& url) const {
  std::string contenido;
  auto r = descargar(
      url,
      [&contenido](std::string_view trozo) -> Hecho {
        contenido.append(trozo);
        return {};
      },
      &contenido, nullptr);
  if (!r) return fallar(std::move(r.error()));
  return contenido;
}

// --- uploads

Resultado<PedidoSubida> Cliente::crear_subida(const std::string& carpeta_id, const std::string& nombre,
                                              std::uint64_t tamano_bytes, const std::string& tipo) const {
  const json cuerpo = {{"carpetaId", carpeta_id}, {"nombre", nombre}, {"tamanoBytes", tamano_bytes}, {"tipo", tipo}};
  return pedir<PedidoSubida>("POST", "/v1/subidas", &cuerpo);
}

namespace {

// Reads and drops the body of a storage answer below 300 (so the connection
// can be reused) and leaves it unread otherwise.
class ReceptorAlmacen final : public Receptor {
 public:
  bool cabecera(std::uint16_t estado, const Cabeceras&) override { return estado < 300; }
  bool trozo(std::string_view) override { return true; }
};

}  // namespace

Resultado<Cabeceras> Cliente::poner_en_almacen(const std::string& url, const std::string* tipo,
                                               std::string_view datos) const {
  if (auto motivo = motivo_direccion_rechazada(url); !motivo.empty())
    return fallar(Falla::ilegible(sin_consultas(motivo)));
  Pedido p;
  p.metodo = "PUT";
  p.url = url;
  p.cancelacion_general = cancelacion_.get();
  if (tipo) p.cabeceras.emplace_back("Content-Type", *tipo);
  p.cuerpo = datos;
  p.limite_envio = limite_envio(transporte_->limites(), datos.size());
  ReceptorAlmacen receptor;
  auto r = transporte_->intercambiar(p, receptor);
  for (int saltos = 0; r && saltos < kRedireccionesAlmacen; ++saltos) {
    std::string siguiente = siguiente_direccion(p.url, false, r->estado, r->cabeceras);
    if (siguiente.empty()) break;
    p.url = std::move(siguiente);
    r = transporte_->intercambiar(p, receptor);
  }
  if (!r) return fallar(sin_respuesta(r.error()));
  if (r->estado >= 300) return fallar(Falla::api("noLlego", r->estado));
  // The upload was accepted with the head; a body that breaks off after it
  // changes nothing.
  return std::move(r->cabeceras);
}

Hecho Cliente::subir_entero(const std::string& url, const std::string& tipo, std::string_view datos) const {
  auto r = poner_en_almacen(url, &tipo, datos);
  if (!r) return fallar(std::move(r.error()));
  return {};
}

// Sends one part by the route the service chose for the upload, and returns the etag that
// confirmar_subida must give back. The direct route is two exchanges, signing and storing; the
// other is one PUT to the service itself.
Resultado<std::string> Cliente::subir_parte(const std::string& subida_id, std::uint32_t n, std::string_view datos,
                                            bool directo) const {
  const std::string ruta = "/v1/subidas/" + segmento_de_ruta(subida_id) + "/partes/" + std::to_string(n);
  if (directo) {
    const json vacio = json::object();
    // A new address is requested on each call, so trying a part again does not depend on an
    // earlier address still being valid.
    auto enlace = pedir<Enlace>("POST", ruta + "/firmar", &vacio);
    if (!enlace) return fallar(std::move(enlace.error()));
    auto cabeceras = poner_en_almacen(enlace->url, nullptr, datos);
    if (!cabeceras) return fallar(std::move(cabeceras.error()));
    const std::string* etag = cabeceras->buscar("etag");
    if (etag == nullptr || !huella_usable(*etag)) return fallar(Falla::ilegible(SIN_HUELLA));
    // Returned as received, quotes included, because it is compared as text at the confirmation.
    return *etag;
  }

  // Built by hand because intercambio_api_crudo sends JSON, while this body is the raw bytes of
  // the part. The answer is JSON again and goes through juzgar.
  Pedido p;
  p.metodo = "PUT";
  p.url = base_ + ruta;
  if (token_) p.cabeceras.emplace_back("Authorization", "Bearer " + *token_);
  p.cabeceras.emplace_back("Content-Type", "application/octet-stream");
  p.cuerpo = datos;
  p.cancelacion_general = cancelacion_.get();
  p.limite_envio = limite_envio(transporte_->limites(), datos.size());
  auto r = intercambio_entero(p);
  if (!r) return fallar(std::move(r.error()));
  auto valor = juzgar(*r);
  if (!valor) return fallar(std::move(valor.error()));
  if (valor->is_object()) {
    auto etag = valor->find("etag");
    if (etag != valor->end() && etag->is_string() && !etag->get_ref<const std::string&>().empty())
      return etag->get<std::string>();
  }
  return fallar(Falla::ilegible(SIN_HUELLA));
}

// An empty list stands for an upload sent whole: "partes" is left out and the body is an empty
// object. Parts go in the order given, without sorting, so the caller must pass them as 1, 2, 3,
// the order the service's confirmar demands.
Hecho Cliente::confirmar_subida(const std::string& subida_id, const std::vector<ParteHecha>& partes) const {
  json cuerpo = json::object();
  if (!partes.empty()) {
    json lista = json::array();
    for (const auto& p : partes) lista.push_back({{"n", p.n}, {"etag", p.etag}});
    cuerpo["partes"] = std::move(lista);
  }
  return enviar("POST", "/v1/subidas/" + segmento_de_ruta(subida_id) + "/confirmar", &cuerpo);
}

}  // namespace tovix
