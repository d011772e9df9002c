// The request frame against the development service over loopback HTTP:
// addresses, headers, status rules, and failures without an answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apoyo/banco.h"

namespace tovix {
namespace {

using dev::Accion;
using json = nlohmann::json;
using prueba::Banco;

// The client strips the slashes at the end of its base address, so base + "///" gives the same
// base() and the same request paths as the bare address. A slash left in place would show up as a
// doubled one in ruta.
TEST(Marco, BarrasFinalesDeLaBaseNoCambianLaDireccion) {
  Banco b;
  const std::string token = b.servicio.token();
  for (const std::string sufijo : {"", "/", "///"}) {
    // Cleared in each round, so that the count of two and the indexes below cover this round
    // alone.
    b.servicio.borrar_pedidos();
    Cliente c = b.cliente(token, {}, {}, b.servicio.base() + sufijo);
    EXPECT_EQ(c.base(), b.servicio.base());
    auto cuenta = c.yo();
    ASSERT_TRUE(cuenta) << cuenta.error().texto();
    EXPECT_EQ(cuenta->usuario.correo, dev::Servicio::CORREO_DEMO);
    auto vista = c.ver_carpeta(dev::Servicio::RAIZ);
    ASSERT_TRUE(vista) << vista.error().texto();
    const auto pedidos = b.servicio.pedidos();
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_EQ(pedidos[0].ruta, "/v1/yo");
    EXPECT_EQ(pedidos[1].ruta, "/v1/carpetas/raiz");
  }
  // A base made only of slashes shrinks to the empty string; stripping must stop at the start of
  // the text. No request is sent here.
  EXPECT_EQ(Cliente("///", std::nullopt, transporte_de_plataforma(), b.red).base(), "");
}

// Four calls give the four recorded requests p[0] to p[3] in this order, so a call added or moved
// here shifts the indexes below.
TEST(Marco, CabecerasDeCadaPedido) {
  Banco b;
  const std::string token = b.servicio.token();
  Cliente con = b.cliente(token);
  Cliente sin = b.cliente(std::nullopt);

  ASSERT_TRUE(con.yo());
  ASSERT_TRUE(con.mandar_a_papelera(true, b.servicio.crear_carpetas("Vieja")));
  // The client does not refuse for lack of a token: the request goes out as p[2] and the service
  // answers 401.
  EXPECT_EQ(sin.yo().error(), Falla::api("sesion", 401));
  (void)sin.entrar(dev::Servicio::CORREO_DEMO, dev::Servicio::CLAVE_DEMO);

  const auto p = b.servicio.pedidos();
  ASSERT_EQ(p.size(), 4u);
  // GET: token, no body, no Content-Type.
  EXPECT_EQ(p[0].cabecera("Authorization"), "Bearer " + token);
  EXPECT_FALSE(p[0].cabecera("Content-Type"));
  EXPECT_EQ(p[0].tamano_cuerpo, 0u);
  // Other methods: JSON, and {} when the operation has no body.
  EXPECT_EQ(p[1].cabecera("Authorization"), "Bearer " + token);
  EXPECT_EQ(p[1].cabecera("Content-Type"), "application/json");
  EXPECT_EQ(p[1].json(), json::object());
  // Without a token, no Authorization at all.
  EXPECT_FALSE(p[2].cabecera("Authorization"));
  EXPECT_FALSE(p[3].cabecera("Authorization"));
  EXPECT_EQ(p[3].cabecera("Content-Type"), "application/json");
  // With an Expect header the client would hold back the body until the service sent an interim
  // answer.
  for (const auto& x : p) EXPECT_FALSE(x.cabecera("Expect")) << x.ruta;
}

TEST(Marco, CodigoDeErrorDelCuerpoOPorDefecto) {
  // One answer of the service and the exact failure it must become. A text in the member "error"
  // of an object is taken as the code, even when empty. Otherwise the status decides: 500, 502 and
  // 503 give "servidor", while 400, 404 and 429 give "desconocido".
  struct Caso {
    Accion accion;
    Falla esperada;
  };
  // The filler alone is as long as the limit, so the whole body is over it. The JSON is valid:
  // were it read after all, the code would be "lejos" and the 429 case would fail.
  const std::string grande = R"({"error":"lejos","relleno":")" + std::string(TOPE_RESPUESTA_API, 'x') + "\"}";
  const Caso casos[] = {
      {Accion::error(401, "sesion"), Falla::api("sesion", 401)},
      {Accion::error(409, ""), Falla::api("", 409)},
      {Accion::responder_texto(404, "<html>no</html>"), Falla::api("desconocido", 404)},
      {Accion::responder_texto(502, ""), Falla::api("servidor", 502)},
      {Accion::responder(400, json{{"error", 5}}), Falla::api("desconocido", 400)},
      {Accion::responder(503, json{{"error", nullptr}}), Falla::api("servidor", 503)},
      {Accion::responder(500, json::array({json{{"error", "x"}}})), Falla::api("servidor", 500)},
      // Beyond the read limit the body counts as null.
      {Accion::responder_texto(429, grande, "application/json"), Falla::api("desconocido", 429)},
  };
  Banco b;
  Cliente c = b.con_sesion();
  for (const auto& caso : casos) {
    // Faults of the last round are removed first, so that only this case's answer is in place.
    b.servicio.quitar_averias();
    b.servicio.averiar("GET", "/v1/yo", {caso.accion});
    auto r = c.yo();
    ASSERT_FALSE(r) << caso.esperada.texto();
    EXPECT_EQ(r.error(), caso.esperada);
  }
  EXPECT_EQ(Falla::api("sesion", 401).texto(), "la API respondió 401: sesion");
}

// A success that cannot be read fails pedir but not enviar.
TEST(Marco, RespuestaIlegibleSoloParaQuienLeeLaRespuesta) {
  // The address alone fills the limit, so the quotes and braces around it push the body over.
  const std::string grande = R"({"url":")" + std::string(TOPE_RESPUESTA_API, 'u') + "\"}";
  const Accion acciones[] = {
      Accion::responder_texto(200, "<html>hola</html>"),
      Accion::responder(200, json{{"otra", "cosa"}}),
      Accion::responder_texto(200, ""),
      Accion::responder_texto(200, grande, "application/json"),
      Accion::responder_texto(204, ""),
  };
  Banco b;
  Cliente c = b.con_sesion();
  const std::string carpeta = b.servicio.crear_carpetas("C");
  for (const auto& a : acciones) {
    b.servicio.quitar_averias();
    // The same answer goes to both operations. pedir_descarga needs "url" from the body and fails,
    // while renombrar looks only at the status and succeeds.
    b.servicio.averiar("POST", "/v1/descargas", {a});
    b.servicio.averiar("PATCH", "/v1/carpetas/", {a});
    auto enlace = c.pedir_descarga("x");
    // Cut to 40 characters because one of the bodies is longer than the read limit.
    ASSERT_FALSE(enlace) << a.cuerpo.substr(0, 40);
    EXPECT_EQ(enlace.error().tipo, TipoFalla::RespuestaIlegible);
    EXPECT_FALSE(enlace.error().detalle.empty());
    EXPECT_TRUE(c.renombrar(true, carpeta, "D")) << a.cuerpo.substr(0, 40);
  }
  // Just under the limit is still read.
  b.servicio.quitar_averias();
  // The text before the address has 8 characters and the text after it 2, so the body is exactly
  // TOPE_RESPUESTA_API long. The limit itself is still allowed.
  const std::string justo = R"({"url":")" + std::string(TOPE_RESPUESTA_API - 10, 'u') + "\"}";
  b.servicio.averiar("POST", "/v1/descargas", {Accion::responder_texto(200, justo, "application/json")});
  auto enlace = c.pedir_descarga("x");
  ASSERT_TRUE(enlace) << enlace.error().texto();
  EXPECT_EQ(enlace->url.size(), TOPE_RESPUESTA_API - 10);
}

// The wait for the answer head has a limit; the check of the network is
// not asked then.
TEST(Marco, SinCabeceraDeRespuestaSeAgotaElTiempo) {
  Banco b;
  // If the network were asked, this state would turn the failure into SinInternet; TiempoAgotado
  // and a count of 0 show that it was not.
  b.red->estado = EstadoRed::SinPerfil;
  Cliente c = b.cliente(b.servicio.token(), prueba::limites_cortos());
  b.servicio.averiar("GET", "/v1/yo", {Accion::atascar()});
  auto r = c.yo();
  // Released before the assertions, because a failed ASSERT leaves the test at once and would skip
  // it.
  b.servicio.soltar_atascos();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, TipoFalla::TiempoAgotado) << r.error().texto();
  EXPECT_EQ(b.red->consultas, 0);
  // The next request opens a new connection and works.
  EXPECT_TRUE(c.yo());
}

TEST(Marco, CuerpoDeRespuestaDetenidoSeAgotaElTiempo) {
  Banco b;
  Cliente c = b.cliente(b.servicio.token(), prueba::limites_cortos());
  // The head does arrive here, so the limit on waiting for it is not enough; the stalled body must
  // run into a limit too.
  b.servicio.averiar("GET", "/v1/carpetas/", {Accion::atascar_cuerpo(5)});
  auto r = c.ver_carpeta(dev::Servicio::RAIZ);
  b.servicio.soltar_atascos();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, TipoFalla::TiempoAgotado) << r.error().texto();
}

// Without an answer, the system's view of the network decides the kind.
TEST(Marco, SinRespuestaSeClasificaPorLaRed) {
  const std::pair<EstadoRed, TipoFalla> casos[] = {
      {EstadoRed::SinPerfil, TipoFalla::SinInternet},
      {EstadoRed::SoloLocal, TipoFalla::SinInternet},
      {EstadoRed::Internet, TipoFalla::NoResponde},
      {EstadoRed::NivelDesconocido, TipoFalla::NoResponde},
  };
  Banco b;
  // Two ways to get no answer: an address where no service listens, and a connection cut after it
  // was made. Both must be classified alike.
  Cliente rechazado = b.cliente(std::nullopt, {}, {}, dev::Servicio::base_sin_servicio());
  Cliente cortado = b.con_sesion();
  // Lasting, because the fault has to serve all four rounds.
  b.servicio.averiar("GET", "/v1/yo", {Accion::cortar().siempre()});
  for (const auto& [estado, tipo] : casos) {
    // Both clients were built before this change, so they must ask for the state at the time of
    // the failure and not keep an earlier one.
    b.red->estado = estado;
    auto r = rechazado.entrar("a@b", "c");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo, tipo) << r.error().texto();
    EXPECT_FALSE(r.error().detalle.empty());
    auto s = cortado.yo();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().tipo, tipo) << s.error().texto();
  }
}

// The service going away and coming back: the pooled connection is stale,
// the request fails once without an answer and the next one works.
TEST(Marco, ElServicioDetenidoYReanudado) {
  Banco b;
  Cliente c = b.con_sesion();
  // This first exchange leaves a connection in the pool, the one that goes stale when the service
  // stops.
  ASSERT_TRUE(c.yo());
  b.servicio.detener();
  auto r = c.yo();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, TipoFalla::NoResponde) << r.error().texto();
  // The client keeps its base address, so the service has to come back on the same port.
  ASSERT_TRUE(b.servicio.reanudar());
  EXPECT_TRUE(c.yo());
}

// Failure details never show the session token nor a storage signature.
TEST(Marco, LosDetallesNoMuestranSecretos) {
  Banco b;
  const std::string token = b.servicio.token();
  Cliente c = b.cliente(token, prueba::limites_cortos());
  const std::string archivo = b.servicio.poner_archivo("a.bin", dev::Contenido::de_bytes("hola"));
  auto enlace = c.pedir_descarga(archivo);
  ASSERT_TRUE(enlace) << enlace.error().texto();
  const auto consulta = enlace->url.find('?');
  // Without a '?' the sum consulta + 1 would wrap to 0 and firma would be the whole address, a
  // text the search below could miss without notice.
  ASSERT_NE(consulta, std::string::npos);
  const std::string firma = enlace->url.substr(consulta + 1);

  b.servicio.averiar("GET", "/almacen/", {Accion::atascar()});
  b.servicio.averiar("GET", "/v1/yo", {Accion::atascar()});
  // Two requests that stall until the time-out, and an upload whose address has a blank in it.
  const Falla fallas[] = {c.bajar(enlace->url).error(), c.yo().error(),
                          c.subir_entero(enlace->url + "x y", "t", "d").error()};
  b.servicio.soltar_atascos();
  for (const Falla& f : fallas) {
    // An Api failure would carry only a status and a code, with no transport detail to search for
    // secrets.
    EXPECT_NE(f.tipo, TipoFalla::Api);
    EXPECT_EQ(f.texto().find(firma), std::string::npos) << f.texto();
    EXPECT_EQ(f.texto().find(token), std::string::npos) << f.texto();
  }
}

// Many threads share one client and its pool.
TEST(Marco, UnClienteParaVariosHilos) {
  Banco b;
  // One const client is shared by reference, so its calls must be usable from several threads
  // without a lock here.
  const Cliente c = b.con_sesion();
  std::atomic<int> bien{0};
  std::vector<std::thread> hilos;
  for (int i = 0; i < 4; ++i)
    hilos.emplace_back([&] {
      // Four threads with ten requests each make 40; a failed request is not counted and shows as
      // a lower total.
      for (int k = 0; k < 10; ++k)
        if (c.ver_carpeta(dev::Servicio::RAIZ)) ++bien;
    });
  // Joined before bien is read and before the locals captured by reference go away.
  for (auto& h : hilos) h.join();
  EXPECT_EQ(bien, 40);
}

}  // namespace
}  // namespace tovix
