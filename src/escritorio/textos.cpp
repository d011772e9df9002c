#include "escritorio/textos.h"

#include <array>
#include <cstddef>

namespace tovix {
namespace {

constexpr std::string_view MARCA_WEB = "{web}";

constexpr std::size_t largo_con_web(std::string_view s) {
  std::size_t n = s.size();
  for (auto p = s.find(MARCA_WEB); p != std::string_view::npos; p = s.find(MARCA_WEB, p + MARCA_WEB.size()))
    n = n - MARCA_WEB.size() + ANFITRION_WEB.size();
  return n;
}

// A text with every "{web}" replaced by the web host, built at compile time.
template <const std::string_view& S>
struct ConWeb {
  static constexpr std::size_t N = largo_con_web(S);
  static constexpr std::array<char, N + 1> datos = [] {
    std::array<char, N + 1> a{};
    std::size_t o = 0;
    for (std::size_t i = 0; i < S.size();) {
      if (S.substr(i).starts_with(MARCA_WEB)) {
        for (char c : ANFITRION_WEB) a[o++] = c;
        i += MARCA_WEB.size();
      } else {
        a[o++] = S[i++];
      }
    }
    return a;
  }();
  static constexpr std::string_view texto{datos.data(), N};
};

constexpr std::string_view EN_ESTADO_SUBIDAS_EN_PAUSA = "Tovix: uploads paused, see {web}";
constexpr std::string_view ES_ESTADO_SUBIDAS_EN_PAUSA = "Tovix: subidas en pausa, mira {web}";
constexpr std::string_view EN_PLAN_LLENO =
    "Your company's plan is full. Free up space or add extra space at {web}. Viewing and downloading keep working.";
constexpr std::string_view EN_ERROR_ROBOT = "We couldn't verify this sign-in. Sign in at {web}, then try again.";
constexpr std::string_view ES_PLAN_LLENO =
    "El plan de tu empresa está lleno. Libera espacio o suma espacio extra en {web}. Ver y bajar archivos sigue "
    "funcionando.";
constexpr std::string_view ES_ERROR_ROBOT =
    "No pudimos comprobar el inicio de sesión. Entra desde {web} y vuelve a probar.";

constexpr Textos INGLES{
    .titulo_entrar = "Sign in to Tovix",
    .subtitulo_entrar = "Your company's files, right in File Explorer.",
    .etiqueta_correo = "Email",
    .etiqueta_clave = "Password",
    .ver_clave = "Show",
    .ocultar_clave = "Hide",
    .boton_entrar = "Sign in",
    .entrando = "Signing in…",
    .crear_cuenta = "Create an account",
    .olvide_clave = "Forgot your password?",
    .titulo_codigo = "Two-step verification",
    .subtitulo_codigo = "Enter the 6-digit code from your authenticator app, or a backup code.",
    .etiqueta_codigo = "Code",
    .boton_confirmar = "Verify",
    .volver = "Back",
    .correo_recuperado = "We restored the email you were typing.",
    .sesion_terminada_entrar = "Your session ended; sign in again.",
    .cancelar = "Cancel",
    .menu_abrir_carpeta = "Open Tovix folder",
    .menu_abrir_web = "Open Tovix on the web",
    .menu_arranque = "Start when Windows starts",
    .menu_cerrar_sesion = "Sign out",
    .menu_salir = "Quit",
    .estado_al_dia = "Tovix: up to date",
    .estado_sincronizando = "Tovix: syncing…",
    .estado_sin_internet = "Tovix: no internet, retrying",
    .estado_no_responde = "Tovix: not responding, retrying",
    .estado_con_fallas = "Tovix: some files couldn't sync",
    .estado_subidas_en_pausa = ConWeb<EN_ESTADO_SUBIDAS_EN_PAUSA>::texto,
    .menu_sincronizar_ahora = "Sync now",
    .conectada_con = "Your Tovix folder is connected to",
    .sesion_terminada = "Your session ended. Sign in again to keep syncing.",
    .cambio_carpeta_no_lista =
        "That folder isn't in Tovix yet. Wait a minute while it syncs, then move the file again.",
    .cambio_sin_permiso = "You don't have permission to change that file in Tovix. Ask an admin of your company.",
    .cambio_no_guardado = "Tovix couldn't save that change, so we kept the file as it was. Try again in a moment.",
    .copia_guardada =
        "A file of yours was in the way of a change from Tovix, so we kept it as a copy named with \"conflicto\".",
    .estado_en_pausa = "Tovix: paused",
    .menu_pausar_hora = "Pause for 1 hour",
    .menu_pausar_manana = "Pause until tomorrow",
    .menu_pausar = "Pause until I resume",
    .menu_reanudar = "Resume syncing",
    .menu_abrir_registro = "Open log",
    .ultima_sincronizacion = "last sync",
    .confirmar_cerrar_sesion =
        "Sign out of Tovix? Files in your Tovix folder that aren't on this PC (online-only files) can't be opened "
        "after you sign out and may disappear from the folder; they stay safe in Tovix on the web. Files already on "
        "this PC stay in the folder.",
    .no_sincronizado_uno = "Tovix: 1 file couldn't sync",
    .no_sincronizados = "Tovix: {} files couldn't sync",
    .menu_ver_no_sincronizados = "See which",
    .lista_no_sincronizados =
        "These files couldn't sync in the last pass. Tovix keeps trying every minute; the log "
        "(Open log in the menu) says more.",
    .abrir_sin_internet = "“{archivo}” is online-only and you're offline. Connect to the internet and open it again.",
    .abrir_no_responde = "Tovix isn't responding, so “{archivo}” couldn't open. Open it again in a moment.",
};

constexpr Textos ESPANOL{
    .titulo_entrar = "Entra a Tovix",
    .subtitulo_entrar = "Los archivos de tu empresa, en el Explorador de archivos.",
    .etiqueta_correo = "Correo electrónico",
    .etiqueta_clave = "Contraseña",
    .ver_clave = "Ver",
    .ocultar_clave = "Ocultar",
    .boton_entrar = "Entrar",
    .entrando = "Entrando…",
    .crear_cuenta = "Crear una cuenta",
    .olvide_clave = "¿Olvidaste tu contraseña?",
    .titulo_codigo = "Verificación en dos pasos",
    .subtitulo_codigo = "Escribe el código de 6 dígitos de tu app autenticadora, o un código de respaldo.",
    .etiqueta_codigo = "Código",
    .boton_confirmar = "Confirmar",
    .volver = "Volver",
    .correo_recuperado = "Recuperamos el correo que estabas escribiendo.",
    .sesion_terminada_entrar = "Tu sesión terminó; vuelve a entrar.",
    .cancelar = "Cancelar",
    .menu_abrir_carpeta = "Abrir la carpeta de Tovix",
    .menu_abrir_web = "Abrir Tovix en la web",
    .menu_arranque = "Abrir al iniciar Windows",
    .menu_cerrar_sesion = "Cerrar sesión",
    .menu_salir = "Salir",
    .estado_al_dia = "Tovix: al día",
    .estado_sincronizando = "Tovix: sincronizando…",
    .estado_sin_internet = "Tovix: sin internet, reintentando",
    .estado_no_responde = "Tovix: no responde, reintentando",
    .estado_con_fallas = "Tovix: algunos archivos no se sincronizaron",
    .estado_subidas_en_pausa = ConWeb<ES_ESTADO_SUBIDAS_EN_PAUSA>::texto,
    .menu_sincronizar_ahora = "Sincronizar ahora",
    .conectada_con = "Tu carpeta de Tovix está conectada con",
    .sesion_terminada = "Tu sesión terminó. Entra de nuevo para seguir sincronizando.",
    .cambio_carpeta_no_lista =
        "Esa carpeta todavía no está en Tovix. Espera un minuto a que se sincronice y vuelve a moverlo.",
    .cambio_sin_permiso =
        "No tienes permiso para cambiar ese archivo en Tovix. Pídeselo a un administrador de tu empresa.",
    .cambio_no_guardado =
        "Tovix no pudo guardar ese cambio y dejamos el archivo como estaba. Vuelve a probar en un momento.",
    .copia_guardada =
        "Un archivo tuyo estaba en el camino de un cambio de Tovix y lo guardamos como copia con \"conflicto\" en el "
        "nombre.",
    .estado_en_pausa = "Tovix: en pausa",
    .menu_pausar_hora = "Pausar 1 hora",
    .menu_pausar_manana = "Pausar hasta mañana",
    .menu_pausar = "Pausar hasta que la reanudes",
    .menu_reanudar = "Reanudar la sincronización",
    .menu_abrir_registro = "Abrir el registro",
    .ultima_sincronizacion = "última sincronización",
    .confirmar_cerrar_sesion =
        "¿Quieres cerrar sesión en Tovix? Los archivos de tu carpeta de Tovix que no están en este equipo (los que "
        "están solo en línea) no se van a poder abrir después de cerrar sesión y pueden desaparecer de la carpeta; "
        "siguen a salvo en Tovix en la web. Los que ya están en este equipo se quedan en la carpeta.",
    .no_sincronizado_uno = "Tovix: 1 archivo no se sincronizó",
    .no_sincronizados = "Tovix: {} archivos no se sincronizaron",
    .menu_ver_no_sincronizados = "Ver cuáles",
    .lista_no_sincronizados =
        "Estos archivos no se sincronizaron en la última pasada. Tovix vuelve a probar cada "
        "minuto; el registro (Abrir el registro, en el menú) tiene más detalles.",
    .abrir_sin_internet = "“{archivo}” está solo en línea y no tienes internet. Conéctate y vuelve a abrirlo.",
    .abrir_no_responde = "Tovix no responde y no se pudo abrir “{archivo}”. Vuelve a abrirlo en un momento.",
};

constexpr MensajesFalla FALLAS_INGLES{
    .plan_lleno = ConWeb<EN_PLAN_LLENO>::texto,
    .error_datos = "Check your email and password.",
    .error_robot = ConWeb<EN_ERROR_ROBOT>::texto,
    .error_sesion = "The code expired. Sign in with your password again.",
    .error_intentos = "Too many attempts. Wait a few minutes and try again.",
    .error_codigo_mfa = "That code isn't right. Try the newest code.",
    .error_credenciales = "That email and password don't match.",
    .error_pedido = "Tovix couldn't finish that. Try again in a moment.",
    .error_sin_internet = "You're not connected to the internet. Check your connection and try again.",
    .error_no_responde = "Tovix isn't responding right now. Your internet is working; try again in a moment.",
    .error_tiempo_agotado = "The connection is very slow or stalled. Check your connection and try again.",
    .error_equipo = "Something went wrong on this PC. Try again.",
};

constexpr MensajesFalla FALLAS_ESPANOL{
    .plan_lleno = ConWeb<ES_PLAN_LLENO>::texto,
    .error_datos = "Revisa el correo y la contraseña.",
    .error_robot = ConWeb<ES_ERROR_ROBOT>::texto,
    .error_sesion = "El código venció. Vuelve a entrar con tu contraseña.",
    .error_intentos = "Demasiados intentos. Espera unos minutos y vuelve a probar.",
    .error_codigo_mfa = "Ese código no es correcto. Prueba con el código nuevo.",
    .error_credenciales = "El correo o la contraseña no coinciden.",
    .error_pedido = "Tovix no pudo completar el pedido. Vuelve a probar en un momento.",
    .error_sin_internet = "No tienes conexión a internet. Revisa tu conexión y vuelve a probar.",
    .error_no_responde =
        "Tovix no está respondiendo en este momento. Tu internet funciona; vuelve a probar en un momento.",
    .error_tiempo_agotado = "La conexión está muy lenta o se trabó. Revisa tu conexión y vuelve a probar.",
    .error_equipo = "Algo salió mal en este equipo. Vuelve a probar.",
};

}  // namespace

const Textos& textos(Idioma idioma) { return es_espanol(idioma) ? ESPANOL : INGLES; }

const MensajesFalla& mensajes_de_falla(Idioma idioma) { return es_espanol(idioma) ? FALLAS_ESPANOL : FALLAS_INGLES; }

std::string_view mensaje_de_falla(const Falla& falla, Idioma idioma) {
  const MensajesFalla& m = mensajes_de_falla(idioma);
  switch (falla.tipo) {
    case TipoFalla::Api: {
      const std::string& c = falla.codigo;
      if (falla.estado == 402 && c == "planLleno") return m.plan_lleno;
      if (c == "datos") return m.error_datos;
      if (c == "robot") return m.error_robot;
      if (c == "sesion") return m.error_sesion;
      if (c == "intentos") return m.error_intentos;
      if (c == "codigoMfa") return m.error_codigo_mfa;
      if (c == "credenciales") return m.error_credenciales;
      return m.error_pedido;
    }
    case TipoFalla::SinInternet:
      return m.error_sin_internet;
    case TipoFalla::NoResponde:
      return m.error_no_responde;
    case TipoFalla::TiempoAgotado:
      return m.error_tiempo_agotado;
    case TipoFalla::RespuestaIlegible:
    case TipoFalla::Disco:
      break;
  }
  return m.error_equipo;
}

std::string_view texto_de_estado(const Textos& t, std::uintptr_t estado) {
  switch (estado) {
    case static_cast<std::uintptr_t>(EstadoBandeja::AlDia):
      return t.estado_al_dia;
    case static_cast<std::uintptr_t>(EstadoBandeja::Sincronizando):
      return t.estado_sincronizando;
    case static_cast<std::uintptr_t>(EstadoBandeja::SinConexion):
      return t.estado_sin_internet;
    case static_cast<std::uintptr_t>(EstadoBandeja::SinRespuesta):
      return t.estado_no_responde;
    case static_cast<std::uintptr_t>(EstadoBandeja::SubidasEnPausa):
      return t.estado_subidas_en_pausa;
    case static_cast<std::uintptr_t>(EstadoBandeja::EnPausa):
      return t.estado_en_pausa;
    default:
      return t.estado_con_fallas;
  }
}

std::string texto_no_sincronizados(const Textos& t, std::size_t n) {
  if (n == 1) return std::string(t.no_sincronizado_uno);
  std::string s(t.no_sincronizados);
  if (auto p = s.find("{}"); p != std::string::npos) s.replace(p, 2, std::to_string(n));
  return s;
}

std::string_view texto_de_aviso(const Textos& t, std::uintptr_t aviso) {
  switch (aviso) {
    case static_cast<std::uintptr_t>(AvisoCambio::CarpetaNoLista):
      return t.cambio_carpeta_no_lista;
    case static_cast<std::uintptr_t>(AvisoCambio::SinPermiso):
      return t.cambio_sin_permiso;
    case static_cast<std::uintptr_t>(AvisoCambio::CopiaGuardada):
      return t.copia_guardada;
    default:
      return t.cambio_no_guardado;
  }
}

std::string texto_abrir_sin_red(const Textos& t, bool sin_internet, std::string_view archivo) {
  constexpr std::string_view MARCA = "{archivo}";
  const std::string_view plantilla = sin_internet ? t.abrir_sin_internet : t.abrir_no_responde;
  const auto p = plantilla.find(MARCA);
  std::string s(plantilla.substr(0, p));
  s.append(archivo).append(plantilla.substr(p + MARCA.size()));
  return s;
}

std::string texto_conectada(const Textos& t, std::string_view organizacion) {
  std::string s;
  s.reserve(t.conectada_con.size() + organizacion.size() + 2);
  s.append(t.conectada_con).append(" ").append(organizacion);
  // A name that ends in a full stop ("Ejemplo S.A.") already closes the sentence.
  if (!organizacion.ends_with('.')) s.append(".");
  return s;
}

}  // namespace tovix
