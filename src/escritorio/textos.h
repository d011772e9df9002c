#pragma once
// Every text the user reads, in English and Spanish. The tables are
// constants built at compile time: reading a text copies nothing. Every
// text is NUL-terminated, so data() can go straight to a C interface.
#include <cstdint>
#include <string>
#include <string_view>

#include "comun/cartero.h"
#include "comun/falla.h"
#include "comun/idioma.h"

namespace tovix {

struct Textos {
  std::string_view titulo_entrar;
  std::string_view subtitulo_entrar;
  std::string_view etiqueta_correo;
  std::string_view etiqueta_clave;
  std::string_view ver_clave;
  std::string_view ocultar_clave;
  std::string_view boton_entrar;
  std::string_view entrando;
  std::string_view crear_cuenta;
  std::string_view olvide_clave;
  std::string_view titulo_codigo;
  std::string_view subtitulo_codigo;
  std::string_view etiqueta_codigo;
  std::string_view boton_confirmar;
  std::string_view volver;
  std::string_view correo_recuperado;
  std::string_view sesion_terminada_entrar;  // the sign-in window after a 401
  std::string_view cancelar;
  std::string_view menu_abrir_carpeta;
  std::string_view menu_abrir_web;
  std::string_view menu_arranque;
  std::string_view menu_cerrar_sesion;
  std::string_view menu_salir;
  std::string_view estado_al_dia;
  std::string_view estado_sincronizando;
  std::string_view estado_sin_internet;
  std::string_view estado_no_responde;
  std::string_view estado_con_fallas;
  std::string_view estado_subidas_en_pausa;
  std::string_view menu_sincronizar_ahora;
  std::string_view conectada_con;
  std::string_view sesion_terminada;
  std::string_view cambio_carpeta_no_lista;
  std::string_view cambio_sin_permiso;
  std::string_view cambio_no_guardado;
  std::string_view copia_guardada;
  std::string_view estado_en_pausa;
  std::string_view menu_pausar_hora;
  std::string_view menu_pausar_manana;
  std::string_view menu_pausar;
  std::string_view menu_reanudar;
  std::string_view menu_abrir_registro;
  std::string_view ultima_sincronizacion;      // followed by a time, "10:42"
  std::string_view confirmar_cerrar_sesion;    // asked before signing out
  std::string_view no_sincronizado_uno;        // the status line for one failing file
  std::string_view no_sincronizados;           // the same for more; "{}" stands for the count
  std::string_view menu_ver_no_sincronizados;  // follows that status line, which then opens the list
  std::string_view lista_no_sincronizados;     // heads the list of failing files
  // Opening an online-only file failed for lack of the service; "{archivo}"
  // stands for the file's name.
  std::string_view abrir_sin_internet;
  std::string_view abrir_no_responde;
};

// User messages for a failed request.
struct MensajesFalla {
  std::string_view plan_lleno;
  std::string_view error_datos;
  std::string_view error_robot;
  std::string_view error_sesion;
  std::string_view error_intentos;
  std::string_view error_codigo_mfa;
  std::string_view error_credenciales;
  std::string_view error_pedido;
  std::string_view error_sin_internet;
  std::string_view error_no_responde;
  std::string_view error_tiempo_agotado;
  std::string_view error_equipo;
};

// The texts of a language: 0 is English, every other value Spanish.
const Textos& textos(Idioma idioma);
const MensajesFalla& mensajes_de_falla(Idioma idioma);

// The user message standing for a failed request (only the kind, and for
// Api failures the code and status, matter).
std::string_view mensaje_de_falla(const Falla& falla, Idioma idioma);

// The tooltip for a state number posted with MSG_ESTADO; unknown numbers
// read as "some files couldn't sync".
std::string_view texto_de_estado(const Textos& t, std::uintptr_t estado);

// "Tovix: 3 files couldn't sync" (n > 0).
std::string texto_no_sincronizados(const Textos& t, std::size_t n);

// The balloon for an AvisoCambio number posted with MSG_AVISO_CAMBIO;
// unknown numbers read as "couldn't save that change".
std::string_view texto_de_aviso(const Textos& t, std::uintptr_t aviso);

// The start balloon: conectada_con, a space, the organisation, a full stop
// (unless the name already ends in one).
std::string texto_conectada(const Textos& t, std::string_view organizacion);

// The balloon for an online-only file that could not be opened: sin_internet
// tells no internet from a service that does not answer.
std::string texto_abrir_sin_red(const Textos& t, bool sin_internet, std::string_view archivo);

// The host name of a web address ("https://tovix.app/x" -> "tovix.app"):
// scheme, user info, port, path, query and fragment removed.
constexpr std::string_view anfitrion_web(std::string_view direccion) {
  if (auto p = direccion.find("://"); p != std::string_view::npos) direccion.remove_prefix(p + 3);
  direccion = direccion.substr(0, direccion.find_first_of("/?#"));
  if (auto p = direccion.rfind('@'); p != std::string_view::npos) direccion.remove_prefix(p + 1);
  if (direccion.starts_with('[')) {
    auto cierre = direccion.find(']');
    return cierre == std::string_view::npos ? direccion : direccion.substr(0, cierre + 1);
  }
  return direccion.substr(0, direccion.find(':'));
}

// The service's web address (a build setting) and the host that the texts name.
inline constexpr std::string_view DIRECCION_WEB = TOVIX_WEB;
inline constexpr std::string_view ANFITRION_WEB = anfitrion_web(DIRECCION_WEB);

}  // namespace tovix
