#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <variant>

#include "cliente/entrada.h"
#include "escritorio/textos.h"
#include "portatil/entrar_terminal.h"

namespace tovix {

namespace {

// One answer; `oculto` keeps a password off the screen.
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

}  // namespace

std::optional<std::string> entrar_en_terminal(const Cliente& cliente, Idioma idioma) {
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

}  // namespace tovix
