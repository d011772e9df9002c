#include "escritorio/textos.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace tovix {
namespace {

constexpr Idioma IN = Idioma::Ingles;
constexpr Idioma ES = Idioma::Espanol;

static_assert(sizeof(Textos) == 61 * sizeof(std::string_view));
static_assert(sizeof(MensajesFalla) == 13 * sizeof(std::string_view));

std::string con_web(std::string s) {
  auto p = s.find("{web}");
  s.replace(p, 5, ANFITRION_WEB);
  return s;
}

TEST(MensajeDeFalla, SigueLasReglasEnOrden) {
  using M = std::string_view MensajesFalla::*;
  struct Caso {
    Falla falla;
    M esperado;
  };
  const Caso casos[] = {
      {Falla::api("planLleno", 402), &MensajesFalla::plan_lleno},
      // planLleno only counts with 402; other codes with 402 go on to the code table.
      {Falla::api("planLleno", 400), &MensajesFalla::error_pedido},
      {Falla::api("datos", 402), &MensajesFalla::error_datos},
      {Falla::api("datos", 400), &MensajesFalla::error_datos},
      {Falla::api("datos", 500), &MensajesFalla::error_datos},
      {Falla::api("Datos", 400), &MensajesFalla::error_pedido},
      {Falla::api("datos ", 400), &MensajesFalla::error_pedido},
      {Falla::api("robot", 403), &MensajesFalla::error_robot},
      {Falla::api("sesion", 401), &MensajesFalla::error_sesion},
      {Falla::api("intentos", 429), &MensajesFalla::error_intentos},
      {Falla::api("codigoMfa", 400), &MensajesFalla::error_codigo_mfa},
      {Falla::api("codigomfa", 400), &MensajesFalla::error_pedido},
      {Falla::api("credenciales", 401), &MensajesFalla::error_credenciales},
      {Falla::api("desconocido", 418), &MensajesFalla::error_pedido},
      {Falla::api("servidor", 500), &MensajesFalla::error_pedido},
      {Falla::api("", 0), &MensajesFalla::error_pedido},
      {Falla::sin_internet("x"), &MensajesFalla::error_sin_internet},
      {Falla::no_responde("x"), &MensajesFalla::error_no_responde},
      {Falla::tiempo_agotado("x"), &MensajesFalla::error_tiempo_agotado},
      {Falla::ilegible("cuenta sin token"), &MensajesFalla::error_equipo},
      {Falla::disco("x"), &MensajesFalla::error_equipo},
      {Falla::disco_lleno("x"), &MensajesFalla::disco_lleno},
      {Falla::de_sistema(std::make_error_code(std::errc::no_space_on_device)), &MensajesFalla::disco_lleno},
      {Falla::de_sistema(std::make_error_code(std::errc::io_error)), &MensajesFalla::error_equipo},
  };
  for (const auto& c : casos) {
    for (Idioma i : {IN, ES, static_cast<Idioma>(7)}) {
      SCOPED_TRACE(c.falla.texto() + " idioma " + std::to_string(static_cast<int>(i)));
      auto m = mensaje_de_falla(c.falla, i);
      EXPECT_EQ(m, mensajes_de_falla(i).*c.esperado);
      // A reference into the constant table, not a copy.
      EXPECT_EQ(m.data(), (mensajes_de_falla(i).*c.esperado).data());
    }
  }
}

TEST(MensajeDeFalla, TextosDeAmbosIdiomas) {
  EXPECT_EQ(mensaje_de_falla(Falla::api("credenciales", 401), IN), "That email and password don't match.");
  EXPECT_EQ(mensaje_de_falla(Falla::api("credenciales", 401), ES), "El correo o la contraseña no coinciden.");
  EXPECT_EQ(mensaje_de_falla(Falla::disco("x"), IN), "Something went wrong on this PC. Try again.");
  EXPECT_EQ(textos(IN).estado_disco_lleno, "Your disk is full: Tovix can't save its progress");
  EXPECT_EQ(textos(ES).estado_disco_lleno, "Tu disco está lleno: Tovix no puede guardar su avance");
  EXPECT_EQ(mensaje_de_falla(Falla::tiempo_agotado("x"), ES),
            "La conexión está muy lenta o se trabó. Revisa tu conexión y vuelve a probar.");
  EXPECT_EQ(mensaje_de_falla(Falla::api("planLleno", 402), IN),
            con_web("Your company's plan is full. Free up space or add extra space at {web}. Viewing and "
                    "downloading keep working."));
  EXPECT_EQ(mensaje_de_falla(Falla::api("robot", 400), ES),
            con_web("No pudimos comprobar el inicio de sesión. Entra desde {web} y vuelve a probar."));
}

TEST(Textos, MuestrasDeAmbosIdiomas) {
  const Textos& en = textos(IN);
  const Textos& es = textos(ES);
  EXPECT_EQ(en.titulo_entrar, "Sign in to Tovix");
  EXPECT_EQ(es.titulo_entrar, "Entra a Tovix");
  EXPECT_EQ(en.entrando, "Signing in\u2026");
  EXPECT_EQ(es.olvide_clave, "\u00bfOlvidaste tu contrase\u00f1a?");
  EXPECT_EQ(es.etiqueta_correo, "Correo electr\u00f3nico");
  EXPECT_EQ(en.menu_sincronizar_ahora, "Sync now");
  EXPECT_EQ(es.menu_arranque, "Abrir al iniciar Windows");
  EXPECT_EQ(en.sesion_terminada, "Your session ended. Sign in again to keep syncing.");
  EXPECT_EQ(es.cambio_no_guardado,
            "Tovix no pudo guardar ese cambio y dejamos el archivo como estaba. Vuelve a probar en un momento.");
  EXPECT_EQ(en.estado_subidas_en_pausa, con_web("Tovix: uploads paused, see {web}"));
  EXPECT_EQ(es.estado_subidas_en_pausa, con_web("Tovix: subidas en pausa, mira {web}"));
  // Texts go straight to C interfaces.
  EXPECT_EQ(en.estado_subidas_en_pausa.data()[en.estado_subidas_en_pausa.size()], '\0');
  EXPECT_EQ(es.menu_salir.data()[es.menu_salir.size()], '\0');

  EXPECT_EQ(&textos(static_cast<Idioma>(7)), &es);
  EXPECT_EQ(&textos(static_cast<Idioma>(255)), &es);
  EXPECT_EQ(&textos(IN), &en);
  EXPECT_EQ(texto_conectada(en, "Acme"), "Your Tovix folder is connected to Acme.");
  EXPECT_EQ(texto_conectada(es, "Acme"), "Tu carpeta de Tovix est\u00e1 conectada con Acme.");
}

TEST(Textos, CerrarSesionDiceQuePasaConLosArchivosSoloEnLinea) {
  for (Idioma i : {IN, ES}) {
    const auto& texto = textos(i).confirmar_cerrar_sesion;
    SCOPED_TRACE(std::string(texto));
    // Online-only files do not survive the sign out here; the service keeps them.
    EXPECT_NE(texto.find(i == IN ? "online-only" : "solo en línea"), std::string_view::npos);
    EXPECT_NE(texto.find(i == IN ? "Tovix on the web" : "Tovix en la web"), std::string_view::npos);
    EXPECT_EQ(texto.data()[texto.size()], '\0');
  }
}

TEST(Textos, ElSaludoNoDoblaElPuntoFinal) {
  const Textos& en = textos(IN);
  const std::pair<std::string_view, std::string> casos[] = {
      {"Ejemplo S.A.", "Your Tovix folder is connected to Ejemplo S.A."},
      {"Acme Inc", "Your Tovix folder is connected to Acme Inc."},
      {"Acme...", "Your Tovix folder is connected to Acme..."},
      {"Acme. Ltd", "Your Tovix folder is connected to Acme. Ltd."},
  };
  for (const auto& [nombre, saludo] : casos) EXPECT_EQ(texto_conectada(en, nombre), saludo) << nombre;
}

TEST(Textos, EstadosYAvisosPorNumero) {
  const Textos& t = textos(IN);
  using T = std::string_view Textos::*;
  const std::pair<std::uintptr_t, T> estados[] = {
      {0, &Textos::estado_al_dia},
      {1, &Textos::estado_sincronizando},
      {2, &Textos::estado_sin_internet},
      {3, &Textos::estado_con_fallas},
      {4, &Textos::estado_no_responde},
      {5, &Textos::estado_subidas_en_pausa},
      {6, &Textos::estado_en_pausa},
      {7, &Textos::estado_disco_lleno},
      {8, &Textos::estado_direccion_rechazada},
      {9, &Textos::estado_con_fallas},
      {~std::uintptr_t{0}, &Textos::estado_con_fallas},
  };
  for (auto [n, campo] : estados) EXPECT_EQ(texto_de_estado(t, n), t.*campo) << n;
  const std::pair<std::uintptr_t, T> avisos[] = {
      {0, &Textos::cambio_carpeta_no_lista}, {1, &Textos::cambio_sin_permiso}, {2, &Textos::cambio_no_guardado},
      {3, &Textos::copia_guardada},          {4, &Textos::cambio_no_guardado}, {1000, &Textos::cambio_no_guardado},
  };
  for (auto [n, campo] : avisos) EXPECT_EQ(texto_de_aviso(t, n), t.*campo) << n;
}

// A refused service address is a setting to fix: the tray names it and why.
TEST(Textos, UnaDireccionRechazadaSeNombra) {
  const struct {
    Idioma idioma;
    DireccionRechazada d;
    std::string esperado;
  } casos[] = {
      {IN,
       {"http://tovix.example", false},
       "Tovix: can't use http://tovix.example, it isn't https. Check the address Tovix is set to use."},
      {IN,
       {"https://tovix.example:8443", true},
       "Tovix: can't use https://tovix.example:8443, its certificate isn't trusted. Check the address."},
      {ES,
       {"http://tovix.example", false},
       "Tovix: no puede usar http://tovix.example, no es https. Revisa la dirección configurada."},
      {ES,
       {"https://tovix.example", true},
       "Tovix: no puede usar https://tovix.example, su certificado no es de confianza. Revisa la dirección."},
      {IN, {"", true}, "Tovix: can't use its service address. Check the address Tovix is set to use."},
  };
  for (const auto& c : casos) EXPECT_EQ(texto_de_direccion_rechazada(textos(c.idioma), c.d), c.esperado);
}

TEST(Textos, AbrirSinRedNombraElArchivo) {
  struct Caso {
    Idioma idioma;
    bool sin_internet;
    std::string_view archivo;
    std::string esperado;
  };
  const Caso casos[] = {
      {IN, true, "plan.pdf",
       "\u201cplan.pdf\u201d is online-only and you're offline. Connect to the internet and open it again."},
      {IN, false, "plan.pdf",
       "Tovix isn't responding, so \u201cplan.pdf\u201d couldn't open. Open it again in a moment."},
      {ES, true, "año {archivo}.txt",
       "\u201caño {archivo}.txt\u201d está solo en línea y no tienes internet. Conéctate y vuelve a abrirlo."},
      {ES, false, "", "Tovix no responde y no se pudo abrir \u201c\u201d. Vuelve a abrirlo en un momento."},
  };
  for (const auto& c : casos)
    EXPECT_EQ(texto_abrir_sin_red(textos(c.idioma), c.sin_internet, c.archivo), c.esperado) << c.archivo;
}

TEST(MensajeDeFalla, NingunoPrometeQueTovixReintentaSolo) {
  // The sign-in window never retries by itself: every text says what to do.
  for (Idioma i : {IN, ES})
    for (const Falla& f : {Falla::sin_internet("x"), Falla::no_responde("x"), Falla::tiempo_agotado("x"),
                           Falla::api("servidor", 500), Falla::disco("x")}) {
      const auto m = mensaje_de_falla(f, i);
      EXPECT_EQ(m.find(i == IN ? "on its own" : "solo"), std::string_view::npos) << m;
      EXPECT_NE(m.find(i == IN ? "ry again" : "uelve a probar"), std::string_view::npos) << m;  // either case
    }
}

TEST(Textos, AnfitrionDeLaDireccionWeb) {
  const std::pair<std::string_view, std::string_view> casos[] = {
      {"https://tovix.app", "tovix.app"},
      {"https://tovix.app/", "tovix.app"},
      {"https://www.tovix.app/inicio?x=1", "www.tovix.app"},
      {"http://127.0.0.1:8080/app", "127.0.0.1"},
      {"https://user:pw@tovix.app:443#x", "tovix.app"},
      {"http://[::1]:8080/", "[::1]"},
      {"tovix.app", "tovix.app"},
  };
  for (auto [direccion, anfitrion] : casos) EXPECT_EQ(anfitrion_web(direccion), anfitrion) << direccion;
  EXPECT_EQ(ANFITRION_WEB, anfitrion_web(TOVIX_WEB));
  EXPECT_FALSE(ANFITRION_WEB.empty());
}

}  // namespace
}  // namespace tovix
