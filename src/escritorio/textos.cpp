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
    .estado_disco_lleno = "Your disk is full: Tovix can't save its progress",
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
    .solo_aqui_uno = "1 file only on this PC",
    .solo_aqui_varios = "{} files only on this PC",
    .retenidos_uno = "Tovix: 1 file would be removed from this PC",
    .retenidos_varios = "Tovix: {} files would be removed from this PC",
    .menu_revisar = "Review",
    .globo_editado =
        "Changes to synced files stay on this PC: Tovix doesn't upload them. To send one, open \u201cOnly on this "
        "PC\u201d from the menu and choose \u201cUpload as a new file\u201d.",
    .globo_retenidos =
        "Tovix didn't remove {} files from this PC: so many at once could be a mistake. Choose Review in the menu to "
        "remove them, or keep a copy first.",
    .estado_direccion_sin_cifrar = "Tovix: can't use {}, it isn't https. Check the address Tovix is set to use.",
    .estado_direccion_certificado = "Tovix: can't use {}, its certificate isn't trusted. Check the address.",
    .estado_direccion_rechazada = "Tovix: can't use its service address. Check the address Tovix is set to use.",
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
    .estado_disco_lleno = "Tu disco está lleno: Tovix no puede guardar su avance",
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
    .solo_aqui_uno = "1 archivo solo en este equipo",
    .solo_aqui_varios = "{} archivos solo en este equipo",
    .retenidos_uno = "Tovix: se quitaría 1 archivo de este equipo",
    .retenidos_varios = "Tovix: se quitarían {} archivos de este equipo",
    .menu_revisar = "Revisar",
    .globo_editado =
        "Los cambios en archivos sincronizados se quedan en este equipo: Tovix no los sube. Para mandar uno, abre "
        "\u201cSolo en este equipo\u201d desde el menú y elige \u201cSubir como archivo nuevo\u201d.",
    .globo_retenidos =
        "Tovix no quitó {} archivos de este equipo: tantos de golpe pueden ser un error. Elige Revisar en el menú "
        "para quitarlos o guardar antes una copia.",
    .estado_direccion_sin_cifrar = "Tovix: no puede usar {}, no es https. Revisa la dirección configurada.",
    .estado_direccion_certificado = "Tovix: no puede usar {}, su certificado no es de confianza. Revisa la dirección.",
    .estado_direccion_rechazada = "Tovix: no puede usar la dirección del servicio. Revisa la dirección configurada.",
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
    .disco_lleno =
        "Your disk is full: Tovix can't save its progress. Free up some space and it picks up where it left off.",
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
    .disco_lleno = "Tu disco está lleno: Tovix no puede guardar su avance. Libera espacio y sigue donde se quedó.",
};

constexpr TextosSoloAqui VENTANA_INGLES{
    .titulo = "Only on this PC",
    .pestana_actividad = "Recent activity",
    .pestana_retenidos = "Removals on hold",
    .intro_solo_aqui =
        "These are in your Tovix folder on this PC but not in Tovix. Tovix doesn't upload changes to synced files "
        "or new folders; a copy of a changed file can go up as a new file.",
    .vacio_solo_aqui = "Everything in your Tovix folder is also in Tovix.",
    .mas_solo_aqui = "…and {} more not listed here.",
    .intro_actividad = "What Tovix did in your folder, newest first.",
    .vacio_actividad = "Tovix hasn't changed anything in your folder yet.",
    .intro_retenidos =
        "Tovix held back these changes because they would remove many files from this PC at once. Apply them, or "
        "first keep a copy of the files outside your Tovix folder.",
    .vacio_retenidos = "Nothing is on hold.",
    .lista_solo_aqui = "Files only on this PC",
    .lista_actividad = "Recent activity",
    .lista_retenidos = "Removals on hold",
    .columna_nombre = "Name",
    .columna_carpeta = "Folder",
    .columna_motivo = "Reason",
    .columna_fecha = "Date",
    .columna_hora = "Time",
    .columna_accion = "What Tovix did",
    .columna_archivo = "File",
    .columna_cambio = "Change",
    .boton_mostrar = "Show in folder",
    .boton_subir_nuevo = "Upload as a new file",
    .boton_aplicar = "Apply",
    .boton_copia_aplicar = "Keep a copy, then apply",
    .boton_cerrar = "Close",
    .carpeta_raiz = "Tovix",
    .motivo_editado = "Changed here; changes to synced files aren't uploaded",
    .motivo_carpeta_uno = "A folder made here, 1 file; folders aren't uploaded",
    .motivo_carpeta_varios = "A folder made here, {} files; folders aren't uploaded",
    .motivo_nombre = "A name Tovix or Windows doesn't accept; rename it",
    .motivo_subida_fallida = "The upload failed; Tovix tries again every minute",
    .motivo_en_espera = "Waiting: uploads are paused",
    .motivo_copia = "A conflict copy, not uploaded yet",
    .motivo_otro = "Not in Tovix",
    .cambio_borrar = "Would be deleted (it was deleted in Tovix)",
    .cambio_reemplazar = "Would be replaced with the version in Tovix",
    .accion_creado = "Added from Tovix",
    .accion_reemplazado = "Replaced with the newer version in Tovix",
    .accion_borrado = "Deleted, because it was deleted in Tovix",
    .accion_copia_conflicto = "Kept your file as a conflict copy",
    .accion_subido = "Uploaded",
    .accion_adoptado = "Matched with the same file in Tovix",
    .accion_renombrado = "Renamed in Explorer and in Tovix",
    .accion_movido = "Moved in Explorer and in Tovix",
    .accion_borrado_explorador = "Deleted in Explorer and in Tovix",
    .accion_rechazado_explorador = "A change in Explorer that Tovix couldn't make",
    .accion_fijado = "Kept on this PC",
    .accion_liberado = "Space freed: online-only now",
    .accion_retenido = "Held back: it would remove a file from this PC",
    .accion_otra = "Changed",
    .copia_hecha = "Copied as \u201c{archivo}\u201d. It goes up to Tovix at the next sync.",
    .copia_fallida = "Tovix couldn't copy that file. Try again in a moment.",
    .solo_editados = "Only a changed file can go up as a new file.",
    .aplicando = "Tovix applies these changes at the next sync.",
    .copias_hechas = "Copies kept in \u201c{carpeta}\u201d. Tovix applies the changes at the next sync.",
    .copias_fallidas = "Tovix couldn't copy every file, so it applied nothing. Try again in a moment.",
    .lectura_fallida = "Tovix couldn't read this list. Try again in a moment.",
};

constexpr TextosSoloAqui VENTANA_ESPANOL{
    .titulo = "Solo en este equipo",
    .pestana_actividad = "Actividad reciente",
    .pestana_retenidos = "Borrados en espera",
    .intro_solo_aqui =
        "Esto está en tu carpeta de Tovix en este equipo pero no en Tovix. Tovix no sube cambios en archivos "
        "sincronizados ni carpetas nuevas; la copia de un archivo cambiado sí puede subir como archivo nuevo.",
    .vacio_solo_aqui = "Todo lo que está en tu carpeta de Tovix también está en Tovix.",
    .mas_solo_aqui = "…y {} más que no se listan aquí.",
    .intro_actividad = "Lo que hizo Tovix en tu carpeta, lo más reciente primero.",
    .vacio_actividad = "Tovix todavía no cambió nada en tu carpeta.",
    .intro_retenidos =
        "Tovix frenó estos cambios porque quitarían muchos archivos de este equipo de golpe. Aplícalos, o guarda "
        "antes una copia de los archivos fuera de tu carpeta de Tovix.",
    .vacio_retenidos = "No hay nada en espera.",
    .lista_solo_aqui = "Archivos solo en este equipo",
    .lista_actividad = "Actividad reciente",
    .lista_retenidos = "Borrados en espera",
    .columna_nombre = "Nombre",
    .columna_carpeta = "Carpeta",
    .columna_motivo = "Motivo",
    .columna_fecha = "Fecha",
    .columna_hora = "Hora",
    .columna_accion = "Qué hizo Tovix",
    .columna_archivo = "Archivo",
    .columna_cambio = "Cambio",
    .boton_mostrar = "Mostrar en la carpeta",
    .boton_subir_nuevo = "Subir como archivo nuevo",
    .boton_aplicar = "Aplicar",
    .boton_copia_aplicar = "Guardar una copia y aplicar",
    .boton_cerrar = "Cerrar",
    .carpeta_raiz = "Tovix",
    .motivo_editado = "Cambió aquí; los cambios en archivos sincronizados no se suben",
    .motivo_carpeta_uno = "Una carpeta hecha aquí, 1 archivo; las carpetas no se suben",
    .motivo_carpeta_varios = "Una carpeta hecha aquí, {} archivos; las carpetas no se suben",
    .motivo_nombre = "Un nombre que Tovix o Windows no aceptan; cámbialo",
    .motivo_subida_fallida = "No se pudo subir; Tovix vuelve a probar cada minuto",
    .motivo_en_espera = "En espera: las subidas están en pausa",
    .motivo_copia = "Una copia de conflicto, todavía sin subir",
    .motivo_otro = "No está en Tovix",
    .cambio_borrar = "Se borraría (se borró en Tovix)",
    .cambio_reemplazar = "Se reemplazaría por la versión de Tovix",
    .accion_creado = "Llegó de Tovix",
    .accion_reemplazado = "Se reemplazó por la versión nueva de Tovix",
    .accion_borrado = "Se borró, porque se borró en Tovix",
    .accion_copia_conflicto = "Tu archivo quedó como copia de conflicto",
    .accion_subido = "Se subió",
    .accion_adoptado = "Se emparejó con el mismo archivo de Tovix",
    .accion_renombrado = "Se renombró en el Explorador y en Tovix",
    .accion_movido = "Se movió en el Explorador y en Tovix",
    .accion_borrado_explorador = "Se borró en el Explorador y en Tovix",
    .accion_rechazado_explorador = "Un cambio en el Explorador que Tovix no pudo hacer",
    .accion_fijado = "Se mantiene en este equipo",
    .accion_liberado = "Espacio liberado: ahora está solo en línea",
    .accion_retenido = "Frenado: quitaría un archivo de este equipo",
    .accion_otra = "Cambió",
    .copia_hecha = "Se copió como \u201c{archivo}\u201d. Sube a Tovix en la próxima sincronización.",
    .copia_fallida = "Tovix no pudo copiar ese archivo. Vuelve a probar en un momento.",
    .solo_editados = "Solo un archivo cambiado puede subir como archivo nuevo.",
    .aplicando = "Tovix aplica estos cambios en la próxima sincronización.",
    .copias_hechas =
        "Copias guardadas en \u201c{carpeta}\u201d. Tovix aplica los cambios en la próxima sincronización.",
    .copias_fallidas = "Tovix no pudo copiar todos los archivos y no aplicó nada. Vuelve a probar en un momento.",
    .lectura_fallida = "Tovix no pudo leer esta lista. Vuelve a probar en un momento.",
};
}  // namespace

const Textos& textos(Idioma idioma) { return es_espanol(idioma) ? ESPANOL : INGLES; }

const MensajesFalla& mensajes_de_falla(Idioma idioma) { return es_espanol(idioma) ? FALLAS_ESPANOL : FALLAS_INGLES; }

const TextosSoloAqui& textos_solo_aqui(Idioma idioma) { return es_espanol(idioma) ? VENTANA_ESPANOL : VENTANA_INGLES; }

std::string con_marca(std::string_view plantilla, std::string_view marca, std::string_view valor) {
  std::string s;
  for (std::size_t p = 0;;) {
    const auto q = plantilla.find(marca, p);
    s.append(plantilla.substr(p, q - p));
    if (q == std::string_view::npos) return s;
    s.append(valor);
    p = q + marca.size();
  }
}

std::string texto_contado(std::string_view uno, std::string_view varios, std::size_t n) {
  if (n == 1) return std::string(uno);
  return con_marca(varios, "{}", std::to_string(n));
}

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
    case TipoFalla::Disco:
      if (falla.lleno()) return m.disco_lleno;
      break;
    case TipoFalla::RespuestaIlegible:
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
    case static_cast<std::uintptr_t>(EstadoBandeja::DiscoLleno):
      return t.estado_disco_lleno;
    case static_cast<std::uintptr_t>(EstadoBandeja::DireccionRechazada):
      return t.estado_direccion_rechazada;
    default:
      return t.estado_con_fallas;
  }
}

std::string texto_de_direccion_rechazada(const Textos& t, const DireccionRechazada& d) {
  if (d.direccion.empty()) return std::string(t.estado_direccion_rechazada);
  std::string s(d.por_certificado ? t.estado_direccion_certificado : t.estado_direccion_sin_cifrar);
  if (auto p = s.find("{}"); p != std::string::npos) s.replace(p, 2, d.direccion);
  return s;
}

std::string texto_no_sincronizados(const Textos& t, std::size_t n) {
  return texto_contado(t.no_sincronizado_uno, t.no_sincronizados, n);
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
