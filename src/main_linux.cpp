// tovix-linux: the sync engine on Linux, with plain files in place of
// placeholders. Signs in on the terminal, brings the company's tree into a
// local folder and uploads the files added there, like the Windows program
// does without Explorer. For benchmarks and for trying the engine against
// a service (the development service by default in scripts/demo-linux).
//
// This file is also the host program's composition root: the data and sync
// folders from the profile, the log in the data folder, the process-wide
// slots, plain files as each pass's local side, real clocks.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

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
               "Sign-in details are read from the terminal (or from standard input, one per line).\n";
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

// Prints what the tray would show.
class CarteroTerminal final : public Cartero {
 public:
  CarteroTerminal(Idioma idioma, bool una_vuelta) : t_(textos(idioma)), idioma_(idioma), una_vuelta_(una_vuelta) {}
  void publicar(std::uint32_t mensaje, std::uintptr_t w) override {
    switch (mensaje) {
      case MSG_ESTADO:
        std::cout << texto_de_estado(t_, w) << std::endl;
        if (w != static_cast<std::uintptr_t>(EstadoBandeja::Sincronizando) && una_vuelta_) {
          fallo = w == static_cast<std::uintptr_t>(EstadoBandeja::SinConexion) ||
                  w == static_cast<std::uintptr_t>(EstadoBandeja::SinRespuesta) ||
                  w == static_cast<std::uintptr_t>(EstadoBandeja::ConFallas);
          DETENER = true;
        }
        break;
      case MSG_SESION_TERMINADA:
        std::cout << t_.sesion_terminada << std::endl;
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
  auto carpeta = carpeta_sincronizada();

  auto token = entrar(Cliente::nuevo(base, std::nullopt), idioma);
  if (!token) return 1;
  auto cliente = std::make_shared<Cliente>(Cliente::nuevo(base, *token));
  auto cuenta = cliente->yo();
  if (!cuenta || cuenta->organizaciones.empty()) {
    Falla f = cuenta ? Falla::ilegible("sin empresa") : cuenta.error();
    registrar(datos, "la app se cerró: " + f.texto());
    std::cerr << mensaje_de_falla(f, idioma) << "\n";
    return 1;
  }
  const auto& org = cuenta->organizaciones.front();
  if (auto h = crear_carpetas(carpeta); !h) {
    std::cerr << h.error().texto() << "\n";
    return 1;
  }
  CLIENTE.reemplazar(cliente);
  CARPETA_RAIZ.reemplazar(org.carpetaRaizId);
  auto saludo = texto_conectada(textos(idioma), org.nombre);
  registrar(datos, saludo);
  std::cout << saludo << "\n" << utf8_de_ruta(carpeta) << std::endl;

  struct sigaction sa {};
  sa.sa_handler = al_recibir_senal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  CarteroTerminal cartero(idioma, una_vuelta);
  DETENER = false;
  EntornoBucle entorno = entorno_de_sincronizacion(datos);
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
  std::thread hilo([&] { bucle_sincronizacion(carpeta, org.carpetaRaizId, cartero, entorno); });
  while (!DETENER && !cartero.terminada) {
    if (senal) DETENER = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  DETENER = true;
  hilo.join();
  CLIENTE.reemplazar(nullptr);
  return (cartero.terminada || cartero.fallo) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) { return correr(argc, argv); }
