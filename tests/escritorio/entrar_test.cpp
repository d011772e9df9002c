#include "escritorio/entrar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <tuple>
#include <filesystem>
#include <string>
#include <vector>

#include "apoyo/temporal.h"
#include "escritorio/borrador.h"

namespace tovix {
namespace {

using prueba::CarpetaTemporal;

// Answers queued by the test; records every request the window makes.
class ApiFalsa final : public ApiEntrar {
 public:
  mutable std::vector<std::string> pedidos;
  mutable std::deque<Resultado<RespuestaEntrar>> entradas;
  mutable std::deque<Resultado<Cuenta>> codigos;

  Resultado<RespuestaEntrar> entrar(const std::string& correo, const std::string& clave) const override {
    pedidos.push_back("entrar " + correo + " " + clave);
    auto r = entradas.front();
    entradas.pop_front();
    return r;
  }
  Resultado<Cuenta> confirmar_codigo(const std::string& desafio, const std::string& codigo) const override {
    pedidos.push_back("codigo " + desafio + " " + codigo);
    auto r = codigos.front();
    codigos.pop_front();
    return r;
  }
};

Cuenta con_token(std::string t) {
  Cuenta c;
  c.token = std::move(t);
  return c;
}

struct Rect {
  int x, y, ancho, alto;
  bool cruza(const Rect& o) const { return x < o.x + o.ancho && o.x < x + ancho && y < o.y + o.alto && o.y < y + alto; }
};

// Text as a proportional font would set it, scaled with the DPI: a fixed
// width per character (wider in the title font, and `ensanche` for a
// language or font that runs wider) and greedy wrapping at spaces.
class MedidorFalso final : public Medidor {
 public:
  MedidorFalso(int dpi, int ensanche = 100) : dpi_(dpi), ensanche_(ensanche) {}
  int ancho(std::string_view texto, bool titulo) const override {
    int caracteres = 0;
    for (unsigned char c : texto) caracteres += (c & 0xC0) != 0x80;
    return escalar(caracteres * (titulo ? 13 : 8) * ensanche_ / 100, dpi_);
  }
  int alto(std::string_view texto, bool titulo, int ancho_maximo) const override {
    int lineas = 1, linea = 0;
    const int espacio = this->ancho(" ", titulo);
    for (std::size_t i = 0; i <= texto.size();) {
      std::size_t fin = std::min(texto.find(' ', i), texto.size());
      const int palabra = this->ancho(texto.substr(i, fin - i), titulo);
      if (linea > 0 && linea + espacio + palabra > ancho_maximo) {
        ++lineas;
        linea = palabra;
      } else {
        linea += (linea > 0 ? espacio : 0) + palabra;
      }
      i = fin + 1;
    }
    return lineas * escalar(titulo ? 32 : 19, dpi_);
  }

 private:
  int dpi_, ensanche_;
};

TEST(VentanaEntrar, LaDisposicionCabeYEscalaConElDpiEnAmbosIdiomas) {
  struct Caso {
    Idioma idioma;
    int dpi;
    int ensanche;
  };
  const Caso casos[] =
      {
          {Idioma::Ingles, 96, 100},   {Idioma::Espanol, 96, 100},  {Idioma::Ingles, 144, 100},
          {Idioma::Espanol, 144, 100}, {Idioma::Espanol, 120, 100}, {Idioma::Espanol, 192, 100},
          {Idioma::Espanol, 96, 140},  // a wider font: the links take two rows
          {Idioma::Ingles, 96, 70},    // a narrow one: they share a row
      };
  for (const Caso& c : casos) {
    SCOPED_TRACE("idioma " + std::to_string(int(c.idioma)) + " dpi " + std::to_string(c.dpi) + " ensanche " +
                 std::to_string(c.ensanche));
    const MedidorFalso medidor(c.dpi, c.ensanche);
    const Disposicion d = disponer_entrar(c.idioma, medidor, c.dpi);
    EXPECT_EQ(d.ancho, escalar(ANCHO_ENTRAR, c.dpi));
    const Textos& t = textos(c.idioma);
    for (const Control& c2 : d.controles) {
      SCOPED_TRACE("pieza " + std::to_string(int(c2.pieza)));
      EXPECT_GE(c2.x, 0);
      EXPECT_GE(c2.y, 0);
      EXPECT_LE(c2.x + c2.ancho, d.ancho);
      EXPECT_LE(c2.y + c2.alto, d.alto);
      // Every text the control may show fits whole: buttons on one line,
      // static text wrapped within its width.
      for (std::string_view texto : textos_de_pieza(t, c.idioma, c2.pieza)) {
        if (c2.clase == ClaseControl::Boton) {
          EXPECT_LE(medidor.ancho(texto, false) + 2 * escalar(12, c.dpi), c2.ancho) << texto;
          EXPECT_LE(medidor.alto(texto, false, c2.ancho), c2.alto) << texto;
        } else {
          EXPECT_LE(medidor.alto(texto, c2.fuente_titulo, c2.ancho), c2.alto) << texto;
        }
      }
    }
    for (Pagina p : {Pagina::Clave, Pagina::Codigo})
      for (bool ocupada : {false, true}) {
        std::vector<Control> visibles;
        for (const Control& c2 : d.controles)
          if (visible_en(c2.pieza, p, ocupada) && c2.pieza != Pieza::Aviso)  // shares the error line's place
            visibles.push_back(c2);
        for (size_t i = 0; i < visibles.size(); ++i)
          for (size_t j = i + 1; j < visibles.size(); ++j) {
            const Control &a = visibles[i], &b = visibles[j];
            EXPECT_FALSE((Rect{a.x, a.y, a.ancho, a.alto}.cruza(Rect{b.x, b.y, b.ancho, b.alto})))
                << "controls " << int(a.pieza) << " and " << int(b.pieza) << " overlap on page " << int(p)
                << (ocupada ? " while busy" : "");
          }
      }
    const Control& izquierdo = d.controles[static_cast<std::size_t>(Pieza::EnlaceIzquierdo)];
    const Control& derecho = d.controles[static_cast<std::size_t>(Pieza::EnlaceDerecho)];
    if (c.ensanche != 100) {
      EXPECT_EQ(izquierdo.y == derecho.y, c.ensanche < 100);
    }
  }
  // The same texts at 150 % make a window 1.5 times as large, give or take rounding.
  const Disposicion a = disponer_entrar(Idioma::Espanol, MedidorFalso(96), 96);
  const Disposicion b = disponer_entrar(Idioma::Espanol, MedidorFalso(144), 144);
  EXPECT_EQ(b.ancho * 2, a.ancho * 3);
  EXPECT_NEAR(b.alto, a.alto * 3 / 2, 12);
}

TEST(VentanaEntrar, EscalarRedondeaAlPixelMasCercano) {
  const std::tuple<int, int, int> casos[] = {
      {400, 96, 400},  {400, 144, 600}, {32, 120, 40}, {15, 144, 23},
      {-15, 144, -23}, {-24, 120, -30}, {1, 96, 1},    {0, 192, 0},
  };
  for (auto [largo, dpi, esperado] : casos) EXPECT_EQ(escalar(largo, dpi), esperado) << largo << " @ " << dpi;
}

TEST(VentanaEntrar, ElTabuladorRecorreLosControlesVisiblesEnOrdenDeCreacion) {
  const auto controles = disponer_entrar(Idioma::Espanol, MedidorFalso(96), 96).controles;
  auto orden = [&](Pagina p, bool ocupada) {
    std::vector<int> ids;
    for (const Control& c : controles)
      if (visible_en(c.pieza, p, ocupada) && habilitada(c.pieza, ocupada) && (c.estilo & estilo::TABULADOR))
        ids.push_back(c.id);
    return ids;
  };
  EXPECT_EQ(orden(Pagina::Clave, false),
            (std::vector<int>{ID_CORREO, ID_CLAVE, ID_VER_CLAVE, ID_PRIMARIO, ID_ENLACE_IZQUIERDO, ID_ENLACE_DERECHO}));
  EXPECT_EQ(orden(Pagina::Codigo, false), (std::vector<int>{ID_CODIGO, ID_PRIMARIO, ID_ENLACE_IZQUIERDO}));
  // While a request runs, Cancel is all the user can reach.
  EXPECT_EQ(orden(Pagina::Clave, true), std::vector<int>{ID_CANCELAR});
  EXPECT_EQ(orden(Pagina::Codigo, true), std::vector<int>{ID_CANCELAR});
  // The focus after a switch lands on a visible field of that page.
  for (Pagina p : {Pagina::Clave, Pagina::Codigo}) {
    int foco = vista_de_pagina(textos(Idioma::Ingles), p).foco;
    auto it = std::find_if(controles.begin(), controles.end(), [&](const Control& c) { return c.id == foco; });
    ASSERT_NE(it, controles.end());
    EXPECT_TRUE(visible_en(it->pieza, p));
    EXPECT_EQ(it->clase, ClaseControl::Edicion);
  }
}

TEST(VentanaEntrar, ElBotonPrincipalDiceQueEntraMientrasEspera) {
  const Textos& en = textos(Idioma::Ingles);
  const Textos& es = textos(Idioma::Espanol);
  EXPECT_EQ(texto_primario(en, Pagina::Clave, false), "Sign in");
  EXPECT_EQ(texto_primario(en, Pagina::Codigo, false), "Verify");
  EXPECT_EQ(texto_primario(en, Pagina::Clave, true), "Signing in\u2026");
  EXPECT_EQ(texto_primario(es, Pagina::Codigo, true), "Entrando\u2026");
}

TEST(VentanaEntrar, ColoresYCaracterDeLaClave) {
  EXPECT_EQ(color_de_texto(Pieza::Error), (Color{220, 38, 38}));
  EXPECT_EQ(color_de_texto(Pieza::Aviso), (Color{102, 115, 128}));
  EXPECT_EQ(color_de_texto(Pieza::Subtitulo), (Color{102, 115, 128}));
  EXPECT_EQ(color_de_texto(Pieza::Titulo), std::nullopt);
  EXPECT_EQ(color_de_texto(Pieza::Etiqueta), std::nullopt);
  const Textos& t = textos(Idioma::Ingles);
  EXPECT_EQ(caracter_de_clave(false), u'\u25CF');
  EXPECT_EQ(caracter_de_clave(true), u'\0');
  EXPECT_EQ(texto_ver_clave(t, false), "Show");
  EXPECT_EQ(texto_ver_clave(t, true), "Hide");
}

TEST(VentanaEntrar, AlAbrirDiceSiLaSesionTerminoYRellenaElCorreo) {
  struct Caso {
    Idioma idioma;
    AperturaEntrar apertura;
    std::optional<std::string> borrador;
    std::string correo;
    std::string_view aviso;
    int foco;
  };
  const Caso casos[] = {
      {Idioma::Ingles, {}, std::nullopt, "", "", ID_CORREO},
      {Idioma::Ingles, {}, "an", "an", "We restored the email you were typing.", ID_CLAVE},
      // After a 401 the account's e-mail wins over an older draft.
      {Idioma::Ingles,
       {true, "ana@example.com"},
       "otro@x",
       "ana@example.com",
       "Your session ended; sign in again.",
       ID_CLAVE},
      {Idioma::Espanol,
       {true, "ana@example.com"},
       std::nullopt,
       "ana@example.com",
       "Tu sesión terminó; vuelve a entrar.",
       ID_CLAVE},
      // Its e-mail unknown: the draft if any, and the reason still shown.
      {Idioma::Espanol, {true, ""}, "bru", "bru", "Tu sesión terminó; vuelve a entrar.", ID_CLAVE},
      {Idioma::Ingles, {true, ""}, std::nullopt, "", "Your session ended; sign in again.", ID_CORREO},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.correo + " / " + std::string(c.aviso));
    VistaInicial v = vista_inicial(textos(c.idioma), c.apertura, c.borrador);
    EXPECT_EQ(v.correo, c.correo);
    EXPECT_EQ(v.aviso, c.aviso);
    EXPECT_EQ(v.foco, c.foco);
  }
}

class SesionEntrarTest : public testing::Test {
 protected:
  CarpetaTemporal carpeta;
  ApiFalsa api;
  const Textos& t = textos(Idioma::Ingles);
  SesionEntrar s{api, Idioma::Ingles, carpeta.ruta(), "https://web.example"};
};

TEST_F(SesionEntrarTest, CorreoVacioPideLosDatosSinPreguntarAlServicio) {
  Efecto e = s.primario(" \t", "secreta", "");
  EXPECT_EQ(e.error, "Check your email and password.");
  EXPECT_EQ(e.aviso, "");
  EXPECT_EQ(e.pagina, Pagina::Clave);
  EXPECT_FALSE(e.cerrar);
  EXPECT_TRUE(api.pedidos.empty());
}

TEST_F(SesionEntrarTest, LaFallaDelServicioSeMuestraEnElIdiomaDeLaVentana) {
  struct Caso {
    Idioma idioma;
    Falla falla;
    std::string_view mensaje;
  };
  const std::vector<Caso> casos = {
      {Idioma::Ingles, Falla::api("credenciales", 401), "That email and password don't match."},
      {Idioma::Espanol, Falla::api("credenciales", 401), "El correo o la contraseña no coinciden."},
      {Idioma::Ingles, Falla::sin_internet("x"), mensajes_de_falla(Idioma::Ingles).error_sin_internet},
      {Idioma::Ingles, Falla::api("robot", 403), mensajes_de_falla(Idioma::Ingles).error_robot},
  };
  for (const Caso& c : casos) {
    SesionEntrar otra(api, c.idioma, carpeta.ruta());
    api.entradas.push_back(fallar(c.falla));
    Efecto e = otra.primario("ana@example.com", "mala", "");
    EXPECT_EQ(e.error, c.mensaje);
    EXPECT_EQ(e.pagina, Pagina::Clave);
    EXPECT_FALSE(otra.token());
  }
}

TEST_F(SesionEntrarTest, ConDosPasosPasaAlCodigoYVuelveTrasDemasiadosIntentos) {
  api.entradas.push_back(RespuestaEntrar{Codigo{true, "d1"}});
  Efecto e = s.primario(" ana@example.com ", "buena", "");
  EXPECT_EQ(e.pagina, Pagina::Codigo);
  EXPECT_EQ(e.error, "");
  EXPECT_EQ(e.aviso, "");
  EXPECT_EQ(s.pagina(), Pagina::Codigo);

  // A wrong code stays on the code page and keeps the challenge.
  api.codigos.push_back(fallar(Falla::api("codigoMfa", 400)));
  e = s.primario("ignored", "ignored", " 123456\n");
  EXPECT_EQ(e.error, "That code isn't right. Try the newest code.");
  EXPECT_EQ(e.pagina, Pagina::Codigo);

  api.codigos.push_back(fallar(Falla::api("intentos", 429)));
  e = s.primario("", "", "654321");
  EXPECT_EQ(e.error, mensajes_de_falla(Idioma::Ingles).error_intentos);
  EXPECT_EQ(e.pagina, Pagina::Clave);
  EXPECT_FALSE(e.vaciar_codigo);

  // Back on the password page, the button signs in again.
  api.entradas.push_back(fallar(Falla::api("credenciales", 401)));
  s.primario("ana@example.com", "buena", "");
  EXPECT_EQ(api.pedidos, (std::vector<std::string>{"entrar ana@example.com buena", "codigo d1 123456",
                                                   "codigo d1 654321", "entrar ana@example.com buena"}));
}

TEST_F(SesionEntrarTest, VolverDejaElDesafioVaciaElCodigoYConservaLosMensajes) {
  api.entradas.push_back(RespuestaEntrar{Codigo{true, "d1"}});
  s.primario("ana@example.com", "buena", "");
  api.codigos.push_back(fallar(Falla::api("codigoMfa", 400)));
  s.primario("", "", "1");

  Efecto e = s.enlace_izquierdo();
  EXPECT_EQ(e.pagina, Pagina::Clave);
  EXPECT_TRUE(e.vaciar_codigo);
  EXPECT_FALSE(e.error);  // the last error stays shown
  EXPECT_FALSE(e.aviso);
  EXPECT_TRUE(e.abrir.empty());
  EXPECT_EQ(s.pagina(), Pagina::Clave);
}

TEST_F(SesionEntrarTest, LosEnlacesAbrenLasPaginasWebSoloEnLaPaginaDeClave) {
  EXPECT_EQ(s.enlace_izquierdo().abrir, "https://web.example/signup");
  EXPECT_EQ(s.enlace_derecho().abrir, "https://web.example/forgot-password");
  EXPECT_EQ(s.pagina(), Pagina::Clave);
}

TEST_F(SesionEntrarTest, ElTokenCierraLaVentanaYBorraElBorrador) {
  s.correo_cambiado("ana@example.com");
  ASSERT_TRUE(std::filesystem::exists(carpeta / ARCHIVO_BORRADOR));

  // An account without token is the client's unreadable answer: the window stays.
  api.entradas.push_back(RespuestaEntrar{Cuenta{}});
  Efecto e = s.primario("ana@example.com", "buena", "");
  EXPECT_EQ(e.error, "Something went wrong on this PC. Try again.");
  EXPECT_FALSE(e.cerrar);
  EXPECT_TRUE(std::filesystem::exists(carpeta / ARCHIVO_BORRADOR));

  api.entradas.push_back(RespuestaEntrar{con_token("tok-1")});
  e = s.primario("ana@example.com", "buena", "");
  EXPECT_TRUE(e.cerrar);
  EXPECT_EQ(s.token(), "tok-1");
  EXPECT_FALSE(std::filesystem::exists(carpeta / ARCHIVO_BORRADOR));
}

TEST_F(SesionEntrarTest, ElCodigoCorrectoTambienEntrega) {
  api.entradas.push_back(RespuestaEntrar{Codigo{true, "d9"}});
  s.primario("ana@example.com", "buena", "");
  api.codigos.push_back(con_token("tok-2"));
  Efecto e = s.primario("", "", "000111");
  EXPECT_TRUE(e.cerrar);
  EXPECT_EQ(s.token(), "tok-2");
}

TEST_F(SesionEntrarTest, MientrasEsperaNoEmpiezaOtroYCancelarIgnoraLaRespuestaTardia) {
  // Reach the code page, so that a cancelled step must keep the challenge.
  api.entradas.push_back(RespuestaEntrar{Codigo{true, "d1"}});
  s.primario("ana@example.com", "buena", "");
  ASSERT_EQ(s.pagina(), Pagina::Codigo);

  auto primero = s.empezar("", "", "111111");
  ASSERT_TRUE(primero);
  EXPECT_TRUE(s.ocupada());
  EXPECT_EQ(primero->pedido.pagina, Pagina::Codigo);
  EXPECT_EQ(primero->pedido.desafio, "d1");
  EXPECT_FALSE(s.empezar("", "", "222222"));  // Enter again while waiting

  Efecto e = s.cancelar();
  EXPECT_EQ(e.ocupada, false);
  EXPECT_FALSE(e.error);
  EXPECT_FALSE(s.ocupada());
  EXPECT_EQ(s.pagina(), Pagina::Codigo);
  EXPECT_FALSE(s.cancelar().ocupada);  // nothing left to cancel

  // The stalled request answers after all, with a token: it is ignored.
  api.codigos.push_back(con_token("tarde"));
  e = s.terminar(primero->turno, ejecutar_paso(api, primero->pedido));
  EXPECT_FALSE(e.cerrar);
  EXPECT_FALSE(e.ocupada);
  EXPECT_FALSE(e.pagina);
  EXPECT_FALSE(s.token());

  // The next try runs as usual.
  auto segundo = s.empezar("", "", "333333");
  ASSERT_TRUE(segundo);
  EXPECT_NE(segundo->turno, primero->turno);
  EXPECT_FALSE(s.terminar(primero->turno, RespuestaPaso{Token{"viejo"}, std::nullopt}).ocupada);
  EXPECT_TRUE(s.ocupada());
  api.codigos.push_back(con_token("tok-3"));
  e = s.terminar(segundo->turno, ejecutar_paso(api, segundo->pedido));
  EXPECT_EQ(e.ocupada, false);
  EXPECT_TRUE(e.cerrar);
  EXPECT_EQ(s.token(), "tok-3");
  EXPECT_EQ(api.pedidos,
            (std::vector<std::string>{"entrar ana@example.com buena", "codigo d1 111111", "codigo d1 333333"}));
}

TEST_F(SesionEntrarTest, ElBorradorSigueAlCampoDeCorreo) {
  EXPECT_EQ(s.borrador(), std::nullopt);
  s.correo_cambiado("a");
  EXPECT_EQ(s.borrador(), "a");
  s.correo_cambiado("");
  EXPECT_FALSE(std::filesystem::exists(carpeta / ARCHIVO_BORRADOR));
  s.correo_cambiado(" ana");
  EXPECT_EQ(s.borrador(), " ana");
  s.correo_cambiado("  ");
  EXPECT_EQ(s.borrador(), std::nullopt);
}

}  // namespace
}  // namespace tovix
