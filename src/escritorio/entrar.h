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

#include "cliente/api.h"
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

// Client area, in pixels (not scaled by DPI).
inline constexpr int ANCHO_ENTRAR = 400;
inline constexpr int ALTO_ENTRAR = 380;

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
};
inline constexpr std::size_t NUM_PIEZAS = 13;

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

std::array<Control, NUM_PIEZAS> controles_entrar(const Textos& t);

enum class Pagina : std::uint8_t { Clave, Codigo };

// What a page shows.
struct VistaPagina {
  std::string_view titulo, subtitulo, etiqueta, primario, enlace_izquierdo;
  int foco;  // the control id that gets the focus after a switch
};
VistaPagina vista_de_pagina(const Textos& t, Pagina p);

// Whether a control is shown on a page. The error and notice lines are
// shown only while they hold text (they share one place).
bool visible_en(Pieza pieza, Pagina p);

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
  std::string abrir;    // a web address to open, when not empty
  bool cerrar = false;  // signed in: destroy the window
};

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

  // The primary button (or Enter): the step of the current page. Runs the
  // request synchronously.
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
};

}  // namespace tovix
