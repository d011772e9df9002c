// The notification-area icon: a hidden "TovixBandeja" window that receives
// the icon's callback and the other threads' posted messages, its tooltip,
// balloons and menu. Decisions live in bandeja.cpp; this file calls Windows.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "comun/archivos.h"
#include "comun/carpeta_datos.h"
#include "comun/compartido.h"
#include "comun/pausa.h"
#include "comun/registro.h"
#include "comun/sistema_win.h"
#include "escritorio/bandeja.h"
#include "escritorio/ranura.h"
#include "escritorio/textos.h"
#include "escritorio/ventanas_win.h"

namespace tovix {

static_assert(sizeof(wchar_t) == sizeof(char16_t));
#if defined(_WIN64)
static_assert(sizeof(NOTIFYICONDATAW) == 976, "the full structure, with the balloon icon");
#endif
static_assert(std::size(NOTIFYICONDATAW{}.szTip) == CAPACIDAD_TIP);
static_assert(std::size(NOTIFYICONDATAW{}.szInfo) == CAPACIDAD_INFO);
static_assert(std::size(NOTIFYICONDATAW{}.szInfoTitle) == CAPACIDAD_TITULO_INFO);
static_assert(RATON_IZQUIERDO_ARRIBA == WM_LBUTTONUP && RATON_DERECHO_ARRIBA == WM_RBUTTONUP &&
              MENU_CONTEXTUAL == WM_CONTEXTMENU);
static_assert(MSG_ICONO == WM_APP + 1 && MSG_MOTIVO_SUBIDAS == WM_APP + 5);

namespace {

constexpr wchar_t CLASE[] = L"TovixBandeja";
constexpr wchar_t PROPIEDAD_ICONO[] = L"TovixIcono";

struct Bandeja {
  std::wstring carpeta;
  const Textos* textos = nullptr;
  NOTIFYICONDATAW datos{};  // kept whole between Shell_NotifyIconW calls
  Idioma idioma = Idioma::Ingles;
  MotivoSalida salida = MotivoSalida::Salir;
  std::uintptr_t estado = static_cast<std::uintptr_t>(EstadoBandeja::Sincronizando);
  std::string hora_ultima;                           // local "HH:MM" of the last pass that ended up to date
  IconoBandeja icono = IconoBandeja::Sincronizando;  // the look of datos.hIcon
  LimiteGlobosSinRed globos_sin_red;
  ResumenSoloAqui resumen;  // what the last pass left only on this PC
  AvisosSoloAqui avisos;
  bool globo_abre_ventana = false;  // the last balloon was about the window's lists
};

// The path of the last file that could not be opened offline: a posted
// message carries only numbers, and a pointer in it could come from anyone.
std::mutex ARCHIVO_SIN_RED_M;
std::string ARCHIVO_SIN_RED;

// The UI thread's record (see Ranura for why handlers take it).
thread_local Ranura<Bandeja> RANURA;
UINT BARRA_CREADA = 0;  // "TaskbarCreated", the same number in every process
// The tooltip for a state: a refused service address is named.
std::string texto_para(const Textos& t, std::uintptr_t estado) {
  if (estado != static_cast<std::uintptr_t>(EstadoBandeja::DireccionRechazada))
    return std::string(texto_de_estado(t, estado));
  return texto_de_direccion_rechazada(t, *compartido().direccion_rechazada.tomar());
}

// The data folder (pausa.txt, the log) of the UI thread's tray, kept apart
// from the record so that menu orders reach it while a handler holds that.
thread_local std::filesystem::path CARPETA_DATOS;

template <std::size_t N>
void copiar(wchar_t (&campo)[N], std::string_view texto) {
  copiar_en_campo(std::span<char16_t>(reinterpret_cast<char16_t*>(campo), N), texto);
}

void abrir(const std::wstring& que) { ShellExecuteW(nullptr, L"open", que.c_str(), nullptr, nullptr, SW_SHOWNORMAL); }

void terminar(HWND ventana, MotivoSalida salida) {
  {
    auto b = RANURA.tomar();
    if (b) b->salida = salida;
  }
  DestroyWindow(ventana);
}

std::int64_t ahora_unix() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The state's icon from the exe's resources, at the small-icon size Windows
// uses for the window's DPI (the notification area draws it at that size).
HICON cargar_icono(HWND ventana, IconoBandeja icono, int& lado) {
  const UINT dpi = GetDpiForWindow(ventana);
  lado = dpi ? GetSystemMetricsForDpi(SM_CXSMICON, dpi) : GetSystemMetrics(SM_CXSMICON);
  if (lado <= 0) lado = lado_icono_pequeno(dpi);
  HINSTANCE modulo = GetModuleHandleW(nullptr);
  const auto* nombre = MAKEINTRESOURCEW(PRIMER_RECURSO_BANDEJA + static_cast<std::uint16_t>(icono));
  // LoadIconWithScaleDown picks the image of that size or scales a larger one
  // down (never up); Common Controls 6 has it, the import library does not.
  using Cargar = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);
  static const Cargar cargar = [] {
    HMODULE m = GetModuleHandleW(L"comctl32.dll");
    if (!m) m = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return m ? reinterpret_cast<Cargar>(reinterpret_cast<void*>(GetProcAddress(m, "LoadIconWithScaleDown"))) : nullptr;
  }();
  HICON h = nullptr;
  if (cargar && SUCCEEDED(cargar(modulo, nombre, lado, lado, &h)) && h) return h;
  return static_cast<HICON>(LoadImageW(modulo, nombre, IMAGE_ICON, lado, lado, LR_DEFAULTCOLOR));
}

// Gives the icon the look `icono` at the current DPI. The hidden window
// carries which icon and its side in its "TovixIcono" property (resource id
// times 65536 plus the side), for scripts to read.
void poner_icono(Bandeja& b, IconoBandeja icono, bool avisar_al_sistema) {
  int lado = 0;
  HICON nuevo = cargar_icono(b.datos.hWnd, icono, lado);
  if (!nuevo) return;
  HICON viejo = b.datos.hIcon;
  b.datos.hIcon = nuevo;
  b.icono = icono;
  if (avisar_al_sistema) {
    b.datos.uFlags = NIF_ICON;
    Shell_NotifyIconW(NIM_MODIFY, &b.datos);
  }
  const auto recurso = static_cast<std::uintptr_t>(PRIMER_RECURSO_BANDEJA + static_cast<std::uint16_t>(icono));
  SetPropW(b.datos.hWnd, PROPIEDAD_ICONO, reinterpret_cast<HANDLE>(recurso << 16 | static_cast<std::uintptr_t>(lado)));
  if (viejo) DestroyIcon(viejo);
}

void soltar_icono(Bandeja& b) {
  if (!b.datos.hIcon) return;
  RemovePropW(b.datos.hWnd, PROPIEDAD_ICONO);
  DestroyIcon(b.datos.hIcon);
  b.datos.hIcon = nullptr;
}

std::size_t cuantos_no_sincronizados() {
  auto lista = compartido().no_sincronizados.tomar();
  return lista.roto() ? 0 : lista->size();
}

void mostrar_globo(Bandeja& b, std::string_view texto, bool abre_ventana) {
  copiar(b.datos.szInfoTitle, TITULO_GLOBO);
  copiar(b.datos.szInfo, texto);
  b.datos.uFlags = NIF_INFO;
  Shell_NotifyIconW(NIM_MODIFY, &b.datos);
  b.globo_abre_ventana = abre_ventana;
}

std::string hora_local() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char b[8];
  std::snprintf(b, sizeof b, "%02u:%02u", static_cast<unsigned>(t.wHour), static_cast<unsigned>(t.wMinute));
  return b;
}

void pausar(HWND ventana, std::int64_t fin) {
  PAUSA_HASTA.store(fin);
  if (auto r = guardar_pausa(CARPETA_DATOS, fin); !r) registrar("no se pudo guardar la pausa: " + r.error().texto());
  if (fin == SIN_PAUSA) {
    registrar("sincronización reanudada");
    SINCRONIZAR_YA.store(true);  // the pass that the pause held back
  } else {
    registrar(fin == PAUSA_SIN_FIN ? std::string("sincronización en pausa hasta que se reanude")
                                   : "sincronización en pausa hasta " + std::to_string(fin) + " (hora Unix)");
    PostMessageW(ventana, MSG_ESTADO, static_cast<WPARAM>(EstadoBandeja::EnPausa), 0);
  }
}

// What a menu order needs besides the window, copied out of the record.
struct Contexto {
  std::wstring carpeta;
  const Textos* t;
  Idioma idioma;
  PestanaSoloAqui pestana;
};

void ejecutar(HWND ventana, Orden orden, const Contexto& c) {
  const std::wstring& carpeta = c.carpeta;
  const Textos& t = *c.t;
  if (auto duracion = duracion_de(orden)) {
    pausar(ventana, fin_de_pausa(*duracion, ahora_unix(), desfase_local()));
    return;
  }
  switch (orden) {
    case Orden::Nada:
      break;
    case Orden::AbrirCarpeta:
      abrir(carpeta);
      break;
    case Orden::AbrirWeb:
      abrir(a_wide(DIRECCION_WEB));
      break;
    case Orden::CambiarArranque:
      if (!decision_de_arranque().del_usuario) break;  // the PC decides; the item was grayed
      // Read again: another program may have changed it while the menu was open.
      if (auto r = cambiar_arranque(!arranque_activo()); !r)
        registrar("no se pudo cambiar el arranque: " + r.error().detalle);
      break;
    case Orden::CerrarSesion: {
      // Online-only files do not outlive the sign out here: say so first.
      if (MessageBoxW(ventana, a_wide(t.confirmar_cerrar_sesion).c_str(), L"Tovix",
                      MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND) != IDYES)
        break;
      terminar(ventana, MotivoSalida::CerrarSesion);
      break;
    }
    case Orden::Salir:
      terminar(ventana, MotivoSalida::Salir);
      break;
    case Orden::SincronizarYa:
      SINCRONIZAR_YA.store(true);
      break;
    case Orden::Reanudar:
      pausar(ventana, SIN_PAUSA);
      break;
    case Orden::AbrirRegistro:
      abrir((CARPETA_DATOS / guardados::LOG.nombre).wstring());
      break;
    case Orden::VerSoloAqui:
      abrir_solo_aqui(c.idioma, std::filesystem::path(carpeta), CARPETA_DATOS, c.pestana);
      break;
    case Orden::PausarHora:
    case Orden::PausarManana:
    case Orden::Pausar:
      break;  // handled above
  }
}

void mostrar_menu(HWND ventana, const Contexto& c, const std::string& linea) {
  const Textos& t = *c.t;
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  const bool pausado = en_pausa(PAUSA_HASTA.load(), ahora_unix());
  const DecisionArranque arranque = decision_de_arranque();
  const bool marcado = arranque.del_usuario ? arranque_activo() : arranque.marcado;
  for (const ElementoMenu& e : menu_bandeja(t, marcado, pausado, linea, !arranque.del_usuario)) {
    if (e.separador) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT banderas = MF_STRING | (e.marcado ? MF_CHECKED : 0u) | (e.gris ? MF_GRAYED : 0u);
    AppendMenuW(menu, banderas, e.id, a_wide(e.texto_propio.empty() ? e.texto : e.texto_propio).c_str());
  }
  POINT p{};
  if (!GetCursorPos(&p)) p = {0, 0};
  SetForegroundWindow(ventana);
  UINT id = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, p.x, p.y, 0, ventana, nullptr));
  // Without a message after the menu, it may not close on the next outside click.
  PostMessageW(ventana, WM_NULL, 0, 0);
  DestroyMenu(menu);
  ejecutar(ventana, orden_de_menu(id), c);
}

LRESULT CALLBACK procedimiento(HWND ventana, UINT mensaje, WPARAM wparam, LPARAM lparam) {
  if (mensaje == WM_DESTROY) {
    cerrar_solo_aqui();  // its lists are the session's
    {
      auto b = RANURA.tomar();
      if (b) Shell_NotifyIconW(NIM_DELETE, &b->datos);
    }
    PostQuitMessage(0);
    return 0;
  }
  if (mensaje == WM_DPICHANGED) {
    // The notification area wants the icon at the new size.
    auto b = RANURA.tomar();
    if (b) poner_icono(*b, b->icono, true);
    return 0;
  }
  if (mensaje != BARRA_CREADA && (mensaje < MSG_ICONO || mensaje > MSG_CUENTA_LISTA))
    return DefWindowProcW(ventana, mensaje, wparam, lparam);

  auto b = RANURA.tomar();
  if (mensaje == MSG_ABRIR_SIN_RED) {
    std::string ruta;
    {
      std::lock_guard candado(ARCHIVO_SIN_RED_M);
      ruta = std::move(ARCHIVO_SIN_RED);
      ARCHIVO_SIN_RED.clear();
    }
    if (!b || ruta.empty()) return 0;  // a repeat already shown
    if (!b->globos_sin_red.mostrar(ruta, static_cast<std::int64_t>(GetTickCount64()))) {
      registrar("aviso de archivo sin abrir omitido (otro reciente): " + ruta);
      return 0;
    }
    registrar("aviso de archivo sin abrir: " + ruta);
    mostrar_globo(*b, texto_abrir_sin_red(*b->textos, wparam != 0, nombre_en_ruta(ruta)), false);
    return 0;
  }
  const Idioma idioma = b ? b->idioma : Idioma::Ingles;
  const Textos& t = b ? *b->textos : textos(idioma);
  Reaccion r = reaccion_bandeja(mensaje, wparam, lparam, t, idioma, BARRA_CREADA);
  std::string tooltip;
  if (b && mensaje == MSG_ESTADO) {
    b->estado = wparam;
    b->resumen = tomar_resumen(compartido().solo_aqui);
    if (wparam == static_cast<std::uintptr_t>(EstadoBandeja::AlDia)) b->hora_ultima = hora_local();
    const IconoBandeja icono = icono_de_estado(wparam, b->resumen);
    if (icono != b->icono) poner_icono(*b, icono, true);
    tooltip = wparam == static_cast<std::uintptr_t>(EstadoBandeja::DireccionRechazada)
                  ? texto_para(t, wparam)
                  : texto_bandeja(t, wparam, b->resumen);
    r.texto = tooltip;
  }
  switch (r.paso) {
    case Paso::Ninguno:
      break;
    case Paso::Defecto:
      b.soltar();
      return DefWindowProcW(ventana, mensaje, wparam, lparam);
    case Paso::Tooltip:
      if (!b) break;
      copiar(b->datos.szTip, r.texto);
      b->datos.uFlags = NIF_TIP;
      Shell_NotifyIconW(NIM_MODIFY, &b->datos);
      // The hidden window's title follows the tooltip, for scripts to read.
      SetWindowTextW(ventana, b->datos.szTip);
      if (mensaje == MSG_ESTADO) {
        const GloboSoloAqui globo = globo_tras_pasada(b->resumen, b->avisos);
        if (globo != GloboSoloAqui::Ninguno) {
          registrar(globo == GloboSoloAqui::Editado
                        ? std::string("aviso de archivos cambiados en este equipo")
                        : "aviso de borrados retenidos: " + std::to_string(b->resumen.retenidos));
          mostrar_globo(*b, texto_globo(t, globo, b->resumen), true);
        }
        if (globo == GloboSoloAqui::Editado)
          (void)escribir_archivo(CARPETA_DATOS / ARCHIVO_AVISO_EDITADO, hora_local() + "\n");
        b.soltar();
        refrescar_solo_aqui();
      }
      break;
    case Paso::Globo:
      if (!b) break;
      mostrar_globo(*b, r.texto, false);
      break;
    case Paso::GloboPulsado: {
      if (!b || !b->globo_abre_ventana) break;
      const Idioma i = b->idioma;
      const std::wstring carpeta = b->carpeta;
      const PestanaSoloAqui pestana = pestana_inicial(b->resumen);
      b.soltar();
      abrir_solo_aqui(i, std::filesystem::path(carpeta), CARPETA_DATOS, pestana);
      break;
    }
    case Paso::AbrirCarpeta:
    case Paso::Menu: {
      if (!b) break;
      // Copied out so that the record is free while the shell or the menu runs.
      const Contexto c{b->carpeta, &t, b->idioma, pestana_inicial(b->resumen)};
      const std::size_t fallidos = cuantos_no_sincronizados();
      const std::string linea = b->estado == static_cast<std::uintptr_t>(EstadoBandeja::DireccionRechazada)
                                    ? texto_para(t, b->estado)
                                    : linea_de_estado(t, b->estado, b->hora_ultima, fallidos, b->resumen);
      b.soltar();
      if (r.paso == Paso::AbrirCarpeta)
        abrir(c.carpeta);
      else
        mostrar_menu(ventana, c, linea);
      break;
    }
    case Paso::Terminar:
      if (b) b->salida = r.salida;
      b.soltar();
      DestroyWindow(ventana);
      break;
    case Paso::Seguir:
      if (b) b->salida = r.salida;
      PostQuitMessage(0);
      break;
    case Paso::Reponer:
      // Explorer restarted (or the DPI changed): its new notification area
      // knows nothing of us.
      if (!b) break;
      poner_icono(*b, b->icono, false);
      b->datos.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
      Shell_NotifyIconW(NIM_ADD, &b->datos);
      break;
  }
  return 0;
}

}  // namespace

std::int64_t desfase_local() {
  TIME_ZONE_INFORMATION zona{};
  const DWORD cual = GetTimeZoneInformation(&zona);
  LONG sesgo = zona.Bias;
  if (cual == TIME_ZONE_ID_DAYLIGHT) sesgo += zona.DaylightBias;
  if (cual == TIME_ZONE_ID_STANDARD) sesgo += zona.StandardBias;
  return -static_cast<std::int64_t>(sesgo) * 60;
}

namespace {

// The tray window and its icon; `saludo` empty shows no balloon.
HWND crear(Idioma idioma, const std::filesystem::path& carpeta_sincronizada, const std::filesystem::path& carpeta_datos,
           EstadoBandeja estado, const std::string& saludo) {
  HINSTANCE modulo = GetModuleHandleW(nullptr);
  if (!modulo) return nullptr;
  WNDCLASSW clase{};
  clase.lpfnWndProc = procedimiento;
  clase.hInstance = modulo;
  clase.lpszClassName = CLASE;
  RegisterClassW(&clase);  // fails harmlessly from the second session on
  BARRA_CREADA = RegisterWindowMessageW(L"TaskbarCreated");
  HWND ventana = CreateWindowExW(0, CLASE, L"Tovix", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, modulo, nullptr);
  if (!ventana) return nullptr;

  CARPETA_DATOS = carpeta_datos;
  Bandeja b;
  b.carpeta = carpeta_sincronizada.wstring();
  b.textos = &textos(idioma);
  b.idioma = idioma;
  b.estado = static_cast<std::uintptr_t>(estado);
  std::error_code e;
  b.avisos.editado_avisado = std::filesystem::exists(carpeta_datos / ARCHIVO_AVISO_EDITADO, e);
  NOTIFYICONDATAW& d = b.datos;
  d.cbSize = sizeof(d);
  d.hWnd = ventana;
  d.uID = 1;
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | (saludo.empty() ? 0 : NIF_INFO);
  d.uCallbackMessage = MSG_ICONO;
  poner_icono(b, icono_de_estado(b.estado), false);
  copiar(d.szTip, texto_para(*b.textos, b.estado));
  copiar(d.szInfo, saludo);
  copiar(d.szInfoTitle, TITULO_GLOBO);
  d.dwInfoFlags = NIIF_INFO;
  if (!Shell_NotifyIconW(NIM_ADD, &d)) registrar("no se pudo poner el ícono junto al reloj");
  SetWindowTextW(ventana, d.szTip);

  auto& anterior = RANURA.valor();
  if (anterior) soltar_icono(*anterior);
  anterior = std::move(b);
  return ventana;
}

}  // namespace

HWND crear_bandeja(Idioma idioma, const std::filesystem::path& carpeta_sincronizada,
                   const std::filesystem::path& carpeta_datos, const std::string& saludo) {
  return crear(idioma, carpeta_sincronizada, carpeta_datos, EstadoBandeja::Sincronizando, saludo);
}

HWND crear_bandeja_en_espera(Idioma idioma, const std::filesystem::path& carpeta_sincronizada,
                             const std::filesystem::path& carpeta_datos, EstadoBandeja estado) {
  return crear(idioma, carpeta_sincronizada, carpeta_datos, estado, {});
}

void saludar(HWND, const std::string& saludo) {
  auto b = RANURA.tomar();
  if (!b) return;
  copiar(b->datos.szTip, b->textos->estado_sincronizando);
  b->estado = static_cast<std::uintptr_t>(EstadoBandeja::Sincronizando);
  poner_icono(*b, IconoBandeja::Sincronizando, false);
  copiar(b->datos.szInfoTitle, TITULO_GLOBO);
  copiar(b->datos.szInfo, saludo);
  b->datos.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
  Shell_NotifyIconW(NIM_MODIFY, &b->datos);
  SetWindowTextW(b->datos.hWnd, b->datos.szTip);
}

void avisar_abrir_sin_red(HWND bandeja, std::string ruta, bool sin_internet) {
  if (!bandeja || ruta.empty()) return;
  {
    std::lock_guard candado(ARCHIVO_SIN_RED_M);
    ARCHIVO_SIN_RED = std::move(ruta);
  }
  PostMessageW(bandeja, MSG_ABRIR_SIN_RED, sin_internet ? 1 : 0, 0);
}

void cerrar_bandeja(HWND bandeja) {
  DestroyWindow(bandeja);
  // WM_DESTROY posted a quit that must not end the next window's loop.
  MSG m;
  while (PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  if (auto& b = RANURA.valor()) {
    soltar_icono(*b);
    b.reset();
  }
}

MotivoSalida bucle_bandeja(HWND bandeja) {
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (mensaje_de_solo_aqui(m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  MotivoSalida salida = MotivoSalida::Salir;
  if (auto& b = RANURA.valor()) {
    salida = b->salida;
    if (salida == MotivoSalida::CuentaLista && IsWindow(bandeja)) {
      b->salida = MotivoSalida::Salir;
      return salida;
    }
    if (salida == MotivoSalida::CuentaLista) salida = MotivoSalida::Salir;
    soltar_icono(*b);
    b.reset();
  }
  return salida;
}

void CarteroVentana::publicar(std::uint32_t mensaje, std::uintptr_t wparam) {
  PostMessageW(ventana_, mensaje, wparam, 0);
}

}  // namespace tovix
