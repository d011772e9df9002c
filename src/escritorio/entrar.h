#pragma once
// The sign-in window's decisions, free of Windows: its controls and their
// places, the two pages, the colours, and what each command does to the
// window. entrar_win.cpp creates the controls and applies the effects.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cliente/api.h"
#include "cliente/entrada.h"
#include "comun/idioma.h"
#include "escritorio/textos.h"

namespace tovix {

// Control ids (the primary button is IDOK, so Enter in a field presses it).
inline constexpr int ID_PRIMARIO = 1;
inline constexpr int ID_CORREO = 101;
inline constexpr int ID_CLAVE = 102;
inline constexpr int ID_VER_CLAVE = 103;
inline constexpr int ID_CODIGO = 104;
inline constexpr int ID_ENLACE_IZQUIERDO = 105;
inline constexpr int ID_ENLACE_DERECHO = 106;
inline constexpr int ID_CANCELAR = 107;

// Client width at 96 DPI; the height follows from the texts.
inline constexpr int ANCHO_ENTRAR = 400;
// The DPI at which a length is given as is.
inline constexpr int DPI_BASE = 96;

// A length at 96 DPI on a screen of `dpi`, rounded to the nearest pixel.
constexpr int escalar(int largo, int dpi) {
  const long long p = static_cast<long long>(largo) * dpi;
  return static_cast<int>(p >= 0 ? (p + DPI_BASE / 2) / DPI_BASE : -((-p + DPI_BASE / 2) / DPI_BASE));
}

// The two fonts' sizes at 96 DPI (negative: character height, as LOGFONT wants).
inline constexpr int ALTO_FUENTE_CUERPO = -15;
inline constexpr int ALTO_FUENTE_TITULO = -24;

// The controls, in creation order (which is also the Tab order).
enum class Pieza : std::uint8_t {
  Titulo,
  Subtitulo,
  Etiqueta,
  Correo,
  Codigo,
  EtiquetaClave,
  Clave,
  VerClave,
  Error,
  Aviso,
  Primario,
  EnlaceIzquierdo,
  EnlaceDerecho,
  Cancelar,  // only while a request runs, in the links' place
};
inline constexpr std::size_t NUM_PIEZAS = 14;

enum class ClaseControl : std::uint8_t { Estatico, Edicion, Boton };

// Window and control style bits, as Windows numbers them.
namespace estilo {
inline constexpr std::uint32_t BORDE = 0x00800000;       // WS_BORDER
inline constexpr std::uint32_t TABULADOR = 0x00010000;   // WS_TABSTOP
inline constexpr std::uint32_t DESPLAZAR = 0x0080;       // ES_AUTOHSCROLL
inline constexpr std::uint32_t CLAVE = 0x0020;           // ES_PASSWORD
inline constexpr std::uint32_t NUMERO = 0x2000;          // ES_NUMBER
inline constexpr std::uint32_t PREDETERMINADO = 0x0001;  // BS_DEFPUSHBUTTON
inline constexpr std::uint32_t PLANO = 0x8000;           // BS_FLAT
}  // namespace estilo

struct Control {
  Pieza pieza;
  ClaseControl clase;
  std::uint32_t estilo;  // besides WS_CHILD and WS_VISIBLE
  int id;
  int x, y, ancho, alto;
  bool fuente_titulo;
  std::string_view texto;  // at creation
};

// Measures text in the window's fonts at the screen's DPI, in pixels.
class Medidor {
 public:
  virtual ~Medidor() = default;
  // The width of the text on one line.
  virtual int ancho(std::string_view texto, bool titulo) const = 0;
  // The height of the text wrapped at word breaks within `ancho`.
  virtual int alto(std::string_view texto, bool titulo, int ancho) const = 0;
};

// The controls and the client area at `dpi`, sized so that every text of
// the language fits (the longest of each place's texts, on either page).
struct Disposicion {
  std::array<Control, NUM_PIEZAS> controles;
  int ancho, alto;
};
Disposicion disponer_entrar(Idioma idioma, const Medidor& medidor, int dpi);

// Every text a control may show, for sizing and for checking the sizes.
std::vector<std::string_view> textos_de_pieza(const Textos& t, Idioma idioma, Pieza pieza);

// Why the window opens: a first sign-in, or a session the service ended
// (401), with the account's e-mail when it is known.
struct AperturaEntrar {
  bool sesion_terminada = false;
  std::string correo;
  friend bool operator==(const AperturaEntrar&, const AperturaEntrar&) = default;
};

// What the window shows as it opens: the e-mail to fill in, the notice
// line, and the field that gets the focus.
struct VistaInicial {
  std::string correo;
  std::string_view aviso;
  int foco;
};
VistaInicial vista_inicial(const Textos& t, const AperturaEntrar& apertura, std::optional<std::string> borrador);

enum class Pagina : std::uint8_t { Clave, Codigo };

// What a page shows.
struct VistaPagina {
  std::string_view titulo, subtitulo, etiqueta, primario, enlace_izquierdo;
  int foco;  // the control id that gets the focus after a switch
};
VistaPagina vista_de_pagina(const Textos& t, Pagina p);

// Whether a control is shown on a page, idle or while a request runs. The
// error and notice lines are shown only while they hold text (they share
// one place).
bool visible_en(Pieza pieza, Pagina p, bool ocupada = false);

// Whether a control takes input: while a request runs only Cancel does.
bool habilitada(Pieza pieza, bool ocupada);

// The primary button's text: the page's step, or "Signing in…" while busy.
std::string_view texto_primario(const Textos& t, Pagina p, bool ocupada);

struct Color {
  std::uint8_t r, g, b;
  friend bool operator==(const Color&, const Color&) = default;
};
inline constexpr Color BLANCO{255, 255, 255};
// A static control's text colour; nothing means the system's.
std::optional<Color> color_de_texto(Pieza pieza);

// The password field's character while hidden (black circle) or shown (none).
char16_t caracter_de_clave(bool mostrada);
std::string_view texto_ver_clave(const Textos& t, bool mostrada);

// What the window must change after a command. Absent fields stay.
struct Efecto {
  std::optional<Pagina> pagina;           // switch to it (texts, controls, focus)
  std::optional<std::string_view> error;  // new text of the error line
  std::optional<std::string_view> aviso;  // new text of the notice line
  bool vaciar_codigo = false;
  std::string abrir;            // a web address to open, when not empty
  bool cerrar = false;          // signed in: destroy the window
  std::optional<bool> ocupada;  // a request started (true) or ended (false)
};

// A step of the primary button, taken to run away from the window's thread:
// what was typed and a copy of the pending challenge.
struct PedidoEntrar {
  Pagina pagina = Pagina::Clave;
  std::string correo, clave, codigo;
  std::optional<std::string> desafio;
};

// The step's outcome, and the challenge as the step left it.
struct RespuestaPaso {
  Resultado<ResultadoEntrada> resultado;
  std::optional<std::string> desafio;
};

// Runs the step's request; safe on any thread (it touches only its arguments).
RespuestaPaso ejecutar_paso(const ApiEntrar& api, PedidoEntrar pedido);

// The window's state: the pending two-step challenge, the token once
// signed in, and the draft of the e-mail field.
class SesionEntrar {
 public:
  SesionEntrar(const ApiEntrar& api, Idioma idioma, std::filesystem::path carpeta_datos,
               std::string_view web = DIRECCION_WEB);

  Pagina pagina() const { return desafio_ ? Pagina::Codigo : Pagina::Clave; }
  const std::optional<std::string>& token() const { return token_; }
  Idioma idioma() const { return idioma_; }
  const Textos& textos_de_ventana() const { return *textos_de_idioma_; }

  // The e-mail to put back at opening, if a draft was left.
  std::optional<std::string> borrador() const;
  // The e-mail field changed: keep its text as the draft.
  void correo_cambiado(std::string_view correo) const;

  // Whether a step is running.
  bool ocupada() const { return turno_en_curso_.has_value(); }

  // The primary button (or Enter): starts the step of the current page.
  // The window runs the request elsewhere and hands its answer to
  // terminar with the turn. Nothing while a step is already running.
  struct Inicio {
    std::uint64_t turno;
    PedidoEntrar pedido;
  };
  std::optional<Inicio> empezar(const std::string& correo, const std::string& clave, const std::string& codigo);
  // The answer of a step: what the window must change. The answer of a
  // cancelled (or otherwise stale) turn changes nothing.
  Efecto terminar(std::uint64_t turno, RespuestaPaso respuesta);
  // Cancel (or Esc) while busy: the window is free again at once and the
  // running step's answer will be ignored.
  Efecto cancelar();

  // The three above in one go, on this thread, with the window's api.
  Efecto primario(const std::string& correo, const std::string& clave, const std::string& codigo);
  Efecto enlace_izquierdo();
  Efecto enlace_derecho() const;

 private:
  const ApiEntrar& api_;
  Idioma idioma_;
  const Textos* textos_de_idioma_;
  std::filesystem::path carpeta_datos_;
  std::string web_;
  std::optional<std::string> desafio_;
  std::optional<std::string> token_;
  std::uint64_t ultimo_turno_ = 0;
  std::optional<std::uint64_t> turno_en_curso_;
};

}  // namespace tovix
