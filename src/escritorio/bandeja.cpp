#include "escritorio/bandeja.h"

#include <algorithm>
#include <string>

#include "comun/cartero.h"
#include "comun/unicode.h"

namespace tovix {

Reaccion reaccion_bandeja(std::uint32_t mensaje, std::uintptr_t wparam, std::intptr_t lparam, const Textos& t,
                          Idioma idioma, std::uint32_t barra_creada) {
  switch (mensaje) {
    case MSG_ICONO:
      // Without NIM_SETVERSION the mouse message is lParam itself; only its
      // low word is meaningful.
      switch (static_cast<std::uint32_t>(lparam) & 0xFFFFu) {
        case RATON_IZQUIERDO_ARRIBA:
          return {Paso::AbrirCarpeta};
        case RATON_DERECHO_ARRIBA:
        case MENU_CONTEXTUAL:
          return {Paso::Menu};
        case GLOBO_PULSADO:
          return {Paso::GloboPulsado};
        default:
          return {};
      }
    case MSG_ESTADO:
      return {Paso::Tooltip, texto_de_estado(t, wparam)};
    case MSG_SESION_TERMINADA:
      return {Paso::Terminar, {}, MotivoSalida::SesionTerminada};
    case MSG_CUENTA_LISTA:
      return {Paso::Seguir, {}, MotivoSalida::CuentaLista};
    case MSG_AVISO_CAMBIO:
      return {Paso::Globo, texto_de_aviso(t, wparam)};
    case MSG_MOTIVO_SUBIDAS:
      // Reason 0 is the full storage plan; the others have no text.
      if (wparam == 0) return {Paso::Globo, mensajes_de_falla(idioma).plan_lleno};
      return {};
    default:
      if (barra_creada != 0 && mensaje == barra_creada) return {Paso::Reponer};
      return {Paso::Defecto};
  }
}

std::vector<ElementoMenu> menu_bandeja(const Textos& t, bool arranque, bool pausado, std::string_view estado,
                                       bool arranque_fijo) {
  std::vector<ElementoMenu> m;
  ElementoMenu linea{CMD_VER_SOLO_AQUI, {}};
  linea.texto_propio = std::string(estado);
  m.push_back(std::move(linea));
  m.push_back({0, {}, true});
  m.push_back({CMD_ABRIR_CARPETA, t.menu_abrir_carpeta});
  m.push_back({CMD_ABRIR_WEB, t.menu_abrir_web});
  m.push_back({CMD_SINCRONIZAR_YA, t.menu_sincronizar_ahora, false, false, pausado});
  m.push_back({0, {}, true});
  if (pausado) {
    m.push_back({CMD_REANUDAR, t.menu_reanudar});
  } else {
    m.push_back({CMD_PAUSAR_HORA, t.menu_pausar_hora});
    m.push_back({CMD_PAUSAR_MANANA, t.menu_pausar_manana});
    m.push_back({CMD_PAUSAR, t.menu_pausar});
  }
  m.push_back({0, {}, true});
  m.push_back({CMD_ARRANQUE, t.menu_arranque, false, arranque, arranque_fijo});
  m.push_back({CMD_ABRIR_REGISTRO, t.menu_abrir_registro});
  m.push_back({CMD_CERRAR_SESION, t.menu_cerrar_sesion});
  m.push_back({CMD_SALIR, t.menu_salir});
  return m;
}

bool linea_abre_lista(std::uintptr_t estado, std::size_t no_sincronizados) {
  return estado == static_cast<std::uintptr_t>(EstadoBandeja::ConFallas) && no_sincronizados > 0;
}

bool muestra_retenidos(std::uintptr_t estado, const ResumenSoloAqui& resumen) {
  switch (estado) {
    case static_cast<std::uintptr_t>(EstadoBandeja::Sincronizando):
    case static_cast<std::uintptr_t>(EstadoBandeja::SinConexion):
    case static_cast<std::uintptr_t>(EstadoBandeja::SinRespuesta):
      return false;
    default:
      return resumen.retenidos > 0;
  }
}

std::string texto_bandeja(const Textos& t, std::uintptr_t estado, const ResumenSoloAqui& resumen) {
  if (muestra_retenidos(estado, resumen)) return texto_contado(t.retenidos_uno, t.retenidos_varios, resumen.retenidos);
  std::string s(texto_de_estado(t, estado));
  if (estado == static_cast<std::uintptr_t>(EstadoBandeja::AlDia) && resumen.total > 0)
    s.append(" · ").append(texto_contado(t.solo_aqui_uno, t.solo_aqui_varios, resumen.total));
  return s;
}

std::string linea_de_estado(const Textos& t, std::uintptr_t estado, std::string_view hora_ultima,
                            std::size_t no_sincronizados, const ResumenSoloAqui& resumen) {
  if (muestra_retenidos(estado, resumen)) return texto_bandeja(t, estado, resumen).append(" · ").append(t.menu_revisar);
  if (estado == static_cast<std::uintptr_t>(EstadoBandeja::AlDia) && resumen.total > 0)
    return texto_bandeja(t, estado, resumen);
  if (linea_abre_lista(estado, no_sincronizados))
    return texto_no_sincronizados(t, no_sincronizados).append(" · ").append(t.menu_ver_no_sincronizados);
  std::string s(texto_de_estado(t, estado));
  if (estado == static_cast<std::uintptr_t>(EstadoBandeja::AlDia) && !hora_ultima.empty())
    s.append(" · ").append(t.ultima_sincronizacion).append(" ").append(hora_ultima);
  return s;
}

Orden orden_de_menu(std::uint32_t id) {
  switch (id) {
    case CMD_ABRIR_CARPETA:
      return Orden::AbrirCarpeta;
    case CMD_ABRIR_WEB:
      return Orden::AbrirWeb;
    case CMD_ARRANQUE:
      return Orden::CambiarArranque;
    case CMD_CERRAR_SESION:
      return Orden::CerrarSesion;
    case CMD_SALIR:
      return Orden::Salir;
    case CMD_SINCRONIZAR_YA:
      return Orden::SincronizarYa;
    case CMD_PAUSAR_HORA:
      return Orden::PausarHora;
    case CMD_PAUSAR_MANANA:
      return Orden::PausarManana;
    case CMD_PAUSAR:
      return Orden::Pausar;
    case CMD_REANUDAR:
      return Orden::Reanudar;
    case CMD_ABRIR_REGISTRO:
      return Orden::AbrirRegistro;
    case CMD_VER_SOLO_AQUI:
      return Orden::VerSoloAqui;
    default:
      return Orden::Nada;
  }
}

std::string lista_no_sincronizados(const Textos& t, std::span<const ArchivoNoSincronizado> archivos) {
  std::string s = "\xEF\xBB\xBF";
  s.append(t.lista_no_sincronizados).append("\r\n\r\n");
  for (const auto& a : archivos) {
    // A reason never breaks the one-line-per-file layout.
    std::string motivo = a.motivo;
    std::replace_if(
        motivo.begin(), motivo.end(), [](char ch) { return ch == '\r' || ch == '\n'; }, ' ');
    s.append(a.ruta).append(": ").append(motivo).append("\r\n");
  }
  return s;
}

GloboSoloAqui globo_tras_pasada(const ResumenSoloAqui& resumen, AvisosSoloAqui& avisos) {
  if (resumen.editado_nuevo && !avisos.editado_avisado) avisos.editado_pendiente = true;
  if (resumen.retenidos_nuevos && resumen.retenidos > 0) return GloboSoloAqui::Retenidos;
  if (avisos.editado_pendiente) {
    avisos.editado_pendiente = false;
    avisos.editado_avisado = true;
    return GloboSoloAqui::Editado;
  }
  return GloboSoloAqui::Ninguno;
}

std::string texto_globo(const Textos& t, GloboSoloAqui globo, const ResumenSoloAqui& resumen) {
  switch (globo) {
    case GloboSoloAqui::Editado:
      return std::string(t.globo_editado);
    case GloboSoloAqui::Retenidos:
      return con_marca(t.globo_retenidos, "{}", std::to_string(resumen.retenidos));
    case GloboSoloAqui::Ninguno:
      break;
  }
  return {};
}

ResumenSoloAqui tomar_resumen(CandadoDatos<ResumenSoloAqui>& compartido) {
  auto r = compartido.tomar();
  if (r.roto()) return {};
  ResumenSoloAqui copia = *r;
  r->editado_nuevo = false;
  r->retenidos_nuevos = false;
  return copia;
}

PestanaSoloAqui pestana_inicial(const ResumenSoloAqui& resumen) {
  return resumen.retenidos > 0 ? PestanaSoloAqui::Retenidos : PestanaSoloAqui::SoloAqui;
}

IconoBandeja icono_de_estado(std::uintptr_t estado, const ResumenSoloAqui& resumen) {
  if (muestra_retenidos(estado, resumen)) return IconoBandeja::SoloAqui;
  switch (estado) {
    case static_cast<std::uintptr_t>(EstadoBandeja::AlDia):
      return resumen.total > 0 ? IconoBandeja::SoloAqui : IconoBandeja::AlDia;
    case static_cast<std::uintptr_t>(EstadoBandeja::Sincronizando):
      return IconoBandeja::Sincronizando;
    case static_cast<std::uintptr_t>(EstadoBandeja::SinConexion):
    case static_cast<std::uintptr_t>(EstadoBandeja::SinRespuesta):
      return IconoBandeja::SinConexion;
    case static_cast<std::uintptr_t>(EstadoBandeja::EnPausa):
      return IconoBandeja::EnPausa;
    default:
      return IconoBandeja::Error;
  }
}

int lado_icono_pequeno(unsigned dpi) {
  if (dpi == 0) dpi = 96;
  return static_cast<int>((16u * dpi + 48u) / 96u);
}

std::optional<DuracionPausa> duracion_de(Orden orden) {
  switch (orden) {
    case Orden::PausarHora:
      return DuracionPausa::UnaHora;
    case Orden::PausarManana:
      return DuracionPausa::HastaManana;
    case Orden::Pausar:
      return DuracionPausa::HastaReanudar;
    default:
      return std::nullopt;
  }
}

bool LimiteGlobosSinRed::mostrar(std::string_view ruta, std::int64_t ahora_ms) {
  std::erase_if(nombrados_, [&](const auto& n) { return ahora_ms - n.second >= MISMO_ARCHIVO_MS; });
  if (ultimo_ && ahora_ms - *ultimo_ < SEPARACION_MS) return false;
  if (std::any_of(nombrados_.begin(), nombrados_.end(), [&](const auto& n) { return n.first == ruta; })) return false;
  ultimo_ = ahora_ms;
  nombrados_.emplace_back(std::string(ruta), ahora_ms);
  return true;
}

std::string_view nombre_en_ruta(std::string_view ruta) {
  const auto barra = ruta.find_last_of("\\/");
  return barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
}

std::size_t copiar_en_campo(std::span<char16_t> campo, std::string_view utf8) {
  if (campo.empty()) return 0;
  std::u16string u = utf16_de_utf8(utf8);
  std::size_t n = std::min(u.size(), campo.size() - 1);
  std::copy_n(u.begin(), n, campo.begin());
  campo[n] = u'\0';
  return n;
}

}  // namespace tovix
