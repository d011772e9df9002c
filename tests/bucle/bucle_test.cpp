// The sync loop against the development service, with a fake clock: each
// one-second wait advances it, so the minute between passes and the
// 30-minute upload pause run in milliseconds.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <thread>
#include <vector>

#include "apoyo/bucle_falso.h"
#include "apoyo/cartero_grabador.h"
#include "apoyo/temporal.h"
#include "apoyo/registro_memoria.h"
#include "cliente/cliente.h"
#include "comun/pausa.h"
#include "motor/bucle.h"
#include "motor/estado.h"
#include "motor/lado_archivos.h"
#include "servicio/servicio.h"

namespace tovix {
namespace {

using dev::Servicio;

using prueba::Mensaje;

Mensaje estado(EstadoBandeja e) { return {MSG_ESTADO, static_cast<std::uintptr_t>(e)}; }
const Mensaje SINCRONIZANDO = estado(EstadoBandeja::Sincronizando);

class Arnes {
 public:
  Arnes() {
    std::filesystem::create_directories(sync_);
    std::filesystem::create_directories(datos_);
    poner_cliente(servicio_.base(), EstadoRed::Internet);
    bucle_.entorno.registrar = registro_.sumidero();
    bucle_.entorno.hacer_lado = [this](const std::filesystem::path& carpeta, std::set<std::string> conocidos) {
      ++vueltas_;
      if (durante_vuelta_) durante_vuelta_(vueltas_);
      OpcionesLado o;
      o.conocidos = std::move(conocidos);
      o.pendientes = datos_ / "subidas";
      o.nombres_windows = nombres_windows_;
      return std::make_unique<LadoArchivos>(carpeta, std::move(o), marcas_);
    };
    bucle_.entorno.tras_vuelta = [this](const std::filesystem::path& carpeta) {
      EXPECT_EQ(carpeta, sync_);
      EXPECT_FALSE(c_.candado_estado.roto());
      ++tras_vuelta_;
    };
  }

  void poner_cliente(const std::string& base, EstadoRed red) {
    c_.cliente.reemplazar(prueba::cliente_de_prueba(base, servicio_.token(), red));
  }

  // Runs the loop until it returns; stops it after `vueltas` passes.
  void correr(int vueltas) {
    auto anterior = bucle_.al_esperar;
    bucle_.al_esperar = [this, vueltas, anterior](int n) {
      if (anterior) anterior(n);
      if (vueltas_ >= vueltas) c_.detener = true;
    };
    bucle_sincronizacion(sync_, Servicio::RAIZ, cartero_, bucle_.entorno);
  }

  std::string log() { return registro_.texto(); }

  // An Explorer rename accepted while a pass runs, saved as the change
  // handling does: under the state lock, to the file and to the list.
  void renombrar_en_el_explorador(const std::string& desde, const std::string& hacia) {
    auto candado = c_.candado_estado.tomar();
    auto e = cargar_estado(datos_ / "estado.json");
    RegistroCambio r = Movido{desde, hacia};
    aplicar_registro(e, r);
    ASSERT_TRUE(guardar_estado(datos_ / "estado.json", e));
    c_.cambios_aplicados.tomar()->push_back(r);
  }
  EstadoLocal guardado() { return cargar_estado(datos_ / "estado.json"); }

  // The MSG_ESTADO states posted after each pass, in order.
  std::vector<EstadoBandeja> estados_finales() const {
    std::vector<EstadoBandeja> r;
    for (const auto& m : cartero_.mensajes())
      if (m.numero == MSG_ESTADO && m.wparam != static_cast<std::uintptr_t>(EstadoBandeja::Sincronizando))
        r.push_back(static_cast<EstadoBandeja>(m.wparam));
    return r;
  }
  int balones() const {
    int n = 0;
    for (const auto& m : cartero_.mensajes()) n += m.numero == MSG_MOTIVO_SUBIDAS;
    return n;
  }

  Servicio servicio_;
  prueba::CarpetaTemporal tmp_;
  std::filesystem::path sync_ = tmp_ / "Tovix";
  std::filesystem::path datos_ = tmp_ / "datos";
  std::shared_ptr<Marcas> marcas_ = std::make_shared<Marcas>();
  bool nombres_windows_ = false;
  Compartido c_;
  prueba::RegistroEnMemoria registro_;
  prueba::BucleFalso bucle_{c_, datos_, 1000};
  prueba::CarteroGrabador cartero_;
  int vueltas_ = 0;
  std::function<void(int)> durante_vuelta_;
  int tras_vuelta_ = 0;  // passes followed by the platform's upkeep
};

class Bucle : public ::testing::Test, public Arnes {};

TEST_F(Bucle, PrimeraVueltaEnseguidaYLuegoCadaMinuto) {
  servicio_.poner_archivo("Informes/año.txt", dev::Contenido::de_bytes("hola"));
  std::vector<int> esperas_al_empezar;
  durante_vuelta_ = [&](int) { esperas_al_empezar.push_back(bucle_.esperas); };
  correr(2);

  EXPECT_EQ(esperas_al_empezar, (std::vector<int>{0, 60}));
  ASSERT_GE(cartero_.mensajes().size(), 4u);
  EXPECT_EQ(cartero_.mensajes()[0], SINCRONIZANDO);
  EXPECT_EQ(cartero_.mensajes()[1], estado(EstadoBandeja::AlDia));
  EXPECT_EQ(cartero_.mensajes()[2], SINCRONIZANDO);
  EXPECT_TRUE(std::filesystem::is_regular_file(sync_ / "Informes" / "año.txt"));
  auto e = guardado();
  EXPECT_TRUE(e.contains("Informes"));
  EXPECT_TRUE(e.contains("Informes/año.txt"));
}

TEST_F(Bucle, SincronizarAhoraDuranteLaEsperaYDuranteLaVuelta) {
  std::vector<int> esperas_al_empezar;
  durante_vuelta_ = [&](int vuelta) {
    esperas_al_empezar.push_back(bucle_.esperas);
    if (vuelta == 2) c_.sincronizar_ya = true;  // asked while pass 2 runs
  };
  bucle_.al_esperar = [&](int n) {
    if (n == 10) c_.sincronizar_ya = true;  // asked during the first wait
  };
  correr(3);
  // Pass 2 starts right after the 10th second; pass 3 follows pass 2 at once.
  EXPECT_EQ(esperas_al_empezar, (std::vector<int>{0, 10, 10}));
  EXPECT_FALSE(c_.sincronizar_ya.load());
}

// A pause (kept in the data folder) holds off every pass, and so every
// upload, until it ends or the tray resumes; the next pass runs at once.
TEST(BuclePausa, SinVueltasMientrasDuraLaPausa) {
  constexpr std::int64_t T0 = 1'800'000'000;  // the wall clock at the loop's start
  struct Caso {
    const char* nombre;
    std::int64_t guardada;       // pausa.txt at start (SIN_PAUSA: none)
    int pausar_en, reanudar_en;  // seconds of waiting when the tray pauses / resumes (0: never)
    std::vector<int> esperas;    // seconds waited when each pass starts
    std::vector<EstadoBandeja> estados;
  };
  using E = EstadoBandeja;
  const Caso casos[] = {
      {"a stored pause runs out", T0 + 90, 0, 0, {90, 150}, {E::EnPausa, E::AlDia, E::AlDia}},
      {"a stored pause until resumed, then resumed", PAUSA_SIN_FIN, 0, 30, {30, 90}, {E::EnPausa, E::AlDia, E::AlDia}},
      {"paused between passes, resumed later", SIN_PAUSA, 10, 100, {0, 100}, {E::AlDia, E::EnPausa, E::AlDia}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Arnes a;
    a.bucle_.entorno.reloj.segundos_unix = [&a] { return T0 + a.bucle_.esperas; };
    ASSERT_TRUE(guardar_pausa(a.datos_, c.guardada));
    prueba::escribir(a.sync_ / "nuevo.txt", "contenido");
    std::vector<int> esperas_al_empezar;
    std::vector<std::size_t> subidas;
    a.durante_vuelta_ = [&](int) {
      esperas_al_empezar.push_back(a.bucle_.esperas);
      subidas.push_back(a.servicio_.pedidos("POST", "/v1/subidas").size());
    };
    a.bucle_.al_esperar = [&](int n) {
      if (n == c.pausar_en) a.c_.pausa_hasta = PAUSA_SIN_FIN;
      if (n == c.reanudar_en) a.c_.pausa_hasta = SIN_PAUSA;
    };
    a.correr(2);
    EXPECT_EQ(esperas_al_empezar, c.esperas);
    EXPECT_EQ(subidas.front(), 0u);  // nothing was uploaded before the first pass
    EXPECT_EQ(a.estados_finales(), c.estados);
  }
}

TEST_F(Bucle, VueltaFallidaSeMuestraYSeReintentaTrasElMinuto) {
  struct Caso {
    const char* nombre;
    std::function<void(Arnes&)> preparar;
    EstadoBandeja esperado;
    const char* en_log;
  };
  const Caso casos[] = {
      {"sin internet", [](Arnes& b) { b.poner_cliente(Servicio::base_sin_servicio(), EstadoRed::Ninguno); },
       EstadoBandeja::SinConexion, "esta vuelta falló, se reintenta en un minuto: sin internet: "},
      {"servicio caído", [](Arnes& b) { b.poner_cliente(Servicio::base_sin_servicio(), EstadoRed::Internet); },
       EstadoBandeja::SinRespuesta, "esta vuelta falló, se reintenta en un minuto: Tovix no respondió: "},
      {"error 500",
       [](Arnes& b) { b.servicio_.averiar("GET", "/v1/carpetas/", {dev::Accion::error(500, "x").siempre()}); },
       EstadoBandeja::SinRespuesta, "esta vuelta falló, se reintenta en un minuto: la API respondió 500: x"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Arnes b;
    caso.preparar(b);
    std::vector<int> esperas_al_empezar;
    b.durante_vuelta_ = [&](int) { esperas_al_empezar.push_back(b.bucle_.esperas); };
    b.correr(2);
    EXPECT_EQ(b.estados_finales(), (std::vector<EstadoBandeja>{caso.esperado, caso.esperado}));
    EXPECT_EQ(esperas_al_empezar, (std::vector<int>{0, 60}));
    EXPECT_EQ(b.tras_vuelta_, 0);  // no upkeep after a pass that did not reach the service
    EXPECT_NE(b.log().find(caso.en_log), std::string::npos) << b.log();
    EXPECT_FALSE(std::filesystem::exists(b.datos_ / "estado.json"));
  }
}

TEST_F(Bucle, SesionTerminadaTerminaElHiloSinMasEstados) {
  servicio_.revocar_tokens();
  bucle_sincronizacion(sync_, Servicio::RAIZ, cartero_, bucle_.entorno);
  EXPECT_EQ(cartero_.mensajes(), (std::vector<Mensaje>{SINCRONIZANDO, {MSG_SESION_TERMINADA, 0}}));
  EXPECT_EQ(bucle_.esperas, 0);
}

// The session ended while the pass uploaded: the pass's local steps are
// saved, and the thread ends at once, as after a refused tree read.
TEST_F(Bucle, SesionTerminadaEnUnaSubidaTerminaTrasGuardarLaVuelta) {
  servicio_.poner_archivo("del servicio.txt", dev::Contenido::de_bytes("x"));
  servicio_.averiar("POST", "/v1/subidas", {dev::Accion::error(401, "sesion").siempre()});
  prueba::escribir(sync_ / "nuevo.txt", "contenido");
  bucle_.al_esperar = [&](int) { c_.detener = true; };  // not a second pass
  bucle_sincronizacion(sync_, Servicio::RAIZ, cartero_, bucle_.entorno);
  EXPECT_EQ(cartero_.mensajes(), (std::vector<Mensaje>{SINCRONIZANDO, {MSG_SESION_TERMINADA, 0}}));
  EXPECT_EQ(bucle_.esperas, 0);
  EXPECT_TRUE(guardado().contains("del servicio.txt"));
}

// Quit while a file goes up and the transfer is then cut: the log says the
// upload was interrupted, not that it failed, and nothing is listed as
// unsynced.
TEST_F(Bucle, UnaSubidaCortadaAlCerrarSeAnotaComoInterrumpida) {
  servicio_.averiar("PUT", "/almacen/subidas/", {dev::Accion::atascar()});
  prueba::escribir(sync_ / "nuevo.txt", "contenido");
  servicio_.borrar_pedidos();
  std::jthread salir([this] {
    // The tree's listing, the upload's creation, its stalled bytes.
    if (!servicio_.esperar_pedidos(3)) ADD_FAILURE() << "the upload never started";
    c_.detener = true;
    (*c_.cliente.leer())->cancelar_transferencias();
  });
  bucle_sincronizacion(sync_, Servicio::RAIZ, cartero_, bucle_.entorno);
  salir.join();
  EXPECT_NE(log().find("se interrumpió la subida de nuevo.txt al cerrar; sigue en la próxima sesión"),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find("no se pudo sincronizar"), std::string::npos) << log();
  EXPECT_TRUE(c_.no_sincronizados.tomar()->empty());
}

// A service address the program refuses, met by a pass: the tray shows a
// setting to fix and names it, not a network state.
TEST_F(Bucle, UnaDireccionRechazadaSeMuestraComoAjuste) {
  poner_cliente("http://tovix.example:1", EstadoRed::Internet);
  correr(1);
  EXPECT_EQ(estados_finales(), std::vector<EstadoBandeja>{EstadoBandeja::DireccionRechazada});
  EXPECT_EQ(*c_.direccion_rechazada.tomar(), (DireccionRechazada{"http://tovix.example:1", false}));
  EXPECT_NE(log().find("no se puede usar la dirección http://tovix.example:1, revisa la dirección configurada"),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find("esta vuelta falló"), std::string::npos) << log();
}

TEST_F(Bucle, SinClienteTerminaSinDecirNada) {
  c_.cliente.reemplazar(nullptr);
  bucle_sincronizacion(sync_, Servicio::RAIZ, cartero_, bucle_.entorno);
  EXPECT_EQ(cartero_.mensajes(), (std::vector<Mensaje>{SINCRONIZANDO}));

  c_.detener = true;  // already set: not even a first pass
  cartero_.borrar();
  bucle_sincronizacion(sync_, Servicio::RAIZ, cartero_, bucle_.entorno);
  EXPECT_TRUE(cartero_.mensajes().empty());
}

TEST_F(Bucle, PausaDeSubidasTrasElRechazo) {
  servicio_.plan_lleno(true);
  prueba::escribir(sync_ / "nuevo.txt", "contenido");
  // Passes every minute: the pause lasts 30 minutes from the refused pass.
  correr(33);
  auto intentos = servicio_.pedidos("POST", "/v1/subidas").size();
  EXPECT_EQ(intentos, 2u);  // pass 1 and the first pass 30 minutes later
  EXPECT_EQ(balones(), 1);  // the same reason is not shown twice
  auto estados = estados_finales();
  ASSERT_EQ(estados.size(), 33u);
  for (auto e : estados) EXPECT_EQ(e, EstadoBandeja::SubidasEnPausa);
  std::string l = log();
  std::string linea =
      "Tovix no deja subir (planLleno): 1 archivo(s) esperan; se vuelve a probar en 30 minutos "
      "o con «Sincronizar ahora»";
  auto primera = l.find(linea);
  ASSERT_NE(primera, std::string::npos) << l;
  EXPECT_NE(l.find(linea, primera + 1), std::string::npos);  // the retry after the pause, refused again
}

// A change the folder's watch saw wakes the loop like "Sync now", but only
// the user's "Sync now" lifts the upload pause after a refusal.
TEST_F(Bucle, UnCambioEnLaCarpetaDespiertaSinLevantarLaPausaDeSubidas) {
  servicio_.plan_lleno(true);
  prueba::escribir(sync_ / "nuevo.txt", "contenido");
  std::vector<int> esperas_al_empezar;
  durante_vuelta_ = [&](int vuelta) {
    esperas_al_empezar.push_back(bucle_.esperas);
    if (vuelta == 2) c_.cambio_en_carpeta = true;  // seen while pass 2 runs: one more pass after it
  };
  bucle_.al_esperar = [&](int n) {
    if (n == 5) c_.cambio_en_carpeta = true;  // seen during the first wait
  };
  correr(3);
  EXPECT_EQ(esperas_al_empezar, (std::vector<int>{0, 5, 5}));
  EXPECT_EQ(servicio_.pedidos("POST", "/v1/subidas").size(), 1u);  // the pause held
  EXPECT_FALSE(c_.cambio_en_carpeta.load());
}

// The watch lives as long as the loop: made for its folder when the loop
// starts, stopped when it ends.
TEST_F(Bucle, LaVigilanciaDuraLoQueElBucle) {
  struct Fuente final : FuenteCambios {
    std::atomic<bool>* parada;
    explicit Fuente(std::atomic<bool>* p) : parada(p) {}
    EventoVigia esperar(std::optional<std::int64_t>) override {
      while (!parada->load()) std::this_thread::yield();
      return EventoVigia::Fin;
    }
    void parar() override { parada->store(true); }
  };
  std::atomic<bool> parada{false};
  std::filesystem::path vigilada;
  bucle_.entorno.fuente_cambios =
      [&](const std::filesystem::path& carpeta) -> Resultado<std::unique_ptr<FuenteCambios>> {
    vigilada = carpeta;
    return std::make_unique<Fuente>(&parada);
  };
  correr(1);
  EXPECT_EQ(vigilada, sync_);
  EXPECT_TRUE(parada.load());
}

TEST_F(Bucle, SincronizarAhoraLevantaLaPausaYUnRechazoPosteriorAvisaOtraVez) {
  servicio_.plan_lleno(true);
  prueba::escribir(sync_ / "a.txt", "uno");
  durante_vuelta_ = [&](int vuelta) {
    if (vuelta == 3) servicio_.plan_lleno(false);  // space freed; pass 3 was asked for
    if (vuelta == 4) {
      servicio_.plan_lleno(true);
      prueba::escribir(sync_ / "b.txt", "dos");
    }
  };
  bucle_.al_esperar = [&](int n) {
    if (n == 70) c_.sincronizar_ya = true;  // during the wait after pass 2
  };
  correr(4);
  EXPECT_EQ(servicio_.subidas_confirmadas(), 1u);
  EXPECT_EQ(balones(), 2);
  EXPECT_EQ(estados_finales(), (std::vector<EstadoBandeja>{EstadoBandeja::SubidasEnPausa, EstadoBandeja::SubidasEnPausa,
                                                           EstadoBandeja::AlDia, EstadoBandeja::SubidasEnPausa}));
}

TEST_F(Bucle, PausaSinCandidatosEsAlDiaYFallaDePasoEsConFallas) {
  servicio_.plan_lleno(true);
  prueba::escribir(sync_ / "a.txt", "uno");
  servicio_.poner_archivo("ocupado.", dev::Contenido::de_bytes("123"));
  nombres_windows_ = true;  // a name Windows cannot hold: the step fails
  std::vector<ArchivoNoSincronizado> tras_la_primera;
  durante_vuelta_ = [&](int vuelta) {
    if (vuelta == 2) {
      tras_la_primera = *c_.no_sincronizados.tomar();
      std::filesystem::remove(sync_ / "a.txt");
      nombres_windows_ = false;
    }
  };
  correr(2);
  // Pass 1: a step failed and an upload was refused; pass 2: paused, nothing waits.
  EXPECT_EQ(estados_finales(), (std::vector<EstadoBandeja>{EstadoBandeja::ConFallas, EstadoBandeja::AlDia}));
  EXPECT_EQ(tras_vuelta_, 2);  // the upkeep follows every pass that reached the service
  // The tray's list follows the last finished pass.
  ASSERT_EQ(tras_la_primera.size(), 1u);
  EXPECT_EQ(tras_la_primera[0].ruta, "ocupado.");
  EXPECT_TRUE(tras_la_primera[0].motivo.starts_with("disco: ")) << tras_la_primera[0].motivo;
  EXPECT_TRUE(c_.no_sincronizados.tomar()->empty());
  EXPECT_NE(log().find("no se pudo sincronizar ocupado.: disco: "), std::string::npos) << log();
}

TEST(NoSincronizados, UnaEntradaPorRutaConSuPrimerMotivoEnOrden) {
  const std::vector<FallaPaso> fallas = {
      {"b.txt", "disco: lleno"}, {"a.txt", "la API respondió 403: sinPermiso"}, {"b.txt", "disco: otra vez"}};
  EXPECT_EQ(
      no_sincronizados_de(fallas),
      (std::vector<ArchivoNoSincronizado>{{"b.txt", "disco: lleno"}, {"a.txt", "la API respondió 403: sinPermiso"}}));
  EXPECT_TRUE(no_sincronizados_de({}).empty());
}

TEST_F(Bucle, CambioDelExploradorDuranteLaVueltaSobreviveAlGuardado) {
  const std::string a = servicio_.poner_archivo("Viejo/a.txt", dev::Contenido::de_bytes("hola"));
  correr(1);
  ASSERT_TRUE(guardado().contains("Viejo/a.txt"));
  cartero_.borrar();
  c_.detener = false;
  vueltas_ = 0;

  // While the next pass runs, an Explorer rename is saved.
  durante_vuelta_ = [&](int) { renombrar_en_el_explorador("Viejo", "Nuevo"); };
  correr(1);
  auto e = guardado();
  EXPECT_FALSE(e.contains("Viejo"));
  EXPECT_FALSE(e.contains("Viejo/a.txt"));
  ASSERT_TRUE(e.contains("Nuevo/a.txt"));
  EXPECT_EQ(e.at("Nuevo/a.txt").id, a);  // the pass's older copy did not bring it back as new
  EXPECT_EQ(e.at("Nuevo").ruta, "Nuevo");
  EXPECT_TRUE(c_.cambios_aplicados.tomar()->empty());
}

// A pass that changed nothing leaves the state file as it is (with a
// million items it is hundreds of MiB, written and flushed each minute);
// one that changed anything, or that took in an Explorer change saved
// while it ran, writes it.
TEST_F(Bucle, SoloSeGuardaElEstadoQueCambio) {
  servicio_.poner_archivo("Informes/a.txt", dev::Contenido::de_bytes("hola"));
  std::vector<int> guardados_al_empezar;
  int guardados = 0;
  bucle_.entorno.guardar = [&](const std::filesystem::path& ruta, const EstadoLocal& e) {
    ++guardados;
    return guardar_estado(ruta, e);
  };
  durante_vuelta_ = [&](int vuelta) {
    guardados_al_empezar.push_back(guardados);
    if (vuelta == 3) servicio_.poner_archivo("Informes/b.txt", dev::Contenido::de_bytes("otro"));
    if (vuelta == 5) renombrar_en_el_explorador("Informes", "Otros");
  };
  correr(5);
  // Saved after pass 1 (all new), 3 (a new file) and 5 (the rename).
  EXPECT_EQ(guardados_al_empezar, (std::vector<int>{0, 1, 1, 2, 2}));
  EXPECT_EQ(guardados, 3);
  const auto e = guardado();
  EXPECT_TRUE(e.contains("Otros/a.txt"));
  EXPECT_TRUE(e.contains("Otros/b.txt"));
  EXPECT_FALSE(e.contains("Informes"));
}

// A result that cannot be saved fails the pass, and the tray says why when
// the disk is full; the pass after space is freed goes on from the file.
TEST_F(Bucle, EstadoQueNoSePuedeGuardarSeAnotaYSeDice) {
  struct Caso {
    const char* nombre;
    Falla falla;
    EstadoBandeja esperado;
  };
  const Caso casos[] = {
      {"disco lleno", Falla::de_sistema(std::make_error_code(std::errc::no_space_on_device)),
       EstadoBandeja::DiscoLleno},
      {"error de E/S", Falla::de_sistema(std::make_error_code(std::errc::io_error)), EstadoBandeja::ConFallas},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Arnes b;
    b.servicio_.poner_archivo("Informes/a.txt", dev::Contenido::de_bytes("hola"));
    b.bucle_.entorno.guardar = [&](const std::filesystem::path& ruta, const EstadoLocal& e) -> Hecho {
      if (b.vueltas_ == 1) return fallar(caso.falla);
      return guardar_estado(ruta, e);
    };
    b.correr(2);
    EXPECT_NE(b.log().find("no se pudo guardar el estado: disco: "), std::string::npos) << b.log();
    EXPECT_EQ(b.estados_finales(), (std::vector<EstadoBandeja>{caso.esperado, EstadoBandeja::AlDia}));
    EXPECT_TRUE(b.guardado().contains("Informes/a.txt"));
  }
}

// A state that is there but cannot be read is no empty state: the pass does
// not run (its result, saved over the file, would forget every item on the
// disk), the file stays, and the pass after it is readable again goes on.
TEST_F(Bucle, EstadoIlegibleNoEsUnEstadoVacio) {
  struct Caso {
    const char* nombre;
    std::function<void(const std::filesystem::path&)> estropear;
  };
  const Caso casos[] = {
      {"una carpeta", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
      {"error de E/S al leer",
       [](const std::filesystem::path& p) { std::filesystem::create_symlink("/proc/self/mem", p); }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Arnes b;
    const std::string id = b.servicio_.poner_archivo("a.txt", dev::Contenido::de_bytes("hola"));
    b.correr(1);
    const auto bueno = b.datos_ / "bueno.json";
    std::filesystem::rename(b.datos_ / "estado.json", bueno);
    caso.estropear(b.datos_ / "estado.json");
    // The service renames the file meanwhile: a pass from an empty state
    // would leave the old one behind for good.
    ASSERT_TRUE(b.servicio_.renombrar(id, "b.txt"));
    const int desde = b.bucle_.esperas;
    b.bucle_.al_esperar = [&](int n) {
      if (n - desde == 150) {
        std::filesystem::remove(b.datos_ / "estado.json");
        std::filesystem::rename(bueno, b.datos_ / "estado.json");
      }
      if (n - desde == 190) b.c_.detener = true;
    };
    b.c_.detener = false;
    b.cartero_.borrar();
    bucle_sincronizacion(b.sync_, Servicio::RAIZ, b.cartero_, b.bucle_.entorno);
    EXPECT_EQ(b.estados_finales(), (std::vector<EstadoBandeja>{EstadoBandeja::ConFallas, EstadoBandeja::ConFallas,
                                                               EstadoBandeja::ConFallas, EstadoBandeja::AlDia}));
    EXPECT_NE(b.log().find("esta vuelta falló, se reintenta en un minuto: disco: no se pudo leer el estado: "),
              std::string::npos)
        << b.log();
    EXPECT_FALSE(std::filesystem::exists(b.sync_ / "a.txt"));
    EXPECT_TRUE(std::filesystem::exists(b.sync_ / "b.txt"));
    EXPECT_TRUE(b.guardado().contains("b.txt"));
    EXPECT_FALSE(b.guardado().contains("a.txt"));
  }
}

// A user's file kept aside as a conflict copy is named in the log, and the
// tray is told once per pass.
TEST_F(Bucle, UnaCopiaDeConflictoSeRegistraYSeAvisa) {
  servicio_.poner_archivo("Informe.txt", dev::Contenido::de_bytes("del servicio"));
  prueba::escribir(sync_ / "informe.txt", "mio, nunca subido");
  prueba::escribir(sync_ / "x.txt", "otro");
  servicio_.poner_archivo("X.txt", dev::Contenido::de_bytes("x"));
  correr(1);
  EXPECT_NE(log().find("se guardó una copia de informe.txt como informe (conflicto "), std::string::npos) << log();
  EXPECT_NE(log().find("se guardó una copia de x.txt como x (conflicto "), std::string::npos) << log();
  int avisos = 0;
  for (const auto& m : cartero_.mensajes())
    avisos += m == Mensaje{MSG_AVISO_CAMBIO, static_cast<std::uintptr_t>(AvisoCambio::CopiaGuardada)};
  EXPECT_EQ(avisos, 1);
}

// What only this PC holds and what the guard holds reach the tray once per
// pass, with a balloon's worth of news only when something is new; the
// data folder has the lists, the journal what was done.
TEST_F(Bucle, LoQueSoloEstaAquiYLoRetenidoLlegaALaBandeja) {
  servicio_.poner_archivo("Informe.txt", dev::Contenido::de_bytes("del servicio"));
  for (int i = 0; i < 25; ++i)
    servicio_.poner_archivo("Árbol/f" + std::to_string(i) + ".txt", dev::Contenido::de_bytes("x"));
  std::vector<ResumenSoloAqui> resumenes;
  bucle_.entorno.tras_vuelta = [this, &resumenes](const std::filesystem::path&) {
    resumenes.push_back(*c_.solo_aqui.tomar());
    EXPECT_EQ(std::filesystem::exists(datos_ / "retenidos.json"), resumenes.back().retenidos > 0);
  };
  durante_vuelta_ = [this](int n) {
    if (n == 2) prueba::escribir(sync_ / "Informe.txt", "cambiado aquí");
    if (n == 4) servicio_.borrar(servicio_.buscar("Árbol")->id);
    if (n == 6) c_.aceptar_retenidos = true;
  };
  correr(6);
  const std::vector<ResumenSoloAqui> esperados = {
      {0, 0, false, 0, false},   // in sync
      {1, 1, true, 0, false},    // edited: news
      {1, 1, false, 0, false},   // the same edit again
      {1, 1, false, 25, true},   // the tree gone on the service: held, news
      {1, 1, false, 25, false},  // held again
      {1, 1, false, 0, false},   // applied
  };
  EXPECT_EQ(resumenes, esperados);
  EXPECT_FALSE(c_.aceptar_retenidos.load());
  EXPECT_FALSE(std::filesystem::exists(sync_ / "Árbol"));
  EXPECT_NE(prueba::leer(datos_ / "solo-aqui.json").find(R"("motivo": "editado")"), std::string::npos);
  const std::string actividad = prueba::leer(datos_ / "actividad.jsonl");
  EXPECT_NE(actividad.find(R"("accion":"retenido","ruta":"Árbol/f0.txt")"), std::string::npos) << actividad;
  EXPECT_NE(actividad.find(R"("accion":"borrado","ruta":"Árbol/f0.txt")"), std::string::npos) << actividad;
  EXPECT_NE(log().find("se retienen 25 archivo(s)"), std::string::npos) << log();
}

}  // namespace
}  // namespace tovix
