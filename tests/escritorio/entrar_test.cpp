#include "escritorio/entrar.h"

#include <gtest/gtest.h>

#include <deque>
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

TEST(VentanaEntrar, CadaPaginaMuestraSusControlesSinEncimarseYDentroDeLaVentana) {
  const auto controles = controles_entrar(textos(Idioma::Ingles));
  for (Pagina p : {Pagina::Clave, Pagina::Codigo}) {
    std::vector<Control> visibles;
    for (const Control& c : controles) {
      EXPECT_GE(c.x, 0);
      EXPECT_GE(c.y, 0);
      EXPECT_LE(c.x + c.ancho, ANCHO_ENTRAR);
      EXPECT_LE(c.y + c.alto, ALTO_ENTRAR);
      if (visible_en(c.pieza, p) && c.pieza != Pieza::Aviso) visibles.push_back(c);  // shares the error line's place
    }
    for (size_t i = 0; i < visibles.size(); ++i)
      for (size_t j = i + 1; j < visibles.size(); ++j) {
        const Control &a = visibles[i], &b = visibles[j];
        EXPECT_FALSE((Rect{a.x, a.y, a.ancho, a.alto}.cruza(Rect{b.x, b.y, b.ancho, b.alto})))
            << "controls " << int(a.pieza) << " and " << int(b.pieza) << " overlap on page " << int(p);
      }
  }
}

TEST(VentanaEntrar, ElTabuladorRecorreLosControlesVisiblesEnOrdenDeCreacion) {
  const auto controles = controles_entrar(textos(Idioma::Espanol));
  auto orden = [&](Pagina p) {
    std::vector<int> ids;
    for (const Control& c : controles)
      if (visible_en(c.pieza, p) && (c.estilo & estilo::TABULADOR)) ids.push_back(c.id);
    return ids;
  };
  EXPECT_EQ(orden(Pagina::Clave),
            (std::vector<int>{ID_CORREO, ID_CLAVE, ID_VER_CLAVE, ID_PRIMARIO, ID_ENLACE_IZQUIERDO, ID_ENLACE_DERECHO}));
  EXPECT_EQ(orden(Pagina::Codigo), (std::vector<int>{ID_CODIGO, ID_PRIMARIO, ID_ENLACE_IZQUIERDO}));
  // The focus after a switch lands on a visible field of that page.
  for (Pagina p : {Pagina::Clave, Pagina::Codigo}) {
    int foco = vista_de_pagina(textos(Idioma::Ingles), p).foco;
    auto it = std::find_if(controles.begin(), controles.end(), [&](const Control& c) { return c.id == foco; });
    ASSERT_NE(it, controles.end());
    EXPECT_TRUE(visible_en(it->pieza, p));
    EXPECT_EQ(it->clase, ClaseControl::Edicion);
  }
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
