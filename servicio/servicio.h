#pragma once
// The development service: a fake Tovix service that runs in-process for the
// integration tests (and standalone through tovix-servicio). It keeps the
// company tree and the accounts in memory, answers every endpoint the client
// uses, hands out signed storage addresses on the same server, records every
// request it receives and injects faults on command.
//
// It only ever listens on 127.0.0.1. Every method is thread-safe.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovix::dev {

// ---------------------------------------------------------------------------
// File content

// The generated pattern: a deterministic function of the seed and the byte
// offset, so that files of hundreds of MiB need no memory. Byte i of the
// pattern with seed s is byte (i % 8) (little-endian) of mezclar(s + i / 8).
std::string patron(std::uint64_t semilla, std::uint64_t desde, std::size_t n);
// SHA-256 of bytes, in lower-case hex.
std::string sha256_hex(std::string_view datos);
// SHA-256 (hex) of the first `tamano` bytes of the pattern with `semilla`.
std::string huella_patron(std::uint64_t tamano, std::uint64_t semilla);

// The content of a file: stored bytes, generated pattern, or a mix of pieces
// (uploads in parts). Cheap to copy (shares its pieces). An upload that is
// larger than Opciones::limite_guardado and does not follow the pattern keeps
// only its size and fingerprint; such content cannot be read back
// (legible() is false and downloads of it answer 500).
class Contenido {
 public:
  Contenido();  // empty
  static Contenido de_bytes(std::string datos);
  static Contenido de_patron(std::uint64_t tamano, std::uint64_t semilla = 1);

  std::uint64_t tamano() const;
  bool legible() const;
  // Copies up to n bytes starting at `desde`; returns how many were copied.
  std::size_t leer(std::uint64_t desde, char* destino, std::size_t n) const;
  // The whole content as bytes (small files only).
  std::string bytes() const;
  // SHA-256 hex of the content (computed by reading it, or kept from upload).
  std::string huella() const;
  // Whether the content equals the pattern of this seed and its own size.
  bool es_patron(std::uint64_t semilla) const;

  struct Tramo;  // one piece (internal)

 private:
  friend class ArmadoContenido;
  std::shared_ptr<const std::vector<Tramo>> tramos_;
  std::uint64_t tamano_ = 0;
  std::string huella_;  // known fingerprint, when the bytes were not kept
};

// ---------------------------------------------------------------------------
// Accounts

// A company. Its root folder is created when the company is added.
struct Empresa {
  std::string id;
  std::string nombre;
  std::string carpeta_raiz_id;
};

// A person who can sign in. `empresas` lists (company id, role) in the order
// the account answer gives them.
struct Persona {
  std::string id;
  std::string nombre;
  std::string correo;
  std::string clave;
  // Non-empty: signing in asks for a two-step code; any of these is accepted.
  std::vector<std::string> codigos_mfa;
  std::vector<std::pair<std::string, std::string>> empresas;
};

// ---------------------------------------------------------------------------
// The tree, as tests read it back

struct Elemento {
  std::string id;
  std::string nombre;
  std::string padre;  // empty for a root folder
  bool es_carpeta = false;
  // Files only:
  std::uint64_t tamano = 0;
  std::string tipo;
  std::string actualizado_en;
  // Folders: the role given by poner_rol to this folder (empty: inherited).
  std::string rol;
};

// ---------------------------------------------------------------------------
// Request log

struct Pedido {
  std::string metodo;
  std::string ruta;                                            // path and query exactly as received (not decoded)
  std::vector<std::pair<std::string, std::string>> cabeceras;  // names and values as received (sorted by name)
  std::uint64_t tamano_cuerpo = 0;
  std::string cuerpo;  // the body, when it is at most 64 KiB
  int estado = 0;      // status answered; 0 when none was (stall, cut)

  // Value of a header (name compared without case), if present.
  std::optional<std::string> cabecera(std::string_view nombre) const;
  // The body parsed as JSON (null when it is not JSON or was not kept).
  nlohmann::json json() const;
};

// ---------------------------------------------------------------------------
// Fault injection

// What the service does with one matching request.
struct Accion {
  enum class Tipo : std::uint8_t {
    Normal,         // handle it normally (after `demora`)
    Responder,      // answer estado + cuerpo instead; the request has no effect
    Atascar,        // read the request, then never send the answer head
    AtascarCuerpo,  // handle it, send the head and `bytes` body bytes, then stop sending
    Cortar,         // read the request, then close the connection without an answer
    CortarDespues,  // handle it (it takes effect), then close without an answer
    SinEtag,        // handle it, but the part's answer has no etag
    EtagInvalido,   // handle it, but the part's answer carries `cuerpo` as its etag
    Gotear,         // handle it, send the head, then the body `bytes` at a time, one piece every `paso`
    CarpetaSinFin,  // a folder view (GET /v1/carpetas/{id}) with `bytes` new sub-folders, whatever the id
  };
  Tipo tipo = Tipo::Normal;
  int estado = 200;
  std::string cuerpo;
  std::string tipo_contenido = "application/json";
  std::chrono::milliseconds demora{0};  // waited before anything else
  std::uint64_t bytes = 0;
  std::chrono::milliseconds paso{0};                           // Gotear
  std::vector<std::pair<std::string, std::string>> cabeceras;  // Responder: extra answer headers
  std::uint32_t veces = 1;  // how many matching requests it serves; 0 = all from now on

  static Accion normal();
  static Accion error(int estado, std::string codigo);  // body {"error": codigo}
  static Accion responder(int estado, const nlohmann::json& cuerpo);
  static Accion responder_texto(int estado, std::string cuerpo, std::string tipo_contenido = "text/html");
  static Accion esperar(std::chrono::milliseconds demora);  // then normal
  static Accion atascar();
  static Accion atascar_cuerpo(std::uint64_t bytes);
  static Accion cortar();
  static Accion cortar_despues();
  static Accion sin_etag();
  static Accion etag_invalido(std::string valor = "\"ab\x01\"");
  // A hostile or broken service:
  // a 3xx to `destino` (any origin), with an empty body;
  static Accion redirigir(int estado, std::string destino);
  // the real answer, its body trickling `bytes` at a time every `paso`;
  static Accion gotear(std::uint64_t bytes, std::chrono::milliseconds paso);
  // a tree without end: every folder holds `hijas` new folders ("h0", "h1"...)
  // whose ids extend the asked id; ids and names never repeat down a branch.
  static Accion carpeta_sin_fin(std::uint64_t hijas = 1);
  // From a command-line word (tovix-servicio --averia): "redirigir:ESTADO:DESTINO",
  // "gotear:BYTES:MS", "responder:ESTADO:CUERPO", "atascar", "cortar",
  // "esperar:MS" (served normally after that wait),
  // "carpeta-sin-fin:N". Empty when the word is not one of them.
  static std::optional<Accion> de_texto(std::string_view texto);

  Accion con_demora(std::chrono::milliseconds d) const;
  Accion repetir(std::uint32_t n) const;
  Accion siempre() const;
};

// A fault rule: the first rule (in the order added) that matches a request
// and still has actions left takes it; its actions are used in order.
struct Averia {
  std::string metodo;     // "GET", "PUT"...; empty = any
  std::string ruta;       // prefix of the path as received (query included)
  bool es_regex = false;  // ruta is an ECMAScript regex matched against the whole path+query
  std::vector<Accion> acciones;
};

// ---------------------------------------------------------------------------
// HTTPS

// A CA and a server certificate for 127.0.0.1 and localhost signed by it,
// all PEM. Made at run time with OpenSSL.
struct Certificados {
  std::string ca_pem;     // what the client must trust
  std::string cert_pem;   // server certificate
  std::string clave_pem;  // server private key
  static Certificados generar();
  // One set made once per process (key generation is slow).
  static const Certificados& de_prueba();
};
// A CA certificate (PEM) unrelated to every other: trusting only this one
// must make the client refuse the service.
const std::string& ca_desconocida_pem();

// ---------------------------------------------------------------------------
// The service

struct Opciones {
  bool https = false;
  std::optional<Certificados> certificados;  // HTTPS: these, else Certificados::de_prueba()
  std::uint16_t puerto = 0;                  // 0 = ephemeral
  bool con_muestra = false;                  // seed Servicio::muestra() at start

  // Uploads larger than this answer with a multipart plan.
  std::uint64_t umbral_partes = 32ull << 20;
  std::uint64_t tamano_parte = 8ull << 20;
  bool partes_directas = true;  // plan's "directo"
  bool forzar_partes = false;   // every upload in parts
  bool plan_lleno = false;      // POST /v1/subidas answers 402 planLleno
  // Uploaded content above this size that is not the pattern keeps only its fingerprint.
  std::uint64_t limite_guardado = 64ull << 20;

  std::uint32_t intentos_mfa = 5;          // wrong codes before "intentos"
  std::chrono::seconds vida_enlaces{900};  // lifetime of signed storage addresses
  // The time written into actualizadoEn (always strictly increasing).
  std::function<std::chrono::system_clock::time_point()> reloj;
};

class Servicio {
 public:
  // Without seeding it already has the default company ("Ejemplo S.A.", id
  // "empresa-1", root folder "raiz") with two people:
  // CORREO_DEMO / CLAVE_DEMO, and CORREO_MFA / CLAVE_DEMO asking for CODIGO_MFA.
  static constexpr const char* CORREO_DEMO = "ana@ejemplo.test";
  static constexpr const char* CORREO_MFA = "bruno@ejemplo.test";
  static constexpr const char* CLAVE_DEMO = "demo-2026";
  static constexpr const char* CODIGO_MFA = "123456";
  static constexpr const char* RAIZ = "raiz";

  explicit Servicio(Opciones opciones = {});
  ~Servicio();  // stops; stalled requests are released, never hangs
  Servicio(const Servicio&) = delete;
  Servicio& operator=(const Servicio&) = delete;

  // "http://127.0.0.1:PORT" (https:// in HTTPS mode), no trailing slash.
  std::string base() const;
  std::uint16_t puerto() const;  // 0 when it could not listen
  // PEM of the CA that signed the server certificate (HTTPS mode; else empty).
  std::string ca_pem() const;

  // Stop listening: connections to base() are refused until reanudar(),
  // which listens again on the same port.
  void detener();
  bool reanudar();
  // An address on loopback where nothing listens.
  static std::string base_sin_servicio();

  // -- seeding
  // The built-in sample: nested folders, non-ASCII names, an empty folder,
  // a 0-byte file, a file of a few MiB.
  static nlohmann::json muestra();
  // Adds companies, people and trees from JSON (format: servicio/README.md).
  // Returns an error text, empty when it worked.
  std::string sembrar(const nlohmann::json& datos);
  void agregar_empresa(const Empresa& empresa);
  void agregar_persona(const Persona& persona);

  // Returns the new id (`id` when given). Empty when the parent is unknown.
  std::string agregar_carpeta(const std::string& padre_id, const std::string& nombre,
                              std::optional<std::string> id = {});
  std::string agregar_archivo(const std::string& padre_id, const std::string& nombre, Contenido contenido,
                              std::string tipo = "application/octet-stream", std::optional<std::string> id = {});
  // By path below the default root ("Año 2026/Informe.pdf"): creates the
  // missing folders; a file that exists gets the new content. Returns the id.
  std::string crear_carpetas(const std::string& ruta);
  std::string poner_archivo(const std::string& ruta, Contenido contenido,
                            std::string tipo = "application/octet-stream");

  // Changes made on the service side (false when the id is unknown).
  bool cambiar_contenido(const std::string& id, Contenido contenido);  // new actualizadoEn
  bool cambiar_fecha(const std::string& id, const std::string& actualizado_en);
  bool renombrar(const std::string& id, const std::string& nombre);
  bool mover(const std::string& id, const std::string& destino_id);
  bool borrar(const std::string& id);  // with everything below it
  // A folder role; "lector" makes it and everything below read-only
  // (renames, moves, trash and uploads answer 403 "permiso").
  bool poner_rol(const std::string& carpeta_id, const std::string& rol);

  // -- reading back
  std::optional<Elemento> elemento(const std::string& id) const;
  // By path below the default root; buscar_en for another root.
  std::optional<Elemento> buscar(const std::string& ruta) const;
  std::optional<Elemento> buscar_en(const std::string& raiz_id, const std::string& ruta) const;
  std::vector<Elemento> hijos(const std::string& carpeta_id) const;  // folders first, then by name
  std::optional<Contenido> contenido(const std::string& archivo_id) const;
  std::string ruta_de(const std::string& id) const;  // path below its root ("" for a root)
  bool en_papelera(const std::string& id) const;     // sent to the trash through the API
  std::size_t subidas_confirmadas() const;

  // -- sessions
  // A valid session token for a person (CORREO_DEMO by default).
  std::string token(const std::string& correo = CORREO_DEMO);
  void revocar_tokens();    // every token answers 401 "sesion" from now on
  void caducar_desafios();  // pending two-step challenges expire

  // -- switches
  void plan_lleno(bool si);
  void forzar_partes(bool si);
  void partes_directas(bool si);
  void umbral_partes(std::uint64_t bytes);
  void tamano_parte(std::uint64_t bytes);

  // -- request log
  std::vector<Pedido> pedidos() const;
  // Only those whose method matches (empty = any) and whose path starts with prefijo.
  std::vector<Pedido> pedidos(std::string_view metodo, std::string_view prefijo) const;
  void borrar_pedidos();
  // Waits until at least n requests were logged since the last borrar_pedidos.
  bool esperar_pedidos(std::size_t n, std::chrono::milliseconds limite = std::chrono::seconds(10)) const;

  // -- faults
  std::uint64_t averiar(Averia averia);
  std::uint64_t averiar(std::string metodo, std::string ruta, std::vector<Accion> acciones);
  void quitar_averia(std::uint64_t id);
  void quitar_averias();
  // Stalled requests are closed without an answer (also done when stopping).
  void soltar_atascos();

  struct Estado;

 private:
  std::unique_ptr<Estado> e_;
};

}  // namespace tovix::dev
