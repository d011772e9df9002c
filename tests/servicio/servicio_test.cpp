// Direct HTTP checks of the development service, so that the client and
// engine tests built on it can trust what it answers.
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "servicio/interno.h"
#include "servicio/servicio.h"

namespace tovix::dev {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// A copy of an HTTP answer that outlives the client's result. The tests read estado 0 as a
// connection that ended without an answer.
struct Respuesta {
  int estado = 0;  // 0: no answer
  json cuerpo;
  std::string texto;
  httplib::Headers cabeceras;
  // Gives the service's error code, or an empty string when the body is not a JSON object or has
  // no "error". Success cases in the tables therefore expect "".
  std::string codigo() const {
    return cuerpo.is_object() && cuerpo.contains("error") ? cuerpo["error"].get<std::string>() : "";
  }
};

// A thin client that sends paths exactly as the tests write them and turns each result into a
// Respuesta. Session tokens are passed per call, so one connection can serve both signed-in and
// anonymous requests.
class Http {
 public:
  explicit Http(const std::string& base) : c_(base) {
    // Paths arrive already percent-encoded. Encoding them again would change ids such as a%2Fb and
    // the query of signed addresses.
    c_.set_url_encode(false);
    c_.set_keep_alive(true);
    c_.set_tcp_nodelay(true);
  }
  httplib::Client& cliente() { return c_; }

  // An empty token sends no Authorization header at all, which differs from sending a wrong one.
  // GET ignores the body, and a method other than GET, POST or PATCH is sent as PUT.
  Respuesta pedir(const std::string& metodo, const std::string& ruta, const std::optional<json>& cuerpo = {},
                  const std::string& token = {}, httplib::Headers extra = {}) {
    httplib::Headers h = std::move(extra);
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    std::string b = cuerpo ? cuerpo->dump() : "";
    httplib::Result r = metodo == "GET"     ? c_.Get(ruta, h)
                        : metodo == "POST"  ? c_.Post(ruta, h, b, "application/json")
                        : metodo == "PATCH" ? c_.Patch(ruta, h, b, "application/json")
                                            : c_.Put(ruta, h, b, "application/octet-stream");
    return convertir(r);
  }

  // Uploads raw bytes to a full address, as given in a plan or by a signing request. The token is
  // left out by default because storage refuses requests that carry one; only parts sent through
  // the API need it.
  Respuesta subir(const std::string& url, const std::string& datos,
                  const std::string& tipo = "application/octet-stream", const std::string& token = {}) {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return convertir(c_.Put(sin_base(url), h, datos, tipo.c_str()));
  }

  Respuesta bajar(const std::string& url) { return convertir(c_.Get(sin_base(url))); }

  // The last argument of parse turns exceptions off: a body that is not JSON, such as file content
  // or an HTML page, gives a discarded value, and codigo() then returns "". The raw body stays in
  // texto.
  static Respuesta convertir(const httplib::Result& r) {
    Respuesta x;
    if (!r) return x;
    x.estado = r->status;
    x.texto = r->body;
    x.cabeceras = r->headers;
    x.cuerpo = json::parse(r->body, nullptr, false);
    return x;
  }

  static std::string sin_base(const std::string& url) {
    auto i = url.find("://");
    return url.substr(url.find('/', i + 3));
  }

 private:
  httplib::Client c_;
};

// Gives each test its own service, client and token, so faults, roles and files do not leak
// between tests. The order of the members matters: h and tok are initialised from s, which must be
// declared first.
class ServicioTest : public ::testing::Test {
 protected:
  Servicio s;
  Http h{s.base()};
  std::string tok = s.token();

  // Creates an upload and returns the service's plan.
  json crear_subida(const std::string& carpeta, const std::string& nombre, std::uint64_t tamano) {
    Respuesta r =
        h.pedir("POST", "/v1/subidas",
                json{{"carpetaId", carpeta}, {"nombre", nombre}, {"tamanoBytes", tamano}, {"tipo", "text/plain"}}, tok);
    // A failed expectation here does not stop the test; the caller still receives the error body
    // as if it were a plan.
    EXPECT_EQ(r.estado, 200) << r.texto;
    return r.cuerpo;
  }
};

// ---------------------------------------------------------------------------
// Content

TEST(Contenido, ElPatronSeReconoceAlSubirloEnterOPorPartes) {
  // The 5 extra bytes leave a short last piece in both splits below: 3145733 bytes end with a
  // piece of 733 when fed by thousands, and with one of 5 when cut into MiB.
  const std::uint64_t tamano = 3 * 1024 * 1024 + 5;
  std::string todo = patron(9, 0, tamano);
  ASSERT_EQ(Contenido::de_patron(tamano, 9).bytes(), todo);

  // Whole, fed in odd-sized pieces: kept as the pattern even above the limit.
  ArmadoContenido entero(1024);
  // The pieces do not line up with any power of two, so recognition cannot depend on how the bytes
  // are grouped between calls.
  for (std::size_t i = 0; i < todo.size(); i += 1000)
    entero.agregar(todo.data() + i, std::min<std::size_t>(1000, todo.size() - i));
  Contenido c = entero.terminar();
  EXPECT_TRUE(c.legible());
  EXPECT_TRUE(c.es_patron(9));
  EXPECT_EQ(c.huella(), sha256_hex(todo));

  // In parts of 1 MiB, joined: still the pattern of seed 9.
  std::vector<Contenido> piezas;
  // Every part after the first begins in the middle of the pattern and all but the last exceed the
  // limit of 1024. The parts must still keep enough to be joined and read back in full.
  for (std::uint64_t desde = 0; desde < tamano; desde += 1 << 20) {
    ArmadoContenido a(1024);
    std::string trozo = todo.substr(desde, 1 << 20);
    a.agregar(trozo.data(), trozo.size());
    piezas.push_back(a.terminar());
  }
  Contenido unido = ArmadoContenido::unir(piezas);
  EXPECT_TRUE(unido.es_patron(9));
  // Checking another seed shows that es_patron compares the seed and does not just report that
  // some pattern was found.
  EXPECT_FALSE(unido.es_patron(10));
  EXPECT_EQ(unido.bytes(), todo);
}

// Content that is not the pattern is kept up to the limit. Past it, size and hash must still be
// right although the bytes can no longer be read.
TEST(Contenido, OtrosBytesSeGuardanHastaElLimiteYLuegoSoloSuHuella) {
  struct Caso {
    std::string datos;
    std::uint64_t limite;
    bool legible;
  };
  std::string desvio = patron(4, 0, 100);
  // One flipped bit at byte 50 of 100. With limit 1000 all the bytes must come back, including the
  // 50 that matched the pattern; with limit 60 the content is too long to keep as plain bytes and
  // only its hash remains.
  desvio[50] ^= 1;  // follows the pattern, then leaves it
  const Caso casos[] = {
      {"", 10, true},
      {"abc", 10, true},
      {std::string(5000, 'x'), 10000, true},
      {desvio, 1000, true},
      {std::string(5000, 'x'), 100, false},
      {desvio, 60, false},
  };
  for (const Caso& k : casos) {
    ArmadoContenido a(k.limite);
    // Feeding one byte at a time makes both the departure from the pattern and the crossing of the
    // limit fall between two calls, where state has to carry over.
    for (char ch : k.datos) a.agregar(&ch, 1);
    Contenido c = a.terminar();
    EXPECT_EQ(c.tamano(), k.datos.size());
    EXPECT_EQ(c.legible(), k.legible) << k.datos.size() << " bytes, limite " << k.limite;
    EXPECT_EQ(c.huella(), sha256_hex(k.datos));
    // bytes() is asked for only when the content is readable; for the other cases the hash above
    // is the check.
    if (k.legible) {
      EXPECT_EQ(c.bytes(), k.datos);
    }
  }
}

// ---------------------------------------------------------------------------
// Sign-in and account

TEST_F(ServicioTest, EntrarConYSinCodigo) {
  struct Caso {
    json cuerpo;
    int estado;
    std::string codigo;
  };
  // A wrong password and an unknown address get the same 401, so the answer does not tell which
  // one failed. Empty, missing or non-string fields are 400 instead. The address in capitals must
  // sign in as the same account.
  const Caso casos[] = {
      {{{"correo", Servicio::CORREO_DEMO}, {"clave", Servicio::CLAVE_DEMO}}, 200, ""},
      {{{"correo", "ANA@ejemplo.test"}, {"clave", Servicio::CLAVE_DEMO}}, 200, ""},
      {{{"correo", Servicio::CORREO_DEMO}, {"clave", "otra"}}, 401, "credenciales"},
      {{{"correo", "nadie@ejemplo.test"}, {"clave", Servicio::CLAVE_DEMO}}, 401, "credenciales"},
      {{{"correo", Servicio::CORREO_DEMO}, {"clave", ""}}, 400, "datos"},
      {{{"correo", Servicio::CORREO_DEMO}}, 400, "datos"},
      {{{"correo", 5}, {"clave", "x"}}, 400, "datos"},
  };
  for (const Caso& k : casos) {
    Respuesta r = h.pedir("POST", "/v1/sesiones", k.cuerpo);
    EXPECT_EQ(r.estado, k.estado) << k.cuerpo;
    EXPECT_EQ(r.codigo(), k.codigo) << k.cuerpo;
    if (k.estado == 200) {
      EXPECT_EQ(r.cuerpo["usuario"]["correo"], Servicio::CORREO_DEMO);
      EXPECT_EQ(r.cuerpo["organizaciones"][0]["carpetaRaizId"], Servicio::RAIZ);
      // The token it gives works.
      EXPECT_EQ(h.pedir("GET", "/v1/yo", {}, r.cuerpo["token"]).estado, 200);
    }
  }

  // An account with a second factor signs in in two steps: the first answer carries a challenge
  // and no token, and only the challenge together with the code yields the token.
  Respuesta mfa =
      h.pedir("POST", "/v1/sesiones", json{{"correo", Servicio::CORREO_MFA}, {"clave", Servicio::CLAVE_DEMO}});
  ASSERT_EQ(mfa.estado, 200);
  EXPECT_EQ(mfa.cuerpo["mfa"], true);
  EXPECT_FALSE(mfa.cuerpo.contains("token"));
  Respuesta ok =
      h.pedir("POST", "/v1/sesiones/mfa", json{{"desafio", mfa.cuerpo["desafio"]}, {"codigo", Servicio::CODIGO_MFA}});
  ASSERT_EQ(ok.estado, 200);
  EXPECT_EQ(ok.cuerpo["usuario"]["correo"], Servicio::CORREO_MFA);
  EXPECT_TRUE(ok.cuerpo["token"].is_string());
  // A challenge serves once.
  EXPECT_EQ(
      h.pedir("POST", "/v1/sesiones/mfa", json{{"desafio", mfa.cuerpo["desafio"]}, {"codigo", Servicio::CODIGO_MFA}})
          .codigo(),
      "sesion");
}

// A challenge allows five wrong codes: the first four answer 400, the fifth answers 429 and uses
// the challenge up. After that even the right code gets 401, the same answer as for a challenge
// already spent.
TEST_F(ServicioTest, CodigosErroneosAgotanElDesafio) {
  auto desafio = [&] {
    return h.pedir("POST", "/v1/sesiones", json{{"correo", Servicio::CORREO_MFA}, {"clave", Servicio::CLAVE_DEMO}})
        .cuerpo["desafio"]
        .get<std::string>();
  };
  std::string d = desafio();
  for (int i = 1; i <= 4; ++i) {
    Respuesta r = h.pedir("POST", "/v1/sesiones/mfa", json{{"desafio", d}, {"codigo", "000000"}});
    EXPECT_EQ(r.estado, 400);
    EXPECT_EQ(r.codigo(), "codigoMfa");
  }
  Respuesta quinto = h.pedir("POST", "/v1/sesiones/mfa", json{{"desafio", d}, {"codigo", "000000"}});
  EXPECT_EQ(quinto.estado, 429);
  EXPECT_EQ(quinto.codigo(), "intentos");
  Respuesta luego = h.pedir("POST", "/v1/sesiones/mfa", json{{"desafio", d}, {"codigo", Servicio::CODIGO_MFA}});
  EXPECT_EQ(luego.estado, 401);
  EXPECT_EQ(luego.codigo(), "sesion");

  // A fresh challenge is needed because the first is exhausted. With the right code and no failed
  // attempts, expiry is the only reason left for the refusal.
  std::string otro = desafio();
  s.caducar_desafios();
  EXPECT_EQ(h.pedir("POST", "/v1/sesiones/mfa", json{{"desafio", otro}, {"codigo", Servicio::CODIGO_MFA}}).codigo(),
            "sesion");
}

// The ids in these routes mostly do not exist and the bodies are empty, yet the answer must be 401
// and not 404 or 400: the session is checked before anything else about the request.
TEST_F(ServicioTest, SinTokenValidoCadaRutaDeLaApiResponde401) {
  const std::pair<std::string, std::string> rutas[] = {
      {"GET", "/v1/yo"},
      {"GET", "/v1/carpetas/raiz"},
      {"PATCH", "/v1/carpetas/raiz"},
      {"POST", "/v1/archivos/x/papelera"},
      {"POST", "/v1/carpetas/x/mover"},
      {"POST", "/v1/descargas"},
      {"POST", "/v1/subidas"},
      {"POST", "/v1/subidas/v1/partes/1/firmar"},
      {"PUT", "/v1/subidas/v1/partes/1"},
      {"POST", "/v1/subidas/v1/confirmar"},
  };
  // The empty string sends no Authorization header and the other sends an unknown token; both must
  // be refused alike.
  for (const std::string& token : {std::string(), std::string("inventado")}) {
    for (const auto& [metodo, ruta] : rutas) {
      Respuesta r = h.pedir(metodo, ruta, json::object(), token);
      EXPECT_EQ(r.estado, 401) << metodo << " " << ruta;
      EXPECT_EQ(r.codigo(), "sesion") << metodo << " " << ruta;
    }
  }
  // tok was issued when the fixture was built, so this shows that revoking reaches tokens already
  // handed out.
  s.revocar_tokens();
  EXPECT_EQ(h.pedir("GET", "/v1/yo", {}, tok).estado, 401);
}

// ---------------------------------------------------------------------------
// Folders, changes, downloads

TEST_F(ServicioTest, VistaDeCarpetaConIdsRaros) {
  // These ids hold characters with a meaning in a path: a slash, a question mark, a space and the
  // parent step "..". Each must be percent-encoded by the caller and decoded by the service into
  // one id.
  ASSERT_EQ(s.agregar_carpeta(Servicio::RAIZ, "Año 2026", "a/b?c"), "a/b?c");
  ASSERT_EQ(s.agregar_carpeta("a/b?c", "Sub", ".."), "..");
  s.agregar_archivo("a/b?c", "Informe ñandú.pdf", Contenido::de_bytes("%PDF"), "application/pdf", "f 1");
  s.cambiar_fecha("f 1", "2026-01-02T03:04:05Z");

  Respuesta r = h.pedir("GET", "/v1/carpetas/a%2Fb%3Fc", {}, tok);
  ASSERT_EQ(r.estado, 200) << r.texto;
  // Comparing the whole object also fails on an extra or missing field. The fixed date set above
  // is what makes an exact comparison possible.
  EXPECT_EQ(r.cuerpo, json::parse(R"({"id":"a/b?c","rol":"admin",
      "carpetas":[{"id":"..","nombre":"Sub"}],
      "archivos":[{"id":"f 1","nombre":"Informe ñandú.pdf","tamanoBytes":4,"tipo":"application/pdf",
                   "actualizadoEn":"2026-01-02T03:04:05Z"}]})"));
  // Encoded as %2E%2E, the id must reach the service as a folder's name and not be resolved to the
  // parent path. The folder is empty, which must appear as an empty list and not as a missing
  // field.
  EXPECT_EQ(h.pedir("GET", "/v1/carpetas/%2E%2E", {}, tok).cuerpo["carpetas"], json::array());
  EXPECT_EQ(h.pedir("GET", "/v1/carpetas/f%201", {}, tok).codigo(), "noExiste");  // a file, not a folder
  EXPECT_EQ(h.pedir("GET", "/v1/carpetas/nada", {}, tok).estado, 404);
}

TEST_F(ServicioTest, RenombrarMoverYPapelera) {
  std::string a = s.crear_carpetas("A");
  std::string b = s.crear_carpetas("A/B");
  std::string f = s.poner_archivo("A/f.txt", Contenido::de_bytes("x"));
  std::string g = s.poner_archivo("A/g.txt", Contenido::de_bytes("y"));
  std::string lectura = s.crear_carpetas("Lectura");
  std::string protegido = s.poner_archivo("Lectura/p.txt", Contenido::de_bytes("z"));
  // The role is set after the file is placed, and it must also cover what is inside the folder:
  // the cases below expect 403 for p.txt as well as for the folder as a destination.
  s.poner_rol(lectura, "lector");

  struct Caso {
    std::string metodo, ruta;
    json cuerpo;
    int estado;
    std::string codigo;
  };
  // The cases run in order on one tree. The refusals come first and must leave it unchanged; then
  // g moves into B before B goes to the trash, which is how g gets there too. "G.TXT" clashes with
  // g.txt, so names are compared without regard to case.
  const Caso casos[] = {
      {"PATCH", "/v1/archivos/" + f, {{"nombre", "G.TXT"}}, 409, "existe"},
      {"PATCH", "/v1/archivos/" + f, {{"nombre", "a/b"}}, 400, "nombre"},
      {"PATCH", "/v1/archivos/" + f, {{"otro", "x"}}, 400, "datos"},
      {"PATCH", "/v1/carpetas/" + f, {{"nombre", "x"}}, 404, "noExiste"},
      {"PATCH", "/v1/archivos/" + protegido, {{"nombre", "q.txt"}}, 403, "permiso"},
      {"PATCH", "/v1/carpetas/raiz", {{"nombre", "x"}}, 403, "permiso"},
      {"POST", "/v1/carpetas/" + a + "/mover", {{"destinoId", b}}, 400, "ciclo"},
      {"POST", "/v1/archivos/" + f + "/mover", {{"destinoId", "nada"}}, 404, "destino"},
      {"POST", "/v1/archivos/" + f + "/mover", {{"destinoId", lectura}}, 403, "permiso"},
      {"POST", "/v1/archivos/" + protegido + "/papelera", json::object(), 403, "permiso"},
      {"POST", "/v1/archivos/nada/papelera", json::object(), 404, "noExiste"},
      // Then the ones that work.
      {"PATCH", "/v1/archivos/" + f, {{"nombre", "Informe.txt"}}, 200, ""},
      {"POST", "/v1/archivos/" + g + "/mover", {{"destinoId", b}}, 200, ""},
      {"POST", "/v1/carpetas/" + b + "/papelera", json::object(), 200, ""},
  };
  for (const Caso& k : casos) {
    Respuesta r = h.pedir(k.metodo, k.ruta, k.cuerpo, tok);
    EXPECT_EQ(r.estado, k.estado) << k.metodo << " " << k.ruta << " " << k.cuerpo;
    EXPECT_EQ(r.codigo(), k.codigo) << k.metodo << " " << k.ruta << " " << k.cuerpo;
  }
  EXPECT_EQ(s.ruta_de(f), "A/Informe.txt");
  // Elements in the trash are no longer found by id among the live ones, but en_papelera still
  // knows them.
  EXPECT_FALSE(s.elemento(b));
  EXPECT_FALSE(s.elemento(g));
  EXPECT_TRUE(s.en_papelera(b));
  EXPECT_TRUE(s.en_papelera(g));  // went with its folder
  EXPECT_FALSE(s.en_papelera(f));
  // A began with f, g and B. With g moved and B in the trash, only the renamed f is left.
  ASSERT_EQ(s.hijos(a).size(), 1u);
}

TEST_F(ServicioTest, DescargaPorDireccionFirmada) {
  const std::uint64_t tamano = 6 * 1024 * 1024 + 3;
  std::string grande = s.poner_archivo("Año 2026/grande.bin", Contenido::de_patron(tamano, 5));
  std::string vacio = s.poner_archivo("vacío.txt", Contenido::de_bytes(""), "text/plain");

  Respuesta enlace = h.pedir("POST", "/v1/descargas", json{{"archivoId", grande}}, tok);
  ASSERT_EQ(enlace.estado, 200);
  std::string url = enlace.cuerpo["url"];
  // rfind with position 0 can match only at the start, so this tests that the address begins with
  // the service's own base.
  EXPECT_EQ(url.rfind(s.base() + "/", 0), 0u) << url;
  Respuesta r = h.bajar(url);
  ASSERT_EQ(r.estado, 200);
  EXPECT_EQ(r.texto.size(), tamano);
  // Comparing hashes keeps a failure from printing megabytes of content.
  EXPECT_EQ(sha256_hex(r.texto), huella_patron(tamano, 5));

  Respuesta r0 = h.bajar(h.pedir("POST", "/v1/descargas", json{{"archivoId", vacio}}, tok).cuerpo["url"]);
  EXPECT_EQ(r0.estado, 200);
  EXPECT_EQ(r0.texto, "");
  // The type given when the file was placed must come back on the download, even for an empty
  // body.
  EXPECT_EQ(r0.cabeceras.find("Content-Type")->second, "text/plain");

  // The signature is checked, and storage takes no session token.
  std::string ruta = Http::sin_base(url);
  std::string alterada = ruta;
  // Picks a digit that differs from the one in place, so the address is altered whatever the
  // signature ends in.
  alterada.back() = alterada.back() == '0' ? '1' : '0';
  EXPECT_EQ(h.bajar(s.base() + alterada).estado, 403);
  EXPECT_EQ(h.bajar(s.base() + ruta.substr(0, ruta.find('?'))).estado, 403);
  // The address itself is valid here; the Authorization header alone causes the refusal.
  EXPECT_EQ(h.pedir("GET", ruta, {}, tok).estado, 400);
  // Used to upload, the download address is refused.
  EXPECT_EQ(h.subir(url, "x").estado, 403);

  EXPECT_EQ(h.pedir("POST", "/v1/descargas", json{{"archivoId", "nada"}}, tok).codigo(), "noExiste");
  // The signature still holds after the file is gone, so the answer is 404 and not the 403 of a
  // bad address.
  s.borrar(grande);
  EXPECT_EQ(h.bajar(url).estado, 404);
}

// ---------------------------------------------------------------------------
// Uploads

TEST_F(ServicioTest, SubidaEnteraYConfirmacion) {
  std::string carpeta = s.crear_carpetas("Subidas");
  // Five bytes fit in one request, so the plan carries an address of its own and no "partes". The
  // two forms exclude each other.
  json plan = crear_subida(carpeta, "nota.txt", 5);
  ASSERT_TRUE(plan.contains("url"));
  ASSERT_FALSE(plan.contains("partes"));
  std::string v = plan["versionId"];
  std::string confirmar = "/v1/subidas/" + v + "/confirmar";

  EXPECT_EQ(h.pedir("POST", confirmar, json::object(), tok).codigo(), "incompleta");  // nothing sent yet
  EXPECT_EQ(h.subir(plan["url"], "hola", "text/plain", tok).estado, 400);             // token to storage
  Respuesta put = h.subir(plan["url"], "hola!", "text/plain");
  EXPECT_EQ(put.estado, 200);
  // An upload sent whole takes no list of parts. The refusal must not use the upload up, since the
  // next confirmation is expected to succeed.
  EXPECT_EQ(h.pedir("POST", confirmar, json{{"partes", {{{"n", 1}, {"etag", "x"}}}}}, tok).codigo(), "partes");
  Respuesta ok = h.pedir("POST", confirmar, json::object(), tok);
  ASSERT_EQ(ok.estado, 200) << ok.texto;

  auto e = s.buscar("Subidas/nota.txt");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->tamano, 5u);
  EXPECT_EQ(e->tipo, "text/plain");
  EXPECT_EQ(s.contenido(e->id)->bytes(), "hola!");
  // Confirming again is a conflict (409), while an id that was never issued is not found (404).
  EXPECT_EQ(h.pedir("POST", confirmar, json::object(), tok).estado, 409);
  EXPECT_EQ(h.pedir("POST", "/v1/subidas/nada/confirmar", json::object(), tok).estado, 404);

  // Uploading the same name again gives the file new content and a later date.
  json otra = crear_subida(carpeta, "nota.txt", 3);
  h.subir(otra["url"], "adi");
  ASSERT_EQ(
      h.pedir("POST", "/v1/subidas/" + otra["versionId"].get<std::string>() + "/confirmar", json::object(), tok).estado,
      200);
  auto e2 = s.buscar("Subidas/nota.txt");
  // The id stays the same, so whoever holds it sees the new content rather than a second file with
  // the same name.
  EXPECT_EQ(e2->id, e->id);
  EXPECT_GT(e2->actualizado_en, e->actualizado_en);
  EXPECT_EQ(s.contenido(e->id)->bytes(), "adi");

  // A body of another size than announced is refused at confirmation.
  json corta = crear_subida(carpeta, "corta.txt", 10);
  // The answer to this short body is not checked: the size announced in the plan, 10 against 3
  // bytes received, is what the confirmation compares.
  h.subir(corta["url"], "abc");
  EXPECT_EQ(h.pedir("POST", "/v1/subidas/" + corta["versionId"].get<std::string>() + "/confirmar", json::object(), tok)
                .codigo(),
            "tamano");

  // Set last because it makes the service refuse new uploads, even one of a single byte.
  s.plan_lleno(true);
  Respuesta lleno =
      h.pedir("POST", "/v1/subidas",
              json{{"carpetaId", carpeta}, {"nombre", "b"}, {"tamanoBytes", 1}, {"tipo", "text/plain"}}, tok);
  EXPECT_EQ(lleno.estado, 402);
  EXPECT_EQ(lleno.codigo(), "planLleno");
}

TEST_F(ServicioTest, SubidaEnPartesDirectasYPorLaApi) {
  std::string carpeta = s.crear_carpetas("Partes");
  const std::uint64_t parte = 64 * 1024;
  // 196708 bytes in parts of 65536 make four parts, the last of 100 bytes. The size is above the
  // threshold set below, so the plan comes in parts.
  const std::uint64_t tamano = 3 * parte + 100;
  s.tamano_parte(parte);
  s.umbral_partes(parte);

  for (bool directo : {true, false}) {
    s.partes_directas(directo);
    std::string nombre = directo ? "directo.bin" : "api.bin";
    json plan = crear_subida(carpeta, nombre, tamano);
    ASSERT_EQ(plan["partes"], (json{{"tamanoParte", parte}, {"total", 4}, {"directo", directo}}));
    std::string v = plan["versionId"];
    std::string datos = patron(77, 0, tamano);
    std::map<std::uint32_t, std::string> etags;
    for (std::uint32_t n : {3u, 1u, 4u, 2u}) {  // any order
      // Part numbers start at 1, so part 4 starts at 3 * 65536 = 196608. substr cuts at the end of
      // the data, which gives the last part its 100 bytes without a special case.
      std::string trozo = datos.substr((n - 1) * parte, parte);
      std::string ruta = "/v1/subidas/" + v + "/partes/" + std::to_string(n);
      if (directo) {
        Respuesta f = h.pedir("POST", ruta + "/firmar", json::object(), tok);
        ASSERT_EQ(f.estado, 200);
        Respuesta r = h.subir(f.cuerpo["url"], trozo, "");
        ASSERT_EQ(r.estado, 200);
        // Storage returns the etag in a header and the API returns it in JSON. Either way it is
        // kept exactly as received, quotes included, because the confirmation must repeat it
        // unchanged.
        etags[n] = r.cabeceras.find("ETag")->second;
        EXPECT_EQ(etags[n].front(), '"');
      } else {
        Respuesta r = h.subir(s.base() + ruta, trozo, "application/octet-stream", tok);
        ASSERT_EQ(r.estado, 200) << r.texto;
        etags[n] = r.cuerpo["etag"];
      }
    }
    // Builds the route of the other mode: a PUT through the API when the plan says direct, and a
    // request for a signature when it does not. An upload keeps to the mode it was planned with.
    std::string modo_ajeno = "/v1/subidas/" + v + "/partes/1" + (directo ? "" : "/firmar");
    EXPECT_EQ(h.pedir(directo ? "PUT" : "POST", modo_ajeno, json::object(), tok).codigo(), "modo");
    EXPECT_EQ(h.pedir("POST", "/v1/subidas/" + v + "/partes/5/firmar", json::object(), tok).estado,
              directo ? 400 : 400);

    // Builds a confirmation body with the parts in the given order. etag1, when not empty,
    // replaces the etag of part 1 only, so a list can be wrong in a single place.
    auto lista = [&](std::vector<std::uint32_t> orden, std::string etag1 = {}) {
      json p = json::array();
      for (auto n : orden) p.push_back({{"n", n}, {"etag", n == 1 && !etag1.empty() ? etag1 : etags[n]}});
      return json{{"partes", p}};
    };
    std::string confirmar = "/v1/subidas/" + v + "/confirmar";
    // A missing part, a wrong order, a wrong etag and no list at all are each refused with the
    // same code. None of them may spoil the upload, because the complete list is accepted right
    // after.
    for (const json& mala : {lista({1, 2, 3}), lista({2, 1, 3, 4}), lista({1, 2, 3, 4}, "\"otra\""), json::object()})
      EXPECT_EQ(h.pedir("POST", confirmar, mala, tok).codigo(), "partes") << mala;
    ASSERT_EQ(h.pedir("POST", confirmar, lista({1, 2, 3, 4}), tok).estado, 200);
    auto e = s.buscar("Partes/" + nombre);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tamano, tamano);
    // The parts were sent as 3, 1, 4, 2. The pattern is whole again only if they were joined by
    // number and not by arrival.
    EXPECT_TRUE(s.contenido(e->id)->es_patron(77));
    // Once confirmed, the upload takes no more parts, in either mode.
    EXPECT_EQ(h.pedir("POST", "/v1/subidas/" + v + "/partes/1/firmar", json::object(), tok).estado, 409);
  }
}

TEST(ServicioMuestra, LaMuestraYUnArchivoDeDatosSiembranElArbol) {
  Opciones op;
  op.con_muestra = true;
  Servicio s(op);
  auto informe = s.buscar("Año 2026/Informe ñandú.pdf");
  ASSERT_TRUE(informe);
  EXPECT_EQ(informe->tipo, "application/pdf");
  // An empty folder must exist as an element of its own; it cannot be inferred from the path of a
  // file.
  EXPECT_TRUE(s.hijos(s.buscar("Vacía")->id).empty());
  EXPECT_EQ(s.buscar("vacío.txt")->tamano, 0u);
  EXPECT_GE(s.buscar("Presentación grande.pptx")->tamano, 1u << 20);
  EXPECT_TRUE(s.buscar("Proyectos/Cliente Ñu/Planos/plano-01.pdf"));

  // sembrar returns an empty string when the data was accepted and a message otherwise. This call
  // adds a second company to a service that already holds the sample, and a person who belongs to
  // both.
  std::string fallo = s.sembrar(json::parse(R"({
    "empresas": [{"id": "e2", "nombre": "Otra", "carpetaRaizId": "r2",
                  "arbol": {"carpetas": [{"nombre": "Docs", "id": "d", "rol": "lector",
                                          "archivos": [{"nombre": "a.txt", "texto": "hola", "actualizadoEn": "T1"}]}]}}],
    "personas": [{"id": "u3", "nombre": "Carla", "correo": "carla@otra.test", "clave": "x",
                  "empresas": [{"id": "e2", "rol": "editor"}, {"id": "empresa-1"}]}]})"));
  ASSERT_EQ(fallo, "");
  // buscar_en starts from a given root folder, which is needed here because the new company has
  // its own root, r2.
  auto a = s.buscar_en("r2", "Docs/a.txt");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->actualizado_en, "T1");
  EXPECT_EQ(s.contenido(a->id)->bytes(), "hola");
  Http h(s.base());
  Respuesta yo = h.pedir("GET", "/v1/yo", {}, s.token("carla@otra.test"));
  EXPECT_EQ(yo.cuerpo["organizaciones"][0]["carpetaRaizId"], "r2");
  // The second membership gives no role in the data above, so this checks the default, "editor".
  EXPECT_EQ(yo.cuerpo["organizaciones"][1]["rol"], "editor");
  // The folder's own role wins over the one the person has in the company, "editor".
  EXPECT_EQ(h.pedir("GET", "/v1/carpetas/d", {}, s.token("carla@otra.test")).cuerpo["rol"], "lector");
  // Another company's folders are out of reach.
  EXPECT_EQ(h.pedir("GET", "/v1/carpetas/r2", {}, s.token()).estado, 404);

  // A company with only an id is not enough: the call must report it through its message.
  EXPECT_NE(s.sembrar(json::parse(R"({"empresas": [{"id": "e3"}]})")), "");
}

// ---------------------------------------------------------------------------
// Request log

TEST_F(ServicioTest, ElRegistroGuardaCabecerasYCuerpo) {
  // Emptying the log first lets the positions 0 and 1 below stand for exactly these two requests.
  s.borrar_pedidos();
  h.pedir("POST", "/v1/descargas", json{{"archivoId", "nada"}}, tok);
  h.pedir("GET", "/v1/carpetas/a%2Fb?x=1");
  auto todos = s.pedidos();
  ASSERT_EQ(todos.size(), 2u);
  EXPECT_EQ(todos[0].metodo, "POST");
  EXPECT_EQ(todos[0].ruta, "/v1/descargas");
  // The name is asked for in lower case although it was sent capitalised: header lookup must
  // ignore case.
  EXPECT_EQ(todos[0].cabecera("authorization"), "Bearer " + tok);
  EXPECT_EQ(todos[0].cabecera("Content-Type"), "application/json");
  EXPECT_EQ(todos[0].json(), (json{{"archivoId", "nada"}}));
  EXPECT_EQ(todos[0].estado, 404);
  // The log keeps the path as it was sent, still encoded and with its query. The filters and
  // regular expressions of the tests work on that form.
  EXPECT_EQ(todos[1].ruta, "/v1/carpetas/a%2Fb?x=1");
  EXPECT_FALSE(todos[1].cabecera("Authorization"));
  // The client never sent this header, and the log must hold only what came from the client.
  EXPECT_FALSE(todos[1].cabecera("REMOTE_ADDR"));
  EXPECT_EQ(todos[1].tamano_cuerpo, 0u);
  EXPECT_EQ(s.pedidos("GET", "/v1/carpetas").size(), 1u);
  s.borrar_pedidos();
  EXPECT_TRUE(s.pedidos().empty());
}

// ---------------------------------------------------------------------------
// Faults

TEST_F(ServicioTest, SecuenciaDeEstadosYLuegoNormal) {
  // The actions are used up in order, one per matching request: 503, 503, 502, then an empty 200.
  // The fifth request finds none left and gets the real answer.
  s.averiar("GET", "/v1/yo",
            {Accion::error(503, "ocupado").repetir(2), Accion::responder_texto(502, "<html>puerta</html>"),
             Accion::responder(200, nullptr)});
  s.averiar(Averia{"", "^/v1/carpetas/r[a-z]*$", true, {Accion::error(500, "x").siempre()}});

  std::vector<Respuesta> r;
  for (int i = 0; i < 5; ++i) r.push_back(h.pedir("GET", "/v1/yo", {}, tok));
  EXPECT_EQ(r[0].estado, 503);
  EXPECT_EQ(r[0].codigo(), "ocupado");
  EXPECT_EQ(r[1].estado, 503);
  EXPECT_EQ(r[2].estado, 502);
  EXPECT_EQ(r[2].texto, "<html>puerta</html>");
  EXPECT_EQ(r[2].cabeceras.find("Content-Type")->second, "text/html");
  EXPECT_EQ(r[3].estado, 200);
  EXPECT_EQ(r[3].texto, "");
  EXPECT_EQ(r[4].estado, 200);  // the sequence is used up: normal again
  EXPECT_EQ(r[4].cuerpo["usuario"]["correo"], Servicio::CORREO_DEMO);

  // An action marked siempre is not used up, so this rule lasts until quitar_averias removes it.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.pedir("GET", "/v1/carpetas/raiz", {}, tok).estado, 500);
  EXPECT_EQ(h.pedir("GET", "/v1/carpetas/raiz?x", {}, tok).estado, 200);  // the regex must match the whole path
  s.quitar_averias();
  EXPECT_EQ(h.pedir("GET", "/v1/carpetas/raiz", {}, tok).estado, 200);
}

TEST_F(ServicioTest, CortesYEtagsAveriados) {
  // Cut before handling: no answer, no effect.
  std::string f = s.poner_archivo("f.txt", Contenido::de_bytes("x"));
  s.averiar("PATCH", "/v1/archivos/", {Accion::cortar()});
  // Status 0 is the same in both kinds of cut: the caller cannot tell from it whether the change
  // was made. Only the file's path afterwards tells them apart.
  EXPECT_EQ(h.pedir("PATCH", "/v1/archivos/" + f, json{{"nombre", "g.txt"}}, tok).estado, 0);
  EXPECT_EQ(s.ruta_de(f), "f.txt");
  // Cut after handling: no answer, but the change is made.
  s.averiar("PATCH", "/v1/archivos/", {Accion::cortar_despues()});
  EXPECT_EQ(h.pedir("PATCH", "/v1/archivos/" + f, json{{"nombre", "g.txt"}}, tok).estado, 0);
  EXPECT_EQ(s.ruta_de(f), "g.txt");
  EXPECT_EQ(s.pedidos("PATCH", "").size(), 2u);  // both reached the log

  // Parts without or with a bad etag, direct (header) and through the API (JSON).
  s.forzar_partes(true);
  // A 3-byte file gets a plan in parts because forzar_partes overrides the size threshold. The
  // same two etag faults are then tried on each route.
  for (bool directo : {true, false}) {
    s.partes_directas(directo);
    std::string v = crear_subida(Servicio::RAIZ, "p.bin", 3)["versionId"];
    std::string ruta = "/v1/subidas/" + v + "/partes/1";
    // In direct mode each attempt asks for a new signature first. That request is a POST, so it
    // does not use up an action of the PUT rule.
    auto enviar = [&] {
      if (!directo) return h.subir(s.base() + ruta, "abc", "application/octet-stream", tok);
      return h.subir(h.pedir("POST", ruta + "/firmar", json::object(), tok).cuerpo["url"], "abc", "");
    };
    std::string donde = directo ? "/almacen/" : "/v1/subidas/";
    // The second etag holds the control character 0x7f between its quotes, a value that a client
    // has to detect before repeating it in a confirmation. The third upload finds no action left
    // and gets a normal etag.
    s.averiar("PUT", donde, {Accion::sin_etag(), Accion::etag_invalido("\"a\x7f\"")});
    Respuesta sin = enviar();
    Respuesta mala = enviar();
    Respuesta bien = enviar();
    ASSERT_EQ(sin.estado, 200);
    if (directo) {
      EXPECT_EQ(sin.cabeceras.count("ETag"), 0u);
      EXPECT_EQ(mala.cabeceras.find("ETag")->second, "\"a\x7f\"");
      EXPECT_EQ(bien.cabeceras.count("ETag"), 1u);
    } else {
      // Through the API the etag travels in the JSON body, so leaving it out means an empty body
      // with status 200.
      EXPECT_EQ(sin.texto, "");
      EXPECT_EQ(mala.cuerpo, (json{{"etag", "\"a\x7f\""}}));
      EXPECT_TRUE(bien.cuerpo["etag"].is_string());
    }
  }
}

// Runs a request on another thread; the result arrives through the future.
std::future<Respuesta> en_otro_hilo(const std::string& base, std::function<Respuesta(Http&)> f) {
  // The async policy forces a real thread; otherwise the request could wait until get() and never
  // reach the service meanwhile. The base and the function are copied, and the thread uses its own
  // client, so h stays free for the test.
  return std::async(std::launch::async, [base, f] {
    Http h(base);
    // The long timeout leaves room for the service to end a stall, so the test does not measure
    // the client giving up.
    h.cliente().set_read_timeout(60, 0);
    return f(h);
  });
}

TEST_F(ServicioTest, AtascosQueSeSueltan) {
  std::string grande = s.poner_archivo("g.bin", Contenido::de_patron(1 << 20, 3));
  // The address is obtained before the rules are set and the log is cleared, so the two requests
  // counted further down are just the stalled ones.
  std::string url = h.pedir("POST", "/v1/descargas", json{{"archivoId", grande}}, tok).cuerpo["url"];
  s.averiar("GET", "/v1/yo", {Accion::atascar()});
  s.averiar("GET", "/almacen/", {Accion::atascar_cuerpo(1000)});
  s.borrar_pedidos();

  // Stalled before the head: the client waits until the stall is released,
  // then sees the connection closed without an answer.
  auto yo = en_otro_hilo(s.base(), [&](Http& x) { return x.pedir("GET", "/v1/yo", {}, tok); });
  // Stalled after the head and 1000 body bytes.
  std::promise<std::size_t> llegaron;
  auto bajada = std::async(std::launch::async, [&] {
    httplib::Client c(s.base());
    c.set_url_encode(false);
    std::size_t total = 0;
    int estado = 0;
    // The streaming form of Get reports the head and the body pieces as they arrive; a plain Get
    // would return nothing until the stalled body ended.
    auto r = c.Get(
        Http::sin_base(url), httplib::Headers{},
        [&](const httplib::Response& res) {
          estado = res.status;
          return true;
        },
        [&](const char*, std::size_t n) {
          total += n;
          // The total is compared for equality so that the promise is set only once; a second
          // set_value would throw. It holds because the service stops at exactly 1000 bytes.
          if (total == 1000) llegaron.set_value(total);
          return true;
        });
    return std::make_pair(estado, static_cast<bool>(r));
  });
  // The stalls may be released only after both requests are in the log and the 1000 bytes have
  // arrived; released earlier, there might be nothing stalled yet.
  ASSERT_TRUE(s.esperar_pedidos(2));
  EXPECT_EQ(llegaron.get_future().get(), 1000u);
  // A wait of zero only asks for the state: the request must still be open at this moment.
  EXPECT_EQ(yo.wait_for(0s), std::future_status::timeout);
  s.soltar_atascos();
  EXPECT_EQ(yo.get().estado, 0);
  auto [estado, completa] = bajada.get();
  EXPECT_EQ(estado, 200);
  // The head had already said 200, but the body ended before its announced length, so the result
  // counts as failed. A caller that looked only at the status would take the file for complete.
  EXPECT_FALSE(completa);
  // The rules were used once: the same requests now work.
  EXPECT_EQ(h.pedir("GET", "/v1/yo", {}, tok).estado, 200);
  EXPECT_EQ(h.bajar(url).texto.size(), 1u << 20);
}

TEST(ServicioVida, ParaSinColgarseConAtascosYDemorasPendientes) {
  // Declared outside the block so that they outlive the service. A future from std::async waits in
  // its destructor, so inside the block it would wait for requests that only the service's end can
  // release.
  std::future<Respuesta> atascado, demorado;
  {
    Servicio s;
    std::string tok = s.token();
    // Which of the two threads gets the stall and which the delay is not fixed, and need not be:
    // both must end with no answer. With a delay of one hour, a stop that waited for it would be
    // unmistakable.
    s.averiar("GET", "/v1/yo", {Accion::atascar(), Accion::esperar(std::chrono::hours(1))});
    atascado = en_otro_hilo(s.base(), [tok](Http& x) { return x.pedir("GET", "/v1/yo", {}, tok); });
    demorado = en_otro_hilo(s.base(), [tok](Http& x) { return x.pedir("GET", "/v1/yo", {}, tok); });
    // Both actions must be taken before the next request, or that one could receive the stall or
    // the delay itself.
    ASSERT_TRUE(s.esperar_pedidos(2));
    // An idle kept-alive connection must not hold the stop either.
    Http ocioso(s.base());
    EXPECT_EQ(ocioso.pedir("GET", "/v1/yo", {}, tok).estado, 200);
  }
  // Reaching this line already shows that the destructor returned with both requests pending.
  EXPECT_EQ(atascado.get().estado, 0);
  EXPECT_EQ(demorado.get().estado, 0);
}

TEST(ServicioVida, DetenerRechazaConexionesYReanudarVuelve) {
  Servicio s;
  std::string tok = s.token();
  std::string base = s.base();
  s.detener();
  httplib::Client c(base);
  auto r = c.Get("/v1/yo");
  ASSERT_FALSE(r);
  // The kind of error matters: Connection means that nobody accepted, unlike a cut, where the
  // connection is made and then lost.
  EXPECT_EQ(r.error(), httplib::Error::Connection);
  ASSERT_TRUE(s.reanudar());
  // The address must be the same after resuming, since clients keep the base they were given at
  // the start.
  EXPECT_EQ(s.base(), base);
  EXPECT_EQ(Http(base).pedir("GET", "/v1/yo", {}, tok).estado, 200);  // state and tokens kept

  // Here no service was ever started at the address, and the client must see the same error as
  // with a stopped one.
  httplib::Client nada(Servicio::base_sin_servicio());
  auto r2 = nada.Get("/v1/yo");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), httplib::Error::Connection);
}

// ---------------------------------------------------------------------------
// HTTPS

X509_STORE* almacen_con(const std::string& pem) {
  // Builds a certificate store that trusts only the given CA. The caller receives ownership; the
  // tests pass it on to the HTTPS client, which frees it.
  X509_STORE* st = X509_STORE_new();
  // The BIO reads straight from pem without copying it, so pem must stay alive until the BIO is
  // freed below.
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  X509_STORE_add_cert(st, c);
  // The store holds its own reference to the certificate, so this releases only the local one.
  X509_free(c);
  BIO_free(b);
  return st;
}

TEST(ServicioHttps, ConfiaConLaCaDePruebaYNoConOtra) {
  Opciones op;
  op.https = true;
  Servicio s(op);
  ASSERT_EQ(s.base().rfind("https://127.0.0.1:", 0), 0u);
  ASSERT_NE(s.ca_pem().find("BEGIN CERTIFICATE"), std::string::npos);
  std::string tok = s.token();
  std::string f = s.poner_archivo("f.txt", Contenido::de_bytes("hola"));

  // The certificate has to be valid for both the address and the name, because clients may reach
  // the service by either.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    httplib::SSLClient buena(host, s.puerto());
    buena.set_ca_cert_store(almacen_con(s.ca_pem()));
    // With verification on and only the test CA in the store, success depends on the service's
    // certificate and not on the system's list of CAs.
    buena.enable_server_certificate_verification(true);
    auto r = buena.Get("/v1/yo", httplib::Headers{{"Authorization", "Bearer " + tok}});
    ASSERT_TRUE(r) << host << ": " << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200);
    // Signed addresses point at the same HTTPS server.
    auto d = buena.Post("/v1/descargas", httplib::Headers{{"Authorization", "Bearer " + tok}},
                        R"({"archivoId":")" + f + R"("})", "application/json");
    ASSERT_TRUE(d);
    std::string url = json::parse(d->body)["url"];
    EXPECT_EQ(url.rfind(s.base() + "/almacen/", 0), 0u) << url;
    auto b = buena.Get(Http::sin_base(url));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->body, "hola");
  }

  // Same server and same host as above; only the trusted CA differs, so the failure can only come
  // from the chain of trust. It must appear as a verification error and not as a failed
  // connection.
  httplib::SSLClient ajena("127.0.0.1", s.puerto());
  ajena.set_ca_cert_store(almacen_con(ca_desconocida_pem()));
  ajena.enable_server_certificate_verification(true);
  auto r = ajena.Get("/v1/yo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), httplib::Error::SSLServerVerification);
}

}  // namespace
}  // namespace tovix::dev
