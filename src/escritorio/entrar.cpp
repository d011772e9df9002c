#include "escritorio/entrar.h"

#include <variant>

#include "cliente/entrada.h"
#include "escritorio/borrador.h"

namespace tovix {

std::array<Control, NUM_PIEZAS> controles_entrar(const Textos& t) {
  using namespace estilo;
  using C = ClaseControl;
  using P = Pieza;
  constexpr std::uint32_t CAMPO = BORDE | TABULADOR | DESPLAZAR;
  return {{
      {P::Titulo, C::Estatico, 0, 0, 32, 24, 336, 34, true, t.titulo_entrar},
      {P::Subtitulo, C::Estatico, 0, 0, 32, 60, 336, 36, false, t.subtitulo_entrar},
      {P::Etiqueta, C::Estatico, 0, 0, 32, 104, 336, 20, false, t.etiqueta_correo},
      {P::Correo, C::Edicion, CAMPO, ID_CORREO, 32, 126, 336, 28, false, {}},
      {P::Codigo, C::Edicion, CAMPO | NUMERO, ID_CODIGO, 32, 126, 336, 28, false, {}},
      {P::EtiquetaClave, C::Estatico, 0, 0, 32, 166, 336, 20, false, t.etiqueta_clave},
      {P::Clave, C::Edicion, CAMPO | CLAVE, ID_CLAVE, 32, 188, 262, 28, false, {}},
      {P::VerClave, C::Boton, TABULADOR, ID_VER_CLAVE, 300, 188, 68, 28, false, t.ver_clave},
      {P::Error, C::Estatico, 0, 0, 32, 226, 336, 38, false, {}},
      {P::Aviso, C::Estatico, 0, 0, 32, 226, 336, 38, false, {}},
      {P::Primario, C::Boton, TABULADOR | PREDETERMINADO, ID_PRIMARIO, 32, 270, 336, 36, false, t.boton_entrar},
      {P::EnlaceIzquierdo, C::Boton, TABULADOR | PLANO, ID_ENLACE_IZQUIERDO, 32, 320, 160, 28, false, t.crear_cuenta},
      {P::EnlaceDerecho, C::Boton, TABULADOR | PLANO, ID_ENLACE_DERECHO, 198, 320, 170, 28, false, t.olvide_clave},
  }};
}

VistaPagina vista_de_pagina(const Textos& t, Pagina p) {
  if (p == Pagina::Codigo)
    return {t.titulo_codigo, t.subtitulo_codigo, t.etiqueta_codigo, t.boton_confirmar, t.volver, ID_CODIGO};
  return {t.titulo_entrar, t.subtitulo_entrar, t.etiqueta_correo, t.boton_entrar, t.crear_cuenta, ID_CORREO};
}

bool visible_en(Pieza pieza, Pagina p) {
  switch (pieza) {
    case Pieza::Correo:
    case Pieza::EtiquetaClave:
    case Pieza::Clave:
    case Pieza::VerClave:
    case Pieza::EnlaceDerecho:
      return p == Pagina::Clave;
    case Pieza::Codigo:
      return p == Pagina::Codigo;
    default:
      return true;
  }
}

std::optional<Color> color_de_texto(Pieza pieza) {
  switch (pieza) {
    case Pieza::Error:
      return Color{220, 38, 38};
    case Pieza::Aviso:
    case Pieza::Subtitulo:
      return Color{102, 115, 128};
    default:
      return std::nullopt;
  }
}

char16_t caracter_de_clave(bool mostrada) { return mostrada ? u'\0' : u'\u25CF'; }

std::string_view texto_ver_clave(const Textos& t, bool mostrada) { return mostrada ? t.ocultar_clave : t.ver_clave; }

SesionEntrar::SesionEntrar(const ApiEntrar& api, Idioma idioma, std::filesystem::path carpeta_datos,
                           std::string_view web)
    : api_(api),
      idioma_(idioma),
      textos_de_idioma_(&textos(idioma)),
      carpeta_datos_(std::move(carpeta_datos)),
      web_(web) {}

std::optional<std::string> SesionEntrar::borrador() const { return leer_borrador(carpeta_datos_); }

void SesionEntrar::correo_cambiado(std::string_view correo) const { guardar_borrador(carpeta_datos_, correo); }

Efecto SesionEntrar::primario(const std::string& correo, const std::string& clave, const std::string& codigo) {
  auto r = pagina() == Pagina::Codigo ? verificar_codigo(desafio_, api_, codigo)
                                      : iniciar_sesion(desafio_, api_, correo, clave);
  Efecto e;
  if (!r) {
    // The fields keep what was typed; the challenge may be gone ("intentos", "sesion").
    e.aviso = "";
    e.error = mensaje_de_falla(r.error(), idioma_);
    e.pagina = pagina();
    return e;
  }
  if (auto* token = std::get_if<Token>(&*r)) {
    borrar_borrador(carpeta_datos_);
    token_ = std::move(token->valor);
    e.cerrar = true;
    return e;
  }
  e.aviso = "";
  e.error = "";
  e.pagina = pagina();
  return e;
}

Efecto SesionEntrar::enlace_izquierdo() {
  Efecto e;
  if (pagina() == Pagina::Clave) {
    e.abrir = web_ + "/signup";
    return e;
  }
  desafio_.reset();
  e.vaciar_codigo = true;
  e.pagina = Pagina::Clave;
  return e;
}

Efecto SesionEntrar::enlace_derecho() const {
  Efecto e;
  e.abrir = web_ + "/forgot-password";
  return e;
}

}  // namespace tovix
