#pragma once
// The development service's state and the pieces its files share. Each file
// holds one concern: servidor.cpp (listening, the request's life, the request
// log), rutas.cpp (the route table), arbol.cpp (the tree and its routes),
// cuentas.cpp (people, sessions, sign-in), subidas.cpp (uploads, downloads
// and the signed storage addresses), averias.cpp (fault injection).
#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "servicio/interno.h"

namespace tovix::dev {

using json = nlohmann::json;

constexpr std::size_t CUERPO_EN_REGISTRO = 64 * 1024;
constexpr std::size_t CUERPO_JSON_MAXIMO = 10 * 1024 * 1024;

struct Nodo {
  std::string id, nombre, padre;
  bool carpeta = false;
  std::string tipo, actualizado;
  Contenido contenido;
  std::string rol;
  std::set<std::string> hijos;
};

struct Desafio {
  std::string correo;
  std::uint32_t fallos = 0;
};

struct SubidaDev {
  std::string id, carpeta, nombre, tipo, correo;
  std::uint64_t tamano = 0;
  bool en_partes = false;
  bool directo = false;
  std::uint64_t tamano_parte = 0;
  std::uint32_t total = 0;
  std::optional<Contenido> entero;
  std::map<std::uint32_t, std::pair<std::string, Contenido>> recibidas;  // n -> (etag, content)
  bool confirmada = false;
};

struct Salida {
  int estado = 200;
  std::string cuerpo;
  std::string tipo = "application/json";
  std::optional<Contenido> descarga;
  std::vector<std::pair<std::string, std::string>> cabeceras;
  enum class Etag : std::uint8_t { No, Cabecera, Json } etag = Etag::No;
};

Salida con_json(int estado, const json& j);
Salida con_error(int estado, const std::string& codigo);
Salida con_texto(int estado, std::string texto);

// The body of a request as it is read.
struct Receptor {
  std::uint64_t total = 0;
  std::string primeros;
  std::string texto;  // JSON routes
  bool guardar_texto = true;
  bool demasiado = false;
  std::unique_ptr<ArmadoContenido> armado;  // PUT routes

  void agregar(const char* d, std::size_t n) {
    if (primeros.size() <= CUERPO_EN_REGISTRO)
      primeros.append(d, std::min(n, CUERPO_EN_REGISTRO + 1 - primeros.size()));
    total += n;
    if (armado) armado->agregar(d, n);
    if (guardar_texto) {
      if (texto.size() + n > CUERPO_JSON_MAXIMO)
        demasiado = true;
      else
        texto.append(d, n);
    }
  }
};

struct Ruta {
  std::string camino;  // raw path
  std::string consulta;
  std::vector<std::string> partes;  // decoded segments after the first "/"
  bool valida = true;
};

struct ReglaViva {
  std::uint64_t id = 0;
  Averia averia;
  std::optional<std::regex> re;
  std::deque<Accion> pendientes;
};

// Percent-decoding of one path segment ("+" stays "+"); percent-encoding of an id.
std::optional<std::string> decodificar(std::string_view s);
std::string codificar(std::string_view s);
std::string minusculas_ascii(std::string s);
bool nombre_valido(const std::string& n);
bool es_texto(const json& j, const char* m);
Ruta analizar(const std::string& target);
std::map<std::string, std::string> parametros(const std::string& consulta);

// The body of a route after the session check: who asks (null on the routes
// without a session), the decoded path segments, the body as JSON (null when
// it is not JSON) and the body as read.
struct Llamada {
  const Persona* yo = nullptr;
  const std::vector<std::string>& p;
  const json& cuerpo;
  Receptor& rec;
};

struct Servicio::Estado {
  Opciones op;
  std::string esquema = "http";
  Certificados certs;

  // server
  std::mutex m_srv;
  std::unique_ptr<httplib::Server> srv;
  std::thread hilo;
  std::uint16_t puerto = 0;
  bool escuchando = false;

  // stalls and delays wait here; stopping or soltar_atascos wakes them
  std::mutex ma;
  std::condition_variable ca;
  std::uint64_t gen_atascos = 0;
  bool deteniendo = false;

  // data
  mutable std::mutex m;
  std::map<std::string, Nodo> nodos;
  std::map<std::string, Empresa> empresas;
  std::map<std::string, std::string> empresa_de_raiz;
  std::vector<Persona> personas;
  std::map<std::string, std::string> tokens;  // token -> e-mail (lower case)
  std::map<std::string, Desafio> desafios;
  std::map<std::string, SubidaDev> subidas;
  std::set<std::string> papelera;
  std::string clave_firma = azar_hex(32);
  std::int64_t ultima_fecha_ms = 0;
  std::uint64_t siguiente_id = 1;
  std::size_t confirmadas = 0;

  // request log
  mutable std::mutex ml;
  mutable std::condition_variable cl;
  std::vector<Pedido> registro;

  // faults
  std::mutex mf;
  std::vector<ReglaViva> reglas;
  std::uint64_t siguiente_regla = 1;

  // ---- server life, the request, the log (servidor.cpp)
  void arrancar(std::uint16_t en_puerto);
  void parar();
  void esperar(std::chrono::milliseconds d);
  std::uint64_t generacion();
  // Waits until stopping, or until soltar_atascos is called after
  // generation g was read (at the request's arrival).
  void esperar_suelta(std::uint64_t g);
  bool parando();
  std::size_t registrar(const httplib::Request& req);
  void anotar_cuerpo(std::size_t i, const Receptor& r);
  void anotar_estado(std::size_t i, int estado);
  void atender(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* lector);
  // The body a few bytes at a time; stopping the service ends it.
  void gotear(const Salida& s, httplib::Response& res, std::uint64_t bytes, std::chrono::milliseconds paso);
  void escribir(const Salida& s, httplib::Response& res, std::optional<std::uint64_t> atascar_tras, std::uint64_t gen);

  // ---- routing (rutas.cpp)
  Salida procesar(const httplib::Request& req, const Ruta& r, Receptor& rec);

  // ---- faults (averias.cpp)
  Accion tomar_accion(const std::string& metodo, const std::string& target);

  // ---- accounts (cuentas.cpp; callers of persona, cuenta, emitir and rol_en_empresa hold m)
  std::optional<std::string> de_token(const std::string& autorizacion);
  const Persona* persona(const std::string& correo) const;
  json cuenta(const Persona& x, std::optional<std::string> token) const;
  std::string emitir(const std::string& correo);
  Salida entrar(const json& c);
  Salida confirmar_mfa(const json& c);
  std::optional<std::string> rol_en_empresa(const Persona& yo, const std::string& empresa) const;
  void agregar_persona(const Persona& x);

  // ---- tree and its routes (arbol.cpp; callers hold m)
  std::string id_nuevo(const char* prefijo);
  std::string fecha_nueva();
  Nodo* nodo(const std::string& id);
  std::string raiz_de(const std::string& id);
  // The person's role for an item, or nothing when the item is out of reach.
  std::optional<std::string> rol_para(const Persona& yo, const std::string& id);
  bool solo_lectura(const Persona& yo, const std::string& id);
  Nodo* hermano(const std::string& padre, const std::string& nombre, const std::string& salvo = {});
  std::string agregar(const std::string& padre, const std::string& nombre, bool carpeta, Contenido c, std::string tipo,
                      std::optional<std::string> id, std::string fecha = {});
  void quitar(const std::string& id);
  bool dentro_de(const std::string& id, const std::string& ancestro);
  void mover_nodo(const std::string& id, const std::string& destino);
  std::string agregar_empresa(const Empresa& e);
  Elemento elemento_de(const Nodo& x) const;
  std::vector<const Nodo*> hijos_ordenados(const Nodo& c);
  Nodo* buscar_ruta(const std::string& raiz, const std::string& ruta);
  std::string crear_carpetas(const std::string& raiz, const std::string& ruta);
  Salida ver_carpeta(const Persona& yo, const std::string& id);
  // The item named by an API path, when the person can reach it.
  Nodo* item(const Persona& yo, bool carpeta, const std::string& id);
  Salida renombrar_api(const Persona& yo, bool carpeta, const std::string& id, const json& c);
  Salida papelera_api(const Persona& yo, bool carpeta, const std::string& id);
  Salida mover_api(const Persona& yo, bool carpeta, const std::string& id, const json& c);

  // ---- uploads, downloads and storage (subidas.cpp; the API routes' callers hold m)
  std::string firmar(const std::string& metodo, const std::string& camino);
  Salida pedir_descarga(const Persona& yo, const json& c);
  Salida crear_subida(const Persona& yo, const json& c);
  // The upload and part number of a part route, or the refusal.
  std::variant<SubidaDev*, Salida> parte_de(const std::string& id, const std::string& n_texto, bool directo,
                                            std::uint32_t& n);
  Salida firmar_parte(const Persona&, const std::string& id, const std::string& n_texto);
  std::string guardar_parte(SubidaDev& s, std::uint32_t n, Receptor& rec);
  Salida parte_api(const Persona&, const std::string& id, const std::string& n_texto, Receptor& rec);
  Salida confirmar(const Persona& yo, const std::string& id, const json& c);
  Salida almacen(const httplib::Request& req, const Ruta& r, Receptor& rec);
};

}  // namespace tovix::dev
