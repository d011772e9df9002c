#include "escritorio/entrar.h"

#include <algorithm>
#include <variant>

#include "cliente/entrada.h"
#include "escritorio/borrador.h"

namespace tovix {

std::vector<std::string_view> textos_de_pieza(const Textos& t, Idioma idioma, Pieza pieza) {
  switch (pieza) {
    case Pieza::Titulo:
      return {t.titulo_entrar, t.titulo_codigo};
    case Pieza::Subtitulo:
      return {t.subtitulo_entrar, t.subtitulo_codigo};
    case Pieza::Etiqueta:
      return {t.etiqueta_correo, t.etiqueta_codigo};
    case Pieza::EtiquetaClave:
      return {t.etiqueta_clave};
    case Pieza::VerClave:
      return {t.ver_clave, t.ocultar_clave};
    case Pieza::Error: {
      const MensajesFalla& m = mensajes_de_falla(idioma);
      return {m.plan_lleno,         m.error_datos,       m.error_robot,          m.error_sesion,
              m.error_intentos,     m.error_codigo_mfa,  m.error_credenciales,   m.error_pedido,
              m.error_sin_internet, m.error_no_responde, m.error_tiempo_agotado, m.error_equipo};
    }
    case Pieza::Aviso:
      return {t.correo_recuperado, t.sesion_terminada_entrar};
    case Pieza::Primario:
      return {t.boton_entrar, t.boton_confirmar, t.entrando};
    case Pieza::EnlaceIzquierdo:
      return {t.crear_cuenta, t.volver};
    case Pieza::EnlaceDerecho:
      return {t.olvide_clave};
    case Pieza::Cancelar:
      return {t.cancelar};
    case Pieza::Correo:
    case Pieza::Codigo:
    case Pieza::Clave:
      break;
  }
  return {};
}

Disposicion disponer_entrar(Idioma idioma, const Medidor& medidor, int dpi) {
  using namespace estilo;
  using C = ClaseControl;
  using P = Pieza;
  const Textos& t = textos(idioma);
  auto s = [dpi](int largo) { return escalar(largo, dpi); };
  constexpr std::uint32_t CAMPO = BORDE | TABULADOR | DESPLAZAR;
  const int m = s(32);
  const int w = s(ANCHO_ENTRAR) - 2 * m;
  const int relleno = s(12);  // a button's text from its edges, each side
  auto mas_alto = [&](P p, bool titulo, int ancho, int minimo) {
    int h = s(minimo);
    for (auto texto : textos_de_pieza(t, idioma, p)) h = std::max(h, medidor.alto(texto, titulo, ancho));
    return h;
  };
  auto boton = [&](P p, int minimo) {
    int a = s(minimo);
    for (auto texto : textos_de_pieza(t, idioma, p)) a = std::max(a, medidor.ancho(texto, false) + 2 * relleno);
    return std::min(a, w);
  };

  Disposicion d{};
  auto poner = [&](const Control& c) { d.controles[static_cast<std::size_t>(c.pieza)] = c; };
  int y = s(24);
  int h = mas_alto(P::Titulo, true, w, 34);
  poner({P::Titulo, C::Estatico, 0, 0, m, y, w, h, true, t.titulo_entrar});
  y += h + s(2);
  h = mas_alto(P::Subtitulo, false, w, 36);
  poner({P::Subtitulo, C::Estatico, 0, 0, m, y, w, h, false, t.subtitulo_entrar});
  y += h + s(8);
  h = mas_alto(P::Etiqueta, false, w, 20);
  poner({P::Etiqueta, C::Estatico, 0, 0, m, y, w, h, false, t.etiqueta_correo});
  y += h + s(2);
  const int campo = std::max(s(28), medidor.alto("Ag", false, w) + s(10));
  poner({P::Correo, C::Edicion, CAMPO, ID_CORREO, m, y, w, campo, false, {}});
  poner({P::Codigo, C::Edicion, CAMPO | NUMERO, ID_CODIGO, m, y, w, campo, false, {}});
  y += campo + s(12);
  h = mas_alto(P::EtiquetaClave, false, w, 20);
  poner({P::EtiquetaClave, C::Estatico, 0, 0, m, y, w, h, false, t.etiqueta_clave});
  y += h + s(2);
  const int ver = boton(P::VerClave, 68);
  poner({P::Clave, C::Edicion, CAMPO | CLAVE, ID_CLAVE, m, y, w - ver - s(6), campo, false, {}});
  poner({P::VerClave, C::Boton, TABULADOR, ID_VER_CLAVE, m + w - ver, y, ver, campo, false, t.ver_clave});
  y += campo + s(10);
  h = std::max(mas_alto(P::Error, false, w, 38), mas_alto(P::Aviso, false, w, 38));
  poner({P::Error, C::Estatico, 0, 0, m, y, w, h, false, {}});
  poner({P::Aviso, C::Estatico, 0, 0, m, y, w, h, false, {}});
  y += h + s(6);
  h = std::max(s(36), medidor.alto("Ag", false, w) + s(16));
  poner({P::Primario, C::Boton, TABULADOR | PREDETERMINADO, ID_PRIMARIO, m, y, w, h, false, t.boton_entrar});
  y += h + s(14);
  // The links share a row when both fit, else each gets its own.
  const int izquierdo = boton(P::EnlaceIzquierdo, 0), derecho = boton(P::EnlaceDerecho, 0);
  h = std::max(s(28), medidor.alto("Ag", false, w) + s(8));
  poner({P::EnlaceIzquierdo, C::Boton, TABULADOR | PLANO, ID_ENLACE_IZQUIERDO, m, y, izquierdo, h, false,
         t.crear_cuenta});
  poner({P::Cancelar, C::Boton, TABULADOR, ID_CANCELAR, m, y, w, h, false, t.cancelar});
  if (izquierdo + s(6) + derecho > w) y += h + s(4);
  poner({P::EnlaceDerecho, C::Boton, TABULADOR | PLANO, ID_ENLACE_DERECHO, m + w - derecho, y, derecho, h, false,
         t.olvide_clave});
  y += h;
  d.ancho = s(ANCHO_ENTRAR);
  d.alto = y + s(32);
  return d;
}

VistaInicial vista_inicial(const Textos& t, const AperturaEntrar& apertura, std::optional<std::string> borrador) {
  VistaInicial v{{}, {}, ID_CORREO};
  // The ended session's account comes first: the user signs in again as
  // the same person; a draft is what was typed before that.
  if (apertura.sesion_terminada && !apertura.correo.empty())
    v.correo = apertura.correo;
  else if (borrador)
    v.correo = std::move(*borrador);
  if (apertura.sesion_terminada)
    v.aviso = t.sesion_terminada_entrar;
  else if (!v.correo.empty())
    v.aviso = t.correo_recuperado;
  if (!v.correo.empty()) v.foco = ID_CLAVE;
  return v;
}

VistaPagina vista_de_pagina(const Textos& t, Pagina p) {
  if (p == Pagina::Codigo)
    return {t.titulo_codigo, t.subtitulo_codigo, t.etiqueta_codigo, t.boton_confirmar, t.volver, ID_CODIGO};
  return {t.titulo_entrar, t.subtitulo_entrar, t.etiqueta_correo, t.boton_entrar, t.crear_cuenta, ID_CORREO};
}

bool visible_en(Pieza pieza, Pagina p, bool ocupada) {
  switch (pieza) {
    case Pieza::Cancelar:
      return ocupada;
    case Pieza::EnlaceIzquierdo:
      return !ocupada;
    case Pieza::Correo:
    case Pieza::EtiquetaClave:
    case Pieza::Clave:
    case Pieza::VerClave:
    case Pieza::EnlaceDerecho:
      return p == Pagina::Clave && !ocupada;
    case Pieza::Codigo:
      return p == Pagina::Codigo;
    default:
      return true;
  }
}

bool habilitada(Pieza pieza, bool ocupada) {
  switch (pieza) {
    case Pieza::Correo:
    case Pieza::Codigo:
    case Pieza::Clave:
    case Pieza::VerClave:
    case Pieza::Primario:
    case Pieza::EnlaceIzquierdo:
    case Pieza::EnlaceDerecho:
      return !ocupada;
    default:
      return true;  // labels, and Cancel
  }
}

std::string_view texto_primario(const Textos& t, Pagina p, bool ocupada) {
  if (ocupada) return t.entrando;
  return vista_de_pagina(t, p).primario;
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

RespuestaPaso ejecutar_paso(const ApiEntrar& api, PedidoEntrar p) {
  std::optional<std::string> desafio = std::move(p.desafio);
  auto r = p.pagina == Pagina::Codigo ? verificar_codigo(desafio, api, p.codigo)
                                      : iniciar_sesion(desafio, api, p.correo, p.clave);
  return {std::move(r), std::move(desafio)};
}

std::optional<SesionEntrar::Inicio> SesionEntrar::empezar(const std::string& correo, const std::string& clave,
                                                          const std::string& codigo) {
  if (ocupada()) return std::nullopt;
  turno_en_curso_ = ++ultimo_turno_;
  return Inicio{*turno_en_curso_, PedidoEntrar{pagina(), correo, clave, codigo, desafio_}};
}

Efecto SesionEntrar::cancelar() {
  Efecto e;
  if (!ocupada()) return e;
  turno_en_curso_.reset();
  e.ocupada = false;
  return e;
}

Efecto SesionEntrar::terminar(std::uint64_t turno, RespuestaPaso respuesta) {
  Efecto e;
  if (turno_en_curso_ != turno) return e;  // cancelled: the user has moved on
  turno_en_curso_.reset();
  e.ocupada = false;
  desafio_ = std::move(respuesta.desafio);
  auto& r = respuesta.resultado;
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

Efecto SesionEntrar::primario(const std::string& correo, const std::string& clave, const std::string& codigo) {
  auto inicio = empezar(correo, clave, codigo);
  if (!inicio) return {};
  return terminar(inicio->turno, ejecutar_paso(api_, std::move(inicio->pedido)));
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
