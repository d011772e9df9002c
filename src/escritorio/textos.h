#pragma once
// Every text the user reads, in English and Spanish. The tables are
// constants built at compile time: reading a text copies nothing. Every
// text is NUL-terminated, so data() can go straight to a C interface.
#include <cstdint>
#include <string>
#include <string_view>

#include "comun/cartero.h"
#include "comun/compartido.h"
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
  std::string_view estado_disco_lleno;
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
  // Items only on this PC, after "Tovix: up to date · "; "{}" stands for the count.
  std::string_view solo_aqui_uno;
  std::string_view solo_aqui_varios;
  // Removals from this PC that a pass held back, waiting for the user.
  std::string_view retenidos_uno;
  std::string_view retenidos_varios;
  std::string_view menu_revisar;  // follows that status line, which then opens the window
  // The one balloon the first time a synced file is changed on this PC.
  std::string_view globo_editado;
  // The balloon when a pass held removals back; "{}" stands for the count.
  std::string_view globo_retenidos;
  // The service address is refused, a setting to fix; "{}" stands for the
  // address. Without it at hand, the plain state.
  std::string_view estado_direccion_sin_cifrar;
  std::string_view estado_direccion_certificado;
  std::string_view estado_direccion_rechazada;
};

// The texts of the "Only on this PC" window.
struct TextosSoloAqui {
  std::string_view titulo;  // the window's title and its first tab
  std::string_view pestana_actividad;
  std::string_view pestana_retenidos;
  std::string_view intro_solo_aqui;
  std::string_view vacio_solo_aqui;
  std::string_view mas_solo_aqui;  // "{}" stands for the elements not listed
  std::string_view intro_actividad;
  std::string_view vacio_actividad;
  std::string_view intro_retenidos;
  std::string_view vacio_retenidos;
  std::string_view lista_solo_aqui;  // the lists' accessible names
  std::string_view lista_actividad;
  std::string_view lista_retenidos;
  std::string_view columna_nombre;
  std::string_view columna_carpeta;
  std::string_view columna_motivo;
  std::string_view columna_fecha;
  std::string_view columna_hora;
  std::string_view columna_accion;
  std::string_view columna_archivo;
  std::string_view columna_cambio;
  std::string_view boton_mostrar;
  std::string_view boton_subir_nuevo;
  std::string_view boton_aplicar;
  std::string_view boton_copia_aplicar;
  std::string_view boton_cerrar;
  std::string_view carpeta_raiz;  // the folder column for items at the top of the sync folder
  // Reasons, one per kind; "{}" stands for a local folder's count of files.
  std::string_view motivo_editado;
  std::string_view motivo_carpeta_uno;
  std::string_view motivo_carpeta_varios;
  std::string_view motivo_nombre;
  std::string_view motivo_subida_fallida;
  std::string_view motivo_en_espera;
  std::string_view motivo_copia;
  std::string_view motivo_otro;
  // A held step.
  std::string_view cambio_borrar;
  std::string_view cambio_reemplazar;
  // The journal's actions.
  std::string_view accion_creado;
  std::string_view accion_reemplazado;
  std::string_view accion_borrado;
  std::string_view accion_copia_conflicto;
  std::string_view accion_subido;
  std::string_view accion_adoptado;
  std::string_view accion_renombrado;
  std::string_view accion_movido;
  std::string_view accion_borrado_explorador;
  std::string_view accion_rechazado_explorador;
  std::string_view accion_fijado;
  std::string_view accion_liberado;
  std::string_view accion_retenido;
  std::string_view accion_otra;
  // What a button did; "{archivo}" and "{carpeta}" stand for names.
  std::string_view copia_hecha;
  std::string_view copia_fallida;
  std::string_view solo_editados;
  std::string_view aplicando;
  std::string_view copias_hechas;
  std::string_view copias_fallidas;
  std::string_view lectura_fallida;  // a data file could not be read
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
  std::string_view disco_lleno;  // this computer's disk, not the plan
};

// The texts of a language: 0 is English, every other value Spanish.
const Textos& textos(Idioma idioma);
const MensajesFalla& mensajes_de_falla(Idioma idioma);
const TextosSoloAqui& textos_solo_aqui(Idioma idioma);

// `uno` for a count of 1, else `varios` with "{}" replaced by the count.
std::string texto_contado(std::string_view uno, std::string_view varios, std::size_t n);

// The template with every `marca` replaced by `valor` (the value is not searched again).
std::string con_marca(std::string_view plantilla, std::string_view marca, std::string_view valor);

// The user message standing for a failed request (only the kind, and for
// Api failures the code and status, matter).
std::string_view mensaje_de_falla(const Falla& falla, Idioma idioma);

// The tooltip for a state number posted with MSG_ESTADO; unknown numbers
// read as "some files couldn't sync".
std::string_view texto_de_estado(const Textos& t, std::uintptr_t estado);

// The tooltip for a refused service address, naming it and why.
std::string texto_de_direccion_rechazada(const Textos& t, const DireccionRechazada& d);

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
