/*
 * Runs bucle_de_sesion against a scripted system and compares the exact order of the calls it
 * makes. One object, PlataformaGuion, plays all the ports, so calls to different ports land in one
 * trace and their order among each other is checked too. A test fills the answer queues and
 * failure fields, runs the loop and compares traza; conditions that hold only during a call, such
 * as the stop flag being up, are checked inside the fake. Those checks read the shared state
 * through compartido, which must point to the same Compartido that the loop gets.
 */
#include "portatil/sesion.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "escritorio/textos.h"

namespace tovix {
namespace {

// A scripted system: every call is written to `traza`, and the answers are
// taken from queues (an empty queue gives the happy answer).
class PlataformaGuion : public Credenciales,
                        public CuentaServicio,
                        public RaizSincronizada,
                        public Bandejas,
                        public HiloSincronizacion {
 public:
  // Every tray it makes stands for the one window `ventana_`.
  class BandejaGuion final : public Bandeja {
   public:
    // The tray forwards its calls to the script, so they join the common trace. It keeps a
    // reference, so the PlataformaGuion must outlive its trays.
    explicit BandejaGuion(PlataformaGuion& g) : g_(g) {}
    // Only the address serves, as a handle to compare; the number stored there is not used.
    void* ventana() const override { return &g_.ventana_; }
    MotivoSalida bucle() override { return g_.bucle_bandeja(this); }
    void saludar(const std::string& saludo) override { g_.saludar(this, saludo); }
    void cerrar() override { g_.cerrar_bandeja(this); }

   private:
    PlataformaGuion& g_;
  };

  PuertosSesion puertos() {
    // The log callback captures this, so the object must stay in place for as long as the ports
    // are in use.
    return {*this, *this, *this, *this, *this, [this](std::string_view l) { registrar(l); }};
  }

  std::vector<std::string> traza;
  // With these two queues empty there is no saved token and the window closes without a sign-in,
  // which ends the run. A script that runs out therefore stops instead of going round for ever.
  std::deque<std::optional<std::string>> tokens_guardados;  // leer_token
  std::deque<std::optional<std::string>> tokens_ventana;    // entrar_con_ventana
  std::deque<Resultado<Cuenta>> cuentas;                    // yo
  std::deque<MotivoSalida> motivos;                         // bucle_bandeja
  // Each step succeeds unless a test sets its failure here. These are not queues: a failure that
  // is set comes back on every call.
  Hecho falla_carpeta_datos, falla_guardar, falla_arranque, falla_sincronizada, falla_panel, falla_raiz, falla_quitar;
  Resultado<std::string> id = std::string("Tovix!S-1-5-21-7!u1");
  // The same key must come back in the trace as "desconectar 42".
  Resultado<std::int64_t> clave = std::int64_t{42};
  bool bandeja_falla = false;
  // The outer optional is empty when the wait ended before any answer came; otherwise it holds the
  // account or the final refusal.
  std::deque<std::optional<Resultado<Cuenta>>> reintentos;  // terminar_reintentos
  // Not owned, and null until the test sets it. It must be set before the run, because the fake
  // reads it without a check.
  Compartido* compartido = nullptr;
  // The stop flag as it was at each start of the sync thread, one entry per session, so a test can
  // see that a second session begins with the flag down.
  std::vector<bool> detener_al_empezar;

  std::optional<std::string> leer_token() override {
    traza.push_back("leer_token");
    return tomar(tokens_guardados, std::optional<std::string>());
  }
  std::optional<std::string> entrar_con_ventana(const AperturaEntrar& a) override {
    // The address goes into the trace only after an ended session. "<>" means that no account had
    // been read yet.
    traza.push_back(a.sesion_terminada ? "ventana tras 401 <" + a.correo + ">" : "ventana");
    // An address may be passed only along with sesion_terminada; a first sign-in or one after
    // signing out must start blank.
    EXPECT_TRUE(a.sesion_terminada || a.correo.empty());
    return tomar(tokens_ventana, std::optional<std::string>());
  }
  Hecho crear_carpeta_de_datos() override { return anotar("carpeta_datos", falla_carpeta_datos); }
  Hecho guardar_token(const std::string& t) override { return anotar("guardar_token " + t, falla_guardar); }
  Hecho cambiar_arranque(bool a) override { return anotar(a ? "arranque on" : "arranque off", falla_arranque); }
  Resultado<Cuenta> yo(const std::string& t) override {
    traza.push_back("yo " + t);
    return tomar(cuentas, Resultado<Cuenta>(cuenta_normal()));
  }
  void publicar_cliente() override { traza.push_back("publicar_cliente"); }
  void olvidar_sesion() override { traza.push_back("olvidar_sesion"); }
  Hecho crear_carpeta() override { return anotar("carpeta_sincronizada", falla_sincronizada); }
  Resultado<std::string> id_para(const std::string& u) override {
    traza.push_back("id " + u);
    return id;
  }
  Hecho poner_en_panel(const std::string& i) override { return anotar("panel " + i, falla_panel); }
  void guardar_id(const std::string& i) override { traza.push_back("raiz-id " + i); }
  Hecho poner_sin_panel() override { return anotar("registrar_raiz", falla_raiz); }
  Hecho quitar_del_panel(const std::string& i) override { return anotar("quitar " + i, falla_quitar); }
  Resultado<std::int64_t> conectar() override {
    traza.push_back("conectar");
    return clave;
  }
  void desconectar(std::int64_t k) override { traza.push_back("desconectar " + std::to_string(k)); }
  std::unique_ptr<Bandeja> crear(const std::string&) override {
    traza.push_back("bandeja");
    // A null pointer is how a tray that could not be made is reported.
    return bandeja_falla ? nullptr : std::make_unique<BandejaGuion>(*this);
  }
  MotivoSalida bucle_bandeja(Bandeja* b) {
    traza.push_back("bucle_bandeja");
    EXPECT_EQ(b->ventana(), &ventana_);
    // The loop must have published the tray's window in the shared state before the tray starts to
    // run.
    EXPECT_EQ(compartido->ventana_bandeja.load(), &ventana_);
    return tomar(motivos, MotivoSalida::Salir);
  }
  std::unique_ptr<Bandeja> crear_en_espera(EstadoBandeja e) override {
    // The state is written as its number, so the expected traces depend on the values of
    // EstadoBandeja: no connection shows as 2, no answer as 4, a refused address as 8.
    traza.push_back("bandeja en espera " + std::to_string(static_cast<int>(e)));
    return bandeja_falla ? nullptr : std::make_unique<BandejaGuion>(*this);
  }
  void empezar_reintentos(const std::string& t, Bandeja& b) override {
    traza.push_back("reintentos " + t);
    EXPECT_EQ(b.ventana(), &ventana_);
  }
  std::optional<Resultado<Cuenta>> terminar_reintentos() override {
    traza.push_back("fin reintentos");
    // By default the retries end with a good account, so a test of the wait needs to script only
    // the tray's reasons.
    return tomar(reintentos, std::optional<Resultado<Cuenta>>(cuenta_normal()));
  }
  void saludar(Bandeja* b, const std::string& saludo) {
    traza.push_back("saludar " + saludo);
    EXPECT_EQ(b->ventana(), &ventana_);
  }
  void cerrar_bandeja(Bandeja* b) {
    traza.push_back("cerrar bandeja");
    EXPECT_EQ(b->ventana(), &ventana_);
  }
  void empezar(const std::string& raiz, Bandeja& b) override {
    traza.push_back("empezar " + raiz);
    EXPECT_EQ(b.ventana(), &ventana_);
    detener_al_empezar.push_back(compartido->detener.load());
  }
  void esperar_fin(std::chrono::milliseconds plazo) override {
    traza.push_back("dar " + std::to_string(plazo.count()) + " ms");
    // The stop flag has to be up before the thread is given time to end, or the thread would have
    // no sign that it should.
    EXPECT_TRUE(compartido->detener.load());
  }
  void cancelar_transferencias() override { traza.push_back("cancelar"); }
  void esperar() override {
    traza.push_back("esperar");
    EXPECT_TRUE(compartido->detener.load());
  }
  void borrar_borrador() override { traza.push_back("borrar_borrador"); }
  // Log lines share the trace with the calls, so a message that comes too early or too late fails
  // the test as well.
  void registrar(std::string_view l) { traza.push_back("log " + std::string(l)); }

  // Two organisations, so the tests can tell that the first one is used: its root raiz-1 and its
  // name Acme must appear, never those of the second.
  static Cuenta cuenta_normal() {
    Cuenta c;
    c.usuario.id = "u1";
    c.usuario.correo = "ana@example.com";
    c.organizaciones.push_back(Organizacion{"o1", "Acme", "admin", "raiz-1"});
    c.organizaciones.push_back(Organizacion{"o2", "Otra", "lector", "raiz-2"});
    return c;
  }

 private:
  // T is deduced from the queue and from the default, and both must agree exactly. That is why
  // callers spell out the full type of the default instead of passing nullopt or a bare account.
  template <class T>
  static T tomar(std::deque<T>& cola, T por_defecto) {
    if (cola.empty()) return por_defecto;
    // The value is moved out first, because pop_front destroys the element.
    T v = std::move(cola.front());
    cola.pop_front();
    return v;
  }
  Hecho anotar(std::string llamada, const Hecho& r) {
    traza.push_back(std::move(llamada));
    return r;
  }
  int ventana_ = 0;
};

class BucleSesion : public ::testing::Test {
 protected:
  // Ties the fake to the shared state that correr passes to the loop. Tests that go through
  // several cases make a fresh pair for each one instead, so that no trace, queue or flag carries
  // over.
  BucleSesion() { p.compartido = &c; }
  Hecho correr(Idioma i = Idioma::Ingles) { return bucle_de_sesion(p.puertos(), c, i); }
  Compartido c;
  PlataformaGuion p;
};

// The expected texts are the English ones, the language correr uses by default.
const std::string SALUDO = "log Your Tovix folder is connected to Acme.";
const std::string FIN_SESION = "log Your session ended. Sign in again to keep syncing.";

// The connected part of a session through Windows Runtime, from `yo` to the
// end of the tray loop.
std::vector<std::string> sesion_con_panel(const std::string& token) {
  // The id is stored only after the panel has taken it. At the end esperar_fin returns nothing, so
  // the cancelling follows whether or not the thread finished in its 3 s, and the folder is
  // disconnected only once the wait for the thread is over.
  return {"yo " + token, "publicar_cliente", "carpeta_sincronizada", "id u1", "panel Tovix!S-1-5-21-7!u1",
          "raiz-id Tovix!S-1-5-21-7!u1", "conectar", SALUDO, "bandeja", "empezar raiz-1", "bucle_bandeja",
          // What is under way gets 3 s to end by itself before it is cut.
          "dar 3000 ms", "cancelar", "esperar", "desconectar 42"};
}

std::vector<std::string> unir(std::vector<std::vector<std::string>> partes) {
  std::vector<std::string> todo;
  for (auto& p : partes) todo.insert(todo.end(), p.begin(), p.end());
  return todo;
}

TEST_F(BucleSesion, TokenGuardadoYSalirTerminaBienConLosValoresCompartidos) {
  p.tokens_guardados = {"t-guardado"};
  ASSERT_TRUE(correr());
  EXPECT_EQ(p.traza, unir({{"leer_token"}, sesion_con_panel("t-guardado")}));
  EXPECT_EQ(*c.carpeta_raiz.leer(), "raiz-1");  // the first organisation
  EXPECT_EQ(p.detener_al_empezar, std::vector<bool>{false});
  EXPECT_TRUE(c.detener.load());
  // The window is taken out of the shared state at the end, so no reader is left with the handle
  // of a tray that is gone.
  EXPECT_EQ(c.ventana_bandeja.load(), nullptr);
}

TEST_F(BucleSesion, EntrarPorLaVentanaGuardaElTokenYPoneElArranque) {
  p.tokens_ventana = {"t-nuevo"};
  // Failing to set the automatic start costs only a log line and the session goes on. Failing to
  // save the token, in contrast, ends the run.
  p.falla_arranque = fallar(Falla::disco("acceso denegado"));
  ASSERT_TRUE(correr());
  EXPECT_EQ(p.traza, unir({{"leer_token", "ventana", "carpeta_datos", "guardar_token t-nuevo", "arranque on",
                            "log no se pudo poner el arranque: acceso denegado"},
                           sesion_con_panel("t-nuevo")}));
}

TEST_F(BucleSesion, VentanaCerradaTerminaBienSinNadaMas) {
  // Nothing is scripted, so there is no token and the window is closed. That is a choice of the
  // user and not a failure: the run succeeds and logs nothing.
  ASSERT_TRUE(correr());
  EXPECT_EQ(p.traza, (std::vector<std::string>{"leer_token", "ventana"}));
}

TEST_F(BucleSesion, Un401AlEmpezarOlvidaLaSesionYAvisaAntesDeLaVentana) {
  p.tokens_guardados = {"t-viejo"};
  // The second leer_token finds its queue empty, which leads to the window. The address there is
  // blank because the only call to yo failed and gave no account.
  p.cuentas = {fallar(Falla::api("sesion", 401))};
  ASSERT_TRUE(correr(Idioma::Espanol));
  EXPECT_EQ(p.traza, (std::vector<std::string>{"leer_token", "yo t-viejo", "olvidar_sesion", "leer_token",
                                               "log Tu sesión terminó. Entra de nuevo para seguir sincronizando.",
                                               "ventana tras 401 <>"}));
}

TEST_F(BucleSesion, FallasQueTerminanLaCorrida) {
  struct Caso {
    const char* nombre;
    // Lambdas without captures convert to this plain pointer. Each one breaks a single point of a
    // script that would otherwise work.
    void (*preparar)(PlataformaGuion&);
    Falla esperada;
  };
  const Caso casos[] = {
      {"yo con respuesta ilegible", [](PlataformaGuion& g) { g.cuentas = {fallar(Falla::ilegible("x"))}; },
       Falla::ilegible("x")},
      {"yo con 403", [](PlataformaGuion& g) { g.cuentas = {fallar(Falla::api("prohibido", 403))}; },
       Falla::api("prohibido", 403)},
      {"sin empresa",
       [](PlataformaGuion& g) {
         // An account that was read well but belongs to no organisation has no root to sync, so
         // the loop itself makes this into a failure.
         Cuenta sin;
         sin.usuario.id = "u1";
         g.cuentas = {sin};
       },
       Falla::ilegible("sin empresa")},
      {"carpeta sincronizada", [](PlataformaGuion& g) { g.falla_sincronizada = fallar(Falla::disco("lleno")); },
       Falla::disco("lleno")},
      {"registro de respaldo",
       [](PlataformaGuion& g) {
         // Both must fail to end the run, since a panel failure alone falls back to
         // poner_sin_panel. The error returned is the one of the fallback.
         g.falla_panel = fallar(Falla::disco("clase no registrada"));
         g.falla_raiz = fallar(Falla::disco("sin cldapi"));
       },
       Falla::disco("sin cldapi")},
      {"conexion", [](PlataformaGuion& g) { g.clave = fallar(Falla::disco("ya conectada")); },
       Falla::disco("ya conectada")},
      {"bandeja", [](PlataformaGuion& g) { g.bandeja_falla = true; }, Falla::disco("no se pudo crear el ícono")},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Compartido c2;
    PlataformaGuion g;
    g.compartido = &c2;
    g.tokens_guardados = {"t"};
    caso.preparar(g);
    auto r = bucle_de_sesion(g.puertos(), c2, Idioma::Ingles);
    // Must stop here on success, as there is no error to read in that case.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), caso.esperada);
    // The sync thread must not have started in any of these cases, not even when the tray, the
    // last step before it, is what failed.
    EXPECT_EQ(std::count(g.traza.begin(), g.traza.end(), "empezar raiz-1"), 0);
  }
}

TEST_F(BucleSesion, FallasAlGuardarElTokenTerminanLaCorrida) {
  for (bool en_carpeta : {true, false}) {
    Compartido c2;
    PlataformaGuion g;
    g.compartido = &c2;
    // With no saved token the run goes through the window, the only way to reach the two steps
    // that store one.
    g.tokens_ventana = {"t"};
    (en_carpeta ? g.falla_carpeta_datos : g.falla_guardar) = fallar(Falla::disco("solo lectura"));
    auto r = bucle_de_sesion(g.puertos(), c2, Idioma::Ingles);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Falla::disco("solo lectura"));
    // The failing call is the last in the trace: nothing is tried after it, neither the automatic
    // start nor the question to the service. The folder comes first, as the token is kept in it.
    EXPECT_EQ(g.traza.back(), en_carpeta ? "carpeta_datos" : "guardar_token t");
  }
}

TEST_F(BucleSesion, SinPanelSeRegistraPorCloudFilesSinIdNiRaizId) {
  // The panel can be lost at two points, when the id cannot be built and when the registration
  // fails. Both must lead to the same fallback.
  for (bool falla_el_id : {true, false}) {
    SCOPED_TRACE(falla_el_id ? "id" : "panel");
    Compartido c2;
    PlataformaGuion g;
    g.compartido = &c2;
    g.tokens_guardados = {"t"};
    // Signing out is what normally calls quitar_del_panel, so its absence below says something
    // only with this reason.
    g.motivos = {MotivoSalida::CerrarSesion};
    if (falla_el_id)
      g.id = fallar(Falla::disco("sin token de proceso"));
    else
      g.falla_panel = fallar(Falla::disco("clase no registrada"));
    ASSERT_TRUE(bucle_de_sesion(g.puertos(), c2, Idioma::Ingles));
    const std::string log = std::string("log sin el panel del Explorador: ") +
                            (falla_el_id ? "sin token de proceso" : "clase no registrada");
    auto desde = std::find(g.traza.begin(), g.traza.end(), log);
    ASSERT_NE(desde, g.traza.end());
    // The folder is created a second time before the fallback registers it. A run that succeeds
    // goes on well beyond these four entries, so desde + 4 stays inside the trace.
    EXPECT_EQ(std::vector<std::string>(desde, desde + 4),
              (std::vector<std::string>{log, "carpeta_sincronizada", "registrar_raiz", "conectar"}));
    for (const auto& llamada : g.traza) {
      EXPECT_FALSE(llamada.starts_with("raiz-id"));
      EXPECT_FALSE(llamada.starts_with("quitar"));  // sign out leaves the Cloud Files registration
    }
  }
}

TEST_F(BucleSesion, CerrarSesionLimpiaYVuelveALaVentanaSinAvisar) {
  p.tokens_guardados = {"t1"};
  p.tokens_ventana = {"t2"};
  p.motivos = {MotivoSalida::CerrarSesion, MotivoSalida::Salir};
  // The entry cannot be removed from the Explorer, which is only logged; the user still gets back
  // to the sign-in window.
  p.falla_quitar = fallar(Falla::disco("no encontrado"));
  ASSERT_TRUE(correr());
  // The token queue holds just t1, so the second leer_token finds nothing and the window opens. No
  // message about an ended session appears, since the user asked for it, and the window gets no
  // address.
  EXPECT_EQ(p.traza, unir({{"leer_token"},
                           sesion_con_panel("t1"),
                           {"olvidar_sesion", "borrar_borrador", "quitar Tovix!S-1-5-21-7!u1",
                            "log no se pudo quitar del Explorador: no encontrado", "leer_token", "ventana",
                            "carpeta_datos", "guardar_token t2", "arranque on"},
                           sesion_con_panel("t2")}));
  // The first session ends with the stop flag up. The second entry shows that the loop lowers it
  // before the new thread starts, which would otherwise stop at once.
  EXPECT_EQ(p.detener_al_empezar, (std::vector<bool>{false, false}));
}

TEST_F(BucleSesion, SesionTerminadaAvisaUnaVezYNoBorraElBorrador) {
  p.tokens_guardados = {"t1"};
  p.tokens_ventana = {"t2"};
  p.motivos = {MotivoSalida::SesionTerminada, MotivoSalida::Salir};
  ASSERT_TRUE(correr());
  // Unlike signing out, this keeps the draft and the Explorer entry, logs the message once and
  // hands the window the address of the account that was in use.
  EXPECT_EQ(p.traza, unir({{"leer_token"},
                           sesion_con_panel("t1"),
                           {"olvidar_sesion", "leer_token", FIN_SESION, "ventana tras 401 <ana@example.com>",
                            "carpeta_datos", "guardar_token t2", "arranque on"},
                           sesion_con_panel("t2")}));
}

// A refused service address at start is a setting to fix: the log and the
// tray (through the shared slot it reads) name the address and why, and
// the tray does not show a network state.
TEST_F(BucleSesion, UnaDireccionRechazadaAlEmpezarSeNombra) {
  p.tokens_guardados = {"t"};
  p.cuentas = {fallar(
      Falla::no_responde("dirección http:// sin cifrar fuera de esta máquina: http://tovix.example:8080/v1/yo"))};
  // The retries would hand over a good account here, but the reason to leave decides: after Salir
  // no session starts.
  p.motivos = {MotivoSalida::Salir};
  ASSERT_TRUE(correr());
  // The message names the address only as far as the port, without /v1/yo; the failure quoted
  // after it keeps the full one.
  EXPECT_EQ(p.traza, (std::vector<std::string>{
                         "leer_token", "yo t",
                         "log no se puede usar la dirección http://tovix.example:8080, revisa la dirección "
                         "configurada: Tovix no respondió: dirección http:// sin cifrar fuera de esta máquina: "
                         "http://tovix.example:8080/v1/yo; se vuelve a probar cada 5 minutos o con «Sincronizar "
                         "ahora»",
                         "bandeja en espera 8", "reintentos t", "bucle_bandeja", "fin reintentos"}));
  EXPECT_EQ(*c.direccion_rechazada.tomar(), (DireccionRechazada{"http://tovix.example:8080", false}));
}

// Starting without the service: the tray waits offline while the check is
// retried, then the session goes on with that tray and greets in it.
TEST_F(BucleSesion, SinRedAlEmpezarEsperaConLaBandejaYSaludaAlConectar) {
  p.tokens_guardados = {"t"};
  p.cuentas = {fallar(Falla::sin_internet("sin ruta"))};
  // Two tray loops run: the first is the wait, ended by CuentaLista, and the second is the session
  // itself.
  p.motivos = {MotivoSalida::CuentaLista, MotivoSalida::Salir};
  ASSERT_TRUE(correr());
  // There is one "yo", because the account comes from the retries, and no plain "bandeja", because
  // the waiting tray is kept. The greeting is both logged and shown, as that tray was made before
  // there was an account to greet.
  EXPECT_EQ(p.traza, (std::vector<std::string>{"leer_token",
                                               "yo t",
                                               "log sin conexión al empezar, se reintenta: sin internet: sin ruta",
                                               "bandeja en espera 2",
                                               "reintentos t",
                                               "bucle_bandeja",
                                               "fin reintentos",
                                               "publicar_cliente",
                                               "carpeta_sincronizada",
                                               "id u1",
                                               "panel Tovix!S-1-5-21-7!u1",
                                               "raiz-id Tovix!S-1-5-21-7!u1",
                                               "conectar",
                                               SALUDO,
                                               "saludar Your Tovix folder is connected to Acme.",
                                               "empezar raiz-1",
                                               "bucle_bandeja",
                                               "dar 3000 ms",
                                               "cancelar",
                                               "esperar",
                                               "desconectar 42"}));
  EXPECT_EQ(c.ventana_bandeja.load(), nullptr);
}

TEST_F(BucleSesion, EsperaSinRedSegunLoQueTermina) {
  using V = std::vector<std::string>;
  // State 4 is the one for a service that gives no answer. The log line that belongs after "yo t"
  // is put in below.
  const V espera = {"leer_token", "yo t", "bandeja en espera 4", "reintentos t", "bucle_bandeja", "fin reintentos"};
  struct Caso {
    const char* nombre;
    MotivoSalida motivo;
    std::optional<Resultado<Cuenta>> respuesta;
    bool exito;
    V despues;  // the calls after the wait
  };
  // The tray is closed by a call only after CuentaLista, when the loop decides that it cannot go
  // on. With Salir or CerrarSesion no such call follows.
  const Caso casos[] = {
      {"Quit while waiting ends well and keeps the token", MotivoSalida::Salir, std::nullopt, true, {}},
      {"Sign out while waiting forgets the session and opens the window",
       MotivoSalida::CerrarSesion,
       std::nullopt,
       true,
       {"olvidar_sesion", "borrar_borrador", "leer_token", "ventana"}},
      {"a 401 at last closes the tray and asks to sign in again",
       MotivoSalida::CuentaLista,
       Resultado<Cuenta>(fallar(Falla::api("sesion", 401))),
       true,
       {"cerrar bandeja", "olvidar_sesion", "leer_token", FIN_SESION, "ventana tras 401 <>"}},
      {"another refusal closes the tray and ends the run",
       MotivoSalida::CuentaLista,
       Resultado<Cuenta>(fallar(Falla::api("prohibido", 403))),
       false,
       {"cerrar bandeja"}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Compartido c2;
    PlataformaGuion g;
    g.compartido = &c2;
    g.tokens_guardados = {"t"};
    g.cuentas = {fallar(Falla::no_responde("rechazada"))};
    g.motivos = {caso.motivo};
    g.reintentos = {caso.respuesta};
    auto r = bucle_de_sesion(g.puertos(), c2, Idioma::Ingles);
    EXPECT_EQ(static_cast<bool>(r), caso.exito);
    V esperada = espera;
    // Position 2 is right behind "leer_token" and "yo t": the reason is logged before the waiting
    // tray appears.
    esperada.insert(esperada.begin() + 2, "log sin conexión al empezar, se reintenta: Tovix no respondió: rechazada");
    esperada.insert(esperada.end(), caso.despues.begin(), caso.despues.end());
    EXPECT_EQ(g.traza, esperada);
    EXPECT_EQ(c2.ventana_bandeja.load(), nullptr);
  }
}

TEST_F(BucleSesion, UnaFallaTrasLaEsperaQuitaLaBandeja) {
  p.tokens_guardados = {"t"};
  p.cuentas = {fallar(Falla::tiempo_agotado("x"))};
  p.motivos = {MotivoSalida::CuentaLista};
  // Connecting normally comes before the tray is made. After a wait the tray is already there, so
  // the same failure now has to close it on the way out.
  p.clave = fallar(Falla::disco("ya conectada"));
  auto r = correr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Falla::disco("ya conectada"));
  EXPECT_EQ(p.traza.back(), "cerrar bandeja");
  EXPECT_EQ(c.ventana_bandeja.load(), nullptr);
}

TEST_F(BucleSesion, MotivoDesconocidoCuentaComoSalir) {
  p.tokens_guardados = {"t"};
  // A value that the loop does not know must take the mild way out: the session is taken down in
  // full, but the token is not forgotten and no window opens.
  p.motivos = {static_cast<MotivoSalida>(9)};
  ASSERT_TRUE(correr());
  EXPECT_EQ(p.traza.back(), "desconectar 42");
}

}  // namespace
}  // namespace tovix
