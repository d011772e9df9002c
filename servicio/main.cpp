// tovix-servicio: the development service as a standalone program, for
// manual runs and for the Windows exe under Wine. Listens on 127.0.0.1 only.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "servicio/servicio.h"

namespace {

// Options are gathered first, then the seed data is read, and only after that is the service
// started, seeded and given its faults. The main thread then sleeps until SIGINT or SIGTERM sets
// this flag, the only state the handler touches. The exit code is 2 for a bad command line, 1 when
// reading, listening, seeding or writing the CA fails, and 0 after a signal.
volatile std::sig_atomic_t g_salir = 0;

void al_senal(int) { g_salir = 1; }

int uso(const char* programa) {
  std::fprintf(stderr,
               "uso: %s [--puerto N] [--datos ARCHIVO.json] [--https [--ca ARCHIVO.pem]]\n"
               "          [--umbral-partes BYTES] [--tamano-parte BYTES] [--partes-api]\n"
               "          [--averia METODO RUTA ACCION]...\n",
               programa);
  return 2;
}

// Accepts the text only if strtoull stops at its end: "80" passes, while "80x" and "" fail and
// leave v as it was.
bool numero(const char* s, std::uint64_t& v) {
  char* fin = nullptr;
  unsigned long long x = std::strtoull(s, &fin, 10);
  if (fin == s || *fin != '\0') return false;
  v = x;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using tovix::dev::Servicio;
  tovix::dev::Opciones op;
  std::string datos, archivo_ca;
  std::vector<tovix::dev::Averia> averias;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hay_valor = i + 1 < argc;
    std::uint64_t v = 0;
    // A missing or refused value makes the condition false, so the option drops through to the
    // final else and the usage text; "--puerto 65536" ends there.
    if (a == "--puerto" && hay_valor && numero(argv[i + 1], v) && v < 65536) {
      op.puerto = static_cast<std::uint16_t>(v);
      ++i;
    } else if (a == "--datos" && hay_valor) {
      datos = argv[++i];
    } else if (a == "--https") {
      op.https = true;
    } else if (a == "--ca" && hay_valor) {
      archivo_ca = argv[++i];
    } else if (a == "--umbral-partes" && hay_valor && numero(argv[i + 1], v)) {
      op.umbral_partes = v;
      ++i;
    } else if (a == "--tamano-parte" && hay_valor && numero(argv[i + 1], v) && v > 0) {
      op.tamano_parte = v;
      ++i;
    } else if (a == "--averia" && i + 3 < argc) {
      // Serves every matching request ("-" for any method).
      auto accion = tovix::dev::Accion::de_texto(argv[i + 3]);
      if (!accion) return uso(argv[0]);
      const std::string metodo = argv[i + 1];
      averias.push_back({metodo == "-" ? std::string() : metodo, argv[i + 2], false, {accion->siempre()}});
      i += 3;
    } else if (a == "--partes-api") {
      op.partes_directas = false;
    } else {
      return uso(argv[0]);
    }
  }

  nlohmann::json semilla = Servicio::muestra();
  if (!datos.empty()) {
    std::ifstream f(datos, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    // With exceptions turned off, bad JSON comes back as a discarded value, so the check below
    // covers both an unreadable file and a malformed one.
    semilla = nlohmann::json::parse(ss.str(), nullptr, false);
    if (!f || semilla.is_discarded()) {
      std::fprintf(stderr, "no se pudo leer %s como JSON\n", datos.c_str());
      return 1;
    }
  }

  // Installed before the service starts, so a signal during start-up is remembered in g_salir and
  // ends the wait loop as soon as it is reached.
  std::signal(SIGINT, al_senal);
  std::signal(SIGTERM, al_senal);
  Servicio s(op);
  // The constructor reports a failure to listen through a port of 0.
  if (s.puerto() == 0) {
    std::fprintf(stderr, "no se pudo escuchar en 127.0.0.1:%u\n", static_cast<unsigned>(op.puerto));
    return 1;
  }
  std::string fallo = s.sembrar(semilla);
  if (!fallo.empty()) {
    std::fprintf(stderr, "datos no válidos: %s\n", fallo.c_str());
    return 1;
  }
  for (auto& averia : averias) s.averiar(std::move(averia));
  if (op.https && !archivo_ca.empty()) {
    std::ofstream f(archivo_ca, std::ios::binary);
    f << s.ca_pem();
    if (!f) {
      std::fprintf(stderr, "no se pudo escribir %s\n", archivo_ca.c_str());
      return 1;
    }
  }

  std::printf("Servicio de desarrollo en %s\n", s.base().c_str());
  std::printf("Cuenta de prueba: %s / %s\n", Servicio::CORREO_DEMO, Servicio::CLAVE_DEMO);
  std::printf("Cuenta con código: %s / %s, código %s\n", Servicio::CORREO_MFA, Servicio::CLAVE_DEMO,
              Servicio::CODIGO_MFA);
  if (op.https && !archivo_ca.empty()) std::printf("CA de prueba en %s\n", archivo_ca.c_str());
  std::printf("TOVIX_API=%s\n", s.base().c_str());
  // A piped stdout is normally block-buffered, so without the flush a script waiting for the
  // TOVIX_API line could see nothing while the program sleeps.
  std::fflush(stdout);

  while (g_salir == 0) pause();
  return 0;
}
