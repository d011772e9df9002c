// tovix-linux: the sync engine on Linux, with plain files in place of
// placeholders. Signs in on the terminal, brings the company's tree into a
// local folder and uploads the files added there, like the Windows program
// does without Explorer. For benchmarks and for trying the engine against
// a service (the development service by default in scripts/demo-linux).
//
// This file is also the host program's composition root: the data and sync
// folders from the profile, the log in the data folder, the process-wide
// slots, plain files as each pass's local side, real clocks, and the exe's
// session loop over the terminal (PlataformaLinux).
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

#include "cliente/cliente.h"
#include "cliente/entrada.h"
#include "comun/archivos.h"
#include "comun/compartido.h"
#include "comun/entorno.h"
#include "comun/idioma.h"
#include "escritorio/textos.h"
#include "comun/registro.h"
#include "motor/bucle.h"
#include "motor/lado_archivos.h"
#include "windows/datos.h"
#include "windows/reintento.h"
#include "windows/sesion.h"

namespace {

using namespace tovix;

namespace fs = std::filesystem;

std::atomic<bool> senal{false};
void al_recibir_senal(int) { senal = true; }

void uso() {
  std::cerr << "usage: tovix-linux [--api URL] [--perfil DIR] [--una-vuelta]\n"
               "  --api URL      service base address (default: TOVIX_API, else the built-in address)\n"
               "  --perfil DIR   user profile folder: files go to DIR/Tovix, data to DIR/AppData/Local/Tovix\n"
               "  --una-vuelta   run one pass and exit (exit code 1 when it failed)\n"
               "Sign-in details are read from the terminal (or from standard input, one per line).\n"
               "Exit code 1 also when no one signed in or the session ended: start it again to sign in.\n";
}

std::string preguntar(const std::string& que, bool oculto) {
  std::cerr << que << ": " << std::flush;
  termios antes{};
  bool tty = oculto && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &antes) == 0;
  if (tty) {
    termios sin_eco = antes;
    sin_eco.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &sin_eco);
  }
  std::string linea;
  if (!std::getline(std::cin, linea)) linea.clear();
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &antes);
    std::cerr << "\n";
  }
  return linea;
}

// The sign-in steps on the terminal; an empty result when the user gave up.
std::optional<std::string> entrar(const Cliente& cliente, Idioma idioma) {
  const Textos& t = textos(idioma);
  std::optional<std::string> desafio;
  for (int intento = 0; intento < 3 && std::cin; ++intento) {
    std::string correo = preguntar(std::string(t.etiqueta_correo), false);
    std::string clave = preguntar(std::string(t.etiqueta_clave), true);
    auto r = iniciar_sesion(desafio, cliente, correo, clave);
    if (!r) {
      std::cerr << mensaje_de_falla(r.error(), idioma) << "\n";
      continue;
    }
    if (auto* token = std::get_if<Token>(&*r)) return token->valor;
    for (int c = 0; c < 3 && desafio && std::cin; ++c) {
      auto v = verificar_codigo(desafio, cliente, preguntar(std::string(t.etiqueta_codigo), false));
      if (v) return std::get<Token>(*v).valor;
      std::cerr << mensaje_de_falla(v.error(), idioma) << "\n";
    }
  }
  return std::nullopt;
}

// Prints what the tray would show; with --una-vuelta, the first state after
// a pass ends the run.
class CarteroTerminal final : public Cartero {
 public:
  CarteroTerminal(Idioma idioma, bool una_vuelta) : t_(textos(idioma)), idioma_(idioma), una_vuelta_(una_vuelta) {}
  void publicar(std::uint32_t mensaje, std::uintptr_t w) override {
    switch (mensaje) {
      case MSG_ESTADO:
        // A tooltip does not change for the same state either.
        if (ultimo_estado_.exchange(w) != w) std::cout << texto_de_estado(t_, w) << std::endl;
        if (w != static_cast<std::uintptr_t>(EstadoBandeja::Sincronizando) && una_vuelta_) {
          fallo = w == static_cast<std::uintptr_t>(EstadoBandeja::SinConexion) ||
                  w == static_cast<std::uintptr_t>(EstadoBandeja::SinRespuesta) ||
                  w == static_cast<std::uintptr_t>(EstadoBandeja::ConFallas);
          DETENER = true;
        }
        break;
      case MSG_SESION_TERMINADA:
        terminada = true;
        break;
      case MSG_MOTIVO_SUBIDAS:
        std::cout << mensajes_de_falla(idioma_).plan_lleno << std::endl;
        break;
      default:
        break;
    }
  }
  std::atomic<bool> terminada{false};
  std::atomic<bool> fallo{false};

 private:
  const Textos& t_;
  Idioma idioma_;
  bool una_vuelta_;
  std::atomic<std::uintptr_t> ultimo_estado_{~std::uintptr_t{0}};
};

// The session loop's system on Linux: the terminal is the sign-in window
// and the tray, plain folders need no registration, and no token is kept
// between runs (there is no vault to keep it in). Where the exe would go
// back to the sign-in window (the session ended, or no sign-in), the run
// ends instead, with exit status 1: scripts and the fault matrix start the
// program again.
class PlataformaLinux final : public PlataformaSesion {
 public:
  PlataformaLinux(std::string base, Idioma idioma, fs::path carpeta, fs::path datos, EntornoBucle entorno,
                  bool una_vuelta)
      : base_(std::move(base)),
        idioma_(idioma),
        carpeta_(std::move(carpeta)),
        datos_(std::move(datos)),
        entorno_(std::move(entorno)),
        una_vuelta_(una_vuelta),
        cartero_(idioma, una_vuelta) {}
  ~PlataformaLinux() override { esperar_sincronizacion(); }

  // Whether the run ended short of what was asked: no sign-in, the session
  // ended, or (one pass) the pass failed.
  bool termino_mal() const { return sin_entrar_ || cartero_.fallo; }

  std::optional<std::string> leer_token() override { return std::nullopt; }
  std::optional<std::string> entrar_con_ventana(const AperturaEntrar& apertura) override {
    if (apertura.sesion_terminada) {
      std::cout << textos(idioma_).sesion_terminada << std::endl;
      sin_entrar_ = true;
      return std::nullopt;
    }
    auto token = entrar(Cliente::nuevo(base_, std::nullopt), idioma_);
    if (!token) sin_entrar_ = true;
    return token;
  }
  Hecho crear_carpeta_de_datos() override { return crear_carpetas(datos_); }
  Hecho guardar_token(const std::string&) override { return {}; }
  Hecho cambiar_arranque(bool) override { return {}; }

  Resultado<Cuenta> yo(const std::string& token) override {
    auto cliente = std::make_shared<Cliente>(Cliente::nuevo(base_, token));
    auto cuenta = cliente->yo();
    if (cuenta) pendiente_ = std::move(cliente);
    return cuenta;
  }
  void publicar_cliente() override { CLIENTE.reemplazar(std::move(pendiente_)); }
  void olvidar_sesion() override { CLIENTE.reemplazar(nullptr); }

  Hecho crear_carpeta_sincronizada() override { return crear_carpetas(carpeta_); }
  Resultado<std::string> id_raiz_sincronizada(const std::string& usuario_id) override { return usuario_id; }
  Hecho registrar_en_explorador(const std::string&) override { return {}; }
  void guardar_raiz_id(const std::string&) override {}
  Hecho registrar_raiz() override { return {}; }
  Hecho quitar_del_explorador(const std::string&) override { return {}; }
  Resultado<std::int64_t> conectar() override { return std::int64_t{0}; }
  void desconectar(std::int64_t) override {}

  void* crear_bandeja(const std::string& saludo) override {
    std::cout << saludo << "\n" << utf8_de_ruta(carpeta_) << std::endl;
    return &cartero_;
  }
  void* crear_bandeja_en_espera(EstadoBandeja estado) override {
    cartero_.publicar(MSG_ESTADO, static_cast<std::uintptr_t>(estado));
    return &cartero_;
  }
  void saludar(void*, const std::string& saludo) override { crear_bandeja(saludo); }
  void cerrar_bandeja(void*) override {}

  // The terminal's "tray loop": the offline start's retries when they were
  // asked for, else the wait for the sync thread, a signal or the session's end.
  MotivoSalida bucle_bandeja(void*) override {
    if (token_en_espera_) return esperar_cuenta(*std::exchange(token_en_espera_, std::nullopt));
    while (!DETENER && !cartero_.terminada && !senal) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return cartero_.terminada ? MotivoSalida::SesionTerminada : MotivoSalida::Salir;
  }
  void empezar_reintentos(const std::string& token, void*) override { token_en_espera_ = token; }
  std::optional<Resultado<Cuenta>> terminar_reintentos() override { return std::exchange(respuesta_, std::nullopt); }

  void cancelar_transferencias() override {
    auto cliente = CLIENTE.leer();
    if (*cliente) (*cliente)->cancelar_transferencias();
  }
  void empezar_sincronizacion(const std::string& raiz, void*) override {
    hilo_ = std::thread([this, raiz] { bucle_sincronizacion(carpeta_, raiz, cartero_, entorno_); });
  }
  void esperar_sincronizacion() override {
    if (hilo_.joinable()) hilo_.join();
  }

  void borrar_borrador() override {}
  void registrar(std::string_view linea) override { tovix::registrar(linea); }

 private:
  // One pass asks once: the state is already shown and the run ends.
  MotivoSalida esperar_cuenta(const std::string& token) {
    if (una_vuelta_) return MotivoSalida::Salir;
    respuesta_ = reintentar_cuenta([&] { return yo(token); },
                                   [&](std::int64_t segundos, EstadoBandeja estado) {
                                     cartero_.publicar(MSG_ESTADO, static_cast<std::uintptr_t>(estado));
                                     for (std::int64_t i = 0; i < segundos * 10 && !senal; ++i) {
                                       if (SINCRONIZAR_YA.exchange(false)) break;
                                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                     }
                                     if (senal) return false;
                                     tovix::registrar("se reintenta la conexión con Tovix");
                                     return true;
                                   });
    return senal ? MotivoSalida::Salir : MotivoSalida::CuentaLista;
  }

  std::string base_;
  Idioma idioma_;
  fs::path carpeta_;
  fs::path datos_;
  EntornoBucle entorno_;
  bool una_vuelta_;
  CarteroTerminal cartero_;
  bool sin_entrar_ = false;
  std::shared_ptr<Cliente> pendiente_;
  std::optional<std::string> token_en_espera_;
  std::optional<Resultado<Cuenta>> respuesta_;
  std::thread hilo_;
};

// Without placeholders the local side keeps plain files; their marks and
// the proof of our own uploads are kept in the data folder so they survive
// between passes.
EntornoBucle entorno_de_sincronizacion(const fs::path& datos) {
  EntornoBucle e = entorno_con_relojes_reales(compartido(), datos, registro_en(datos));
  auto marcas = std::make_shared<Marcas>(datos / "marcas.json");
  auto subidos = std::make_shared<Subidos>(datos / "subidos.json");
  e.hacer_lado = [marcas, subidos, pendientes = carpeta_subidas()](const fs::path& carpeta,
                                                                   std::set<std::string> conocidos) {
    OpcionesLado o;
    o.conocidos = std::move(conocidos);
    o.pendientes = pendientes;
    o.subidos = subidos;
    return std::unique_ptr<LadoLocal>(std::make_unique<LadoArchivos>(carpeta, std::move(o), marcas));
  };
  return e;
}

int correr(int argc, char** argv) {
  std::string base = leer_entorno("TOVIX_API").value_or(TOVIX_API_POR_DEFECTO);
  bool una_vuelta = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--api" && i + 1 < argc) {
      base = argv[++i];
    } else if (a == "--perfil" && i + 1 < argc) {
      std::string perfil = argv[++i];
      setenv("USERPROFILE", perfil.c_str(), 1);
      setenv("LOCALAPPDATA", (perfil + "/AppData/Local").c_str(), 1);
    } else if (a == "--una-vuelta") {
      una_vuelta = true;
    } else {
      uso();
      return 2;
    }
  }
  Idioma idioma = idioma_del_usuario();
  auto datos = carpeta_de_datos();
  poner_registro_del_programa(registro_en(datos));

  struct sigaction sa {};
  sa.sa_handler = al_recibir_senal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  EntornoBucle entorno = entorno_de_sincronizacion(datos);
  // Syncing on: what the user does in the folder is seen within seconds.
  if (!una_vuelta) entorno.fuente_cambios = fuente_de_carpeta;
  // Fault runs only (tests/matriz): the first state save stops halfway,
  // leaving part of the new document in the "tmp" sibling, and the process
  // dies there as if killed.
  if (leer_entorno("TOVIX_PRUEBA_MORIR_AL_GUARDAR")) {
    entorno.guardar = [](const std::filesystem::path& ruta, const EstadoLocal& estado) -> Hecho {
      const std::string texto = texto_estado(estado);
      auto tmp = ruta;
      tmp.replace_extension(".tmp");
      (void)escribir_archivo(tmp, std::string_view(texto).substr(0, texto.size() / 2));
      ::raise(SIGKILL);
      return {};
    };
  }
  PlataformaLinux plataforma(base, idioma, carpeta_sincronizada(), datos, std::move(entorno), una_vuelta);
  auto r = bucle_de_sesion(plataforma, compartido(), idioma);
  plataforma.esperar_sincronizacion();
  CLIENTE.reemplazar(nullptr);
  if (!r) {
    registrar("la app se cerró: " + r.error().texto());
    std::cerr << mensaje_de_falla(r.error(), idioma) << "\n";
    return 1;
  }
  return plataforma.termino_mal() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) { return correr(argc, argv); }
