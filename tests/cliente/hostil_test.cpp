// A broken or hostile service against the client's transport: redirects,
// plain HTTP, bodies that trickle, transfers cancelled from another thread.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "apoyo/banco.h"
#include "motor/subidas.h"

namespace tovix {
namespace {

using dev::Accion;
using dev::Contenido;
using prueba::Banco;

// A 3xx is the final answer: the token never reaches the other origin.
TEST(Hostil, UnaRedireccionEsLaRespuestaFinal) {
  Banco b;
  dev::Servicio otro;
  Cliente c = b.con_sesion();
  const std::string archivo = b.servicio.poner_archivo("a.txt", Contenido::de_bytes("hola"));
  const std::string enlace = c.pedir_descarga(archivo)->url;
  for (int estado : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(estado);
    b.servicio.quitar_averias();
    b.servicio.averiar("", "/", {Accion::redirigir(estado, otro.base() + "/v1/yo").siempre()});
    auto yo = c.yo();
    ASSERT_FALSE(yo);
    // Below 400 is success for the frame; the empty body does not decode.
    EXPECT_EQ(yo.error().tipo, TipoFalla::RespuestaIlegible) << yo.error().texto();
    auto bajada = c.bajar(enlace);
    ASSERT_FALSE(bajada);
    EXPECT_TRUE(bajada.error().es_api(static_cast<std::uint16_t>(estado))) << bajada.error().texto();
    EXPECT_TRUE(otro.pedidos().empty());
  }
}

// Storage transfers, which carry no token, follow up to 5 redirects to
// https:// addresses of any host (a storage behind a redirecting CDN); a
// GET after 301, 302, 303, 307 and 308, a PUT (its body again) after 307
// and 308. Anything else is the final answer.
TEST(Hostil, ElAlmacenSigueHastaCincoRedireccionesHttps) {
  dev::Opciones o;
  o.https = true;
  Banco b(o);
  Cliente c = b.cliente(b.servicio.token(), {}, b.servicio.ca_pem());
  const std::string base = b.servicio.base();
  const std::string enlace = c.pedir_descarga(b.servicio.poner_archivo("a.txt", Contenido::de_bytes("hola")))->url;
  const std::string sin_cifrar = "http://127.0.0.1:" + std::to_string(b.servicio.puerto()) + "/cdn/0";
  const struct {
    const char* que;
    std::vector<int> saltos;  // the statuses met on the way, in order
    std::string ultimo;       // where the last one points ("": the real address; "/": its path alone)
    bool llega_la_bajada, llega_la_subida;
  } casos[] = {
      {"one 302", {302}, "", true, false},
      {"one 307", {307}, "", true, true},
      {"five of every kind", {301, 302, 303, 307, 308}, "", true, false},
      {"five that keep method and body", {307, 308, 307, 308, 307}, "", true, true},
      {"six", {302, 302, 302, 302, 302, 302}, "", false, false},
      {"to http://, even on this machine", {302}, sin_cifrar, false, false},
      {"a path on the same origin", {307}, "/", true, true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    for (const bool es_subida : {false, true}) {
      b.servicio.quitar_averias();
      const std::string metodo = es_subida ? "PUT" : "GET";
      const std::string real =
          es_subida ? c.crear_subida(dev::Servicio::RAIZ, "b.txt", 5, "text/plain")->url.value() : enlace;
      for (std::size_t i = 0; i < caso.saltos.size(); ++i) {
        std::string destino = base + "/cdn/" + std::to_string(i + 1);
        if (i + 1 == caso.saltos.size()) {
          destino = caso.ultimo.empty() ? real : caso.ultimo == "/" ? real.substr(base.size()) : caso.ultimo;
        }
        b.servicio.averiar(metodo, "/cdn/" + std::to_string(i), {Accion::redirigir(caso.saltos[i], destino)});
      }
      b.servicio.borrar_pedidos();
      if (es_subida) {
        auto r = c.subir_entero(base + "/cdn/0", "text/plain", "datos");
        EXPECT_EQ(r.has_value(), caso.llega_la_subida) << (r ? "" : r.error().texto());
        if (!r) {
          EXPECT_EQ(r.error().tipo, TipoFalla::Api);
        }
      } else {
        auto r = c.bajar(base + "/cdn/0");
        EXPECT_EQ(r.has_value(), caso.llega_la_bajada) << (r ? "" : r.error().texto());
        if (r) {
          EXPECT_EQ(*r, "hola");
        }
      }
      for (const auto& p : b.servicio.pedidos()) EXPECT_FALSE(p.cabecera("Authorization")) << p.ruta;
    }
  }
}

TEST(Hostil, HttpSoloDentroDeEstaMaquina) {
  const struct {
    const char* url;
    bool permitida;
  } casos[] = {
      {"https://api.tovix.example/v1/yo", true},
      {"HTTPS://api.tovix.example", true},
      {"http://127.0.0.1:8080/v1/yo", true},
      {"http://127.255.3.4/x", true},
      {"http://localhost:9/x", true},
      {"http://LocalHost/x", true},
      {"http://[::1]:8080/x", true},
      {"http://api.tovix.example/v1/yo", false},
      {"http://10.0.0.1/x", false},
      {"http://127.0.0.1.nip.example/x", false},
      {"http://127.0.0.1@evil.example/x", false},
      {"http://evil.example\\@127.0.0.1/x", false},
      {"http://1270.0.0.1/x", false},
      {"http://127.0.0/x", false},
      {"http://127.0.0.256/x", false},
      {"http://[::2]/x", false},
      {"http://[::1/x", false},
      {"http://localhost.evil.example/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& caso : casos) {
    const std::string motivo = motivo_direccion_rechazada(caso.url);
    EXPECT_EQ(motivo.empty(), caso.permitida) << caso.url << " -> " << motivo;
  }
  EXPECT_EQ(motivo_direccion_rechazada("http://tovix.example/x?firma=secreta").find("secreta"), std::string::npos);
}

// Nothing leaves the machine in the clear: not the password (base address),
// nor file content or a download (storage addresses the service hands out).
TEST(Hostil, HttpFueraDeEstaMaquinaSeRechazaConMotivo) {
  Banco b;
  // A port on loopback with nothing on it, named so that it is not loopback.
  const std::string lejana = "http://tovix.example:1";
  Cliente sin_cifrar = b.cliente(std::nullopt, {}, {}, lejana);
  auto entrar = sin_cifrar.entrar(dev::Servicio::CORREO_DEMO, dev::Servicio::CLAVE_DEMO);
  ASSERT_FALSE(entrar);
  EXPECT_EQ(entrar.error().tipo, TipoFalla::NoResponde) << entrar.error().texto();
  EXPECT_NE(entrar.error().detalle.find("sin cifrar"), std::string::npos) << entrar.error().texto();
  EXPECT_EQ(b.red->consultas.load(), 0) << "a refusal is not a network question";
  // A setting to fix, and which address.
  EXPECT_EQ(rechazo_de_direccion(entrar.error()), Rechazo::SinCifrar);
  EXPECT_EQ(direccion_rechazada(entrar.error()), lejana);
  EXPECT_EQ(rechazo_de_direccion(Falla::no_responde("Connection refused (GET http://tovix.example:1/v1/yo)")),
            Rechazo::Ninguno);  // nothing listening there may be an outage

  Cliente c = b.con_sesion();
  const struct {
    const char* que;
    std::function<Falla()> hacer;
  } casos[] = {
      {"bajar", [&] { return c.bajar(lejana + "/almacen/x?firma=f").error(); }},
      {"bajar_a",
       [&] { return c.bajar_a(lejana + "/almacen/x", [](std::string_view) -> Hecho { return {}; }).error(); }},
      {"subir_entero", [&] { return c.subir_entero(lejana + "/almacen/x", "text/plain", "datos").error(); }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    const Falla f = caso.hacer();
    EXPECT_EQ(f.tipo, TipoFalla::RespuestaIlegible) << f.texto();
    EXPECT_NE(f.detalle.find("sin cifrar"), std::string::npos) << f.texto();
    EXPECT_EQ(f.detalle.find("firma=f"), std::string::npos) << f.texto();
  }
}

// Nesting deeper than any answer can have is refused before it is parsed,
// even inside a member the client would ignore; brackets in texts do not count.
TEST(Hostil, AnidamientoMasHondoQueLasRespuestas) {
  Banco b;
  Cliente c = b.con_sesion();
  auto vista_con = [](const std::string& extra) {
    return R"({"id":"raiz","rol":"admin","carpetas":[],"archivos":[],"extra":)" + extra + "}";
  };
  auto anidado = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  const struct {
    const char* que;
    std::string cuerpo;
    bool se_lee;
  } casos[] = {
      {"16 levels, one an unknown member's", vista_con(anidado(15)), true},
      {"17 levels", vista_con(anidado(16)), false},
      {"brackets inside a text", vista_con("\"" + std::string(1000, '[') + "\\\"{{\""), true},
      {"10 MiB of unclosed brackets", std::string(TOPE_RESPUESTA_API, '['), false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    b.servicio.quitar_averias();
    b.servicio.averiar("GET", "/v1/carpetas/", {Accion::responder_texto(200, caso.cuerpo, "application/json")});
    auto r = c.ver_carpeta(dev::Servicio::RAIZ);
    EXPECT_EQ(r.has_value(), caso.se_lee) << (r ? "" : r.error().texto());
    if (!r) {
      EXPECT_EQ(r.error().tipo, TipoFalla::RespuestaIlegible);
    }
  }
}

// A body that keeps arriving, but too slowly, ends as a time-out; one that
// arrives fast enough is untouched by the same limit.
TEST(Hostil, CuerpoQueGotea) {
  Banco b;
  Limites l;
  l.bytes_lentos = 1024;
  l.ventana_lenta = Milisegundos(300);
  Cliente c = b.cliente(b.servicio.token(), l);
  const std::string archivo = b.servicio.poner_archivo("lento.bin", Contenido::de_patron(3000, 7));
  const std::string enlace = c.pedir_descarga(archivo)->url;
  const struct {
    const char* que;
    Accion accion;
    bool llega;
  } casos[] = {
      {"10 bytes cada 30 ms", Accion::gotear(10, Milisegundos(30)), false},
      {"1 byte cada 5 ms", Accion::gotear(1, Milisegundos(5)), false},
      {"1000 bytes cada 30 ms", Accion::gotear(1000, Milisegundos(30)), true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    b.servicio.quitar_averias();
    b.servicio.averiar("GET", "/almacen/", {caso.accion});
    auto r = c.bajar(enlace);
    if (caso.llega) {
      ASSERT_TRUE(r) << r.error().texto();
      EXPECT_EQ(r->size(), 3000u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().tipo, TipoFalla::TiempoAgotado) << r.error().texto();
      EXPECT_NE(r.error().detalle.find("menos de 1024 bytes"), std::string::npos) << r.error().texto();
    }
  }
  // The API's answers are held to it too.
  b.servicio.quitar_averias();
  b.servicio.averiar("GET", "/v1/yo", {Accion::gotear(1, Milisegundos(20))});
  auto yo = c.yo();
  ASSERT_FALSE(yo);
  EXPECT_EQ(yo.error().tipo, TipoFalla::TiempoAgotado) << yo.error().texto();
}

// Transfers in progress end when cancelled from another thread, whether the
// answer head came or not, and nothing is tried again after that.
TEST(Hostil, CancelarDesdeOtroHilo) {
  const struct {
    const char* que;
    Accion accion;
    bool general;  // the client's own signal rather than the call's
  } casos[] = {
      {"download stalled mid-body, the call's signal", Accion::atascar_cuerpo(10), false},
      {"download stalled mid-body, the client's signal", Accion::atascar_cuerpo(10), true},
      {"download trickling, the client's signal", Accion::gotear(1, Milisegundos(50)), true},
      {"no answer head, the call's signal", Accion::atascar(), false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    Banco b;
    Cliente c = b.con_sesion();
    const std::string archivo = b.servicio.poner_archivo("a.bin", Contenido::de_patron(100000, 3));
    const std::string enlace = c.pedir_descarga(archivo)->url;
    b.servicio.averiar("GET", "/almacen/", {caso.accion});
    b.servicio.borrar_pedidos();
    Cancelacion propia;
    std::jthread cancelar([&] {
      b.servicio.esperar_pedidos(1);
      if (caso.general) {
        c.cancelar_transferencias();
      } else {
        propia.cancelar();
      }
    });
    auto r = c.bajar_a_cancelable(
        enlace, [](std::string_view) -> Hecho { return {}; }, propia);
    ASSERT_FALSE(r);
    EXPECT_TRUE(es_cancelacion(r.error())) << r.error().texto();
    EXPECT_FALSE(reintentable(r.error()));
    cancelar.join();
    if (caso.general) {
      // Every later exchange of that client fails at once, without a request.
      b.servicio.borrar_pedidos();
      auto yo = c.yo();
      ASSERT_FALSE(yo);
      EXPECT_TRUE(es_cancelacion(yo.error())) << yo.error().texto();
      EXPECT_TRUE(b.servicio.pedidos().empty());
    }
    b.servicio.soltar_atascos();
  }
}

}  // namespace
}  // namespace tovix
