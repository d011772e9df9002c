// The notification-area icon: a hidden "TovixBandeja" window that receives
// the icon's callback and the other threads' posted messages, its tooltip,
// balloons and menu. Decisions live in bandeja.cpp; this file calls Windows.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <optional>
#include <string>

#include "comun/compartido.h"
#include "comun/sistema_win.h"
#include "escritorio/bandeja.h"
#include "escritorio/ranura.h"
#include "escritorio/textos.h"
#include "escritorio/ventanas.h"
#include "windows/registro.h"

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

struct Bandeja {
  std::wstring carpeta;
  const Textos* textos = nullptr;
  NOTIFYICONDATAW datos{};  // kept whole between Shell_NotifyIconW calls
  Idioma idioma = Idioma::Ingles;
  MotivoSalida salida = MotivoSalida::Salir;
};

// The UI thread's record (see Ranura for why handlers take it).
thread_local Ranura<Bandeja> RANURA;
UINT BARRA_CREADA = 0;  // "TaskbarCreated", the same number in every process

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

void ejecutar(HWND ventana, Orden orden, const std::wstring& carpeta) {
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
      // Read again: another program may have changed it while the menu was open.
      if (auto r = cambiar_arranque(!arranque_activo()); !r)
        registrar("no se pudo cambiar el arranque: " + r.error().detalle);
      break;
    case Orden::CerrarSesion:
      terminar(ventana, MotivoSalida::CerrarSesion);
      break;
    case Orden::Salir:
      terminar(ventana, MotivoSalida::Salir);
      break;
    case Orden::SincronizarYa:
      SINCRONIZAR_YA.store(true);
      break;
  }
}

void mostrar_menu(HWND ventana, const std::wstring& carpeta, const Textos& t) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (const ElementoMenu& e : menu_bandeja(t, arranque_activo())) {
    if (e.separador)
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    else
      AppendMenuW(menu, e.marcado ? MF_CHECKED : MF_STRING, e.id, a_wide(e.texto).c_str());
  }
  POINT p{};
  if (!GetCursorPos(&p)) p = {0, 0};
  SetForegroundWindow(ventana);
  UINT id = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, p.x, p.y, 0, ventana, nullptr));
  // Without a message after the menu, it may not close on the next outside click.
  PostMessageW(ventana, WM_NULL, 0, 0);
  DestroyMenu(menu);
  ejecutar(ventana, orden_de_menu(id), carpeta);
}

LRESULT CALLBACK procedimiento(HWND ventana, UINT mensaje, WPARAM wparam, LPARAM lparam) {
  if (mensaje == WM_DESTROY) {
    {
      auto b = RANURA.tomar();
      if (b) Shell_NotifyIconW(NIM_DELETE, &b->datos);
    }
    PostQuitMessage(0);
    return 0;
  }
  if (mensaje != BARRA_CREADA && (mensaje < MSG_ICONO || mensaje > MSG_MOTIVO_SUBIDAS))
    return DefWindowProcW(ventana, mensaje, wparam, lparam);

  auto b = RANURA.tomar();
  const Idioma idioma = b ? b->idioma : Idioma::Ingles;
  const Textos& t = b ? *b->textos : textos(idioma);
  Reaccion r = reaccion_bandeja(mensaje, wparam, lparam, t, idioma, BARRA_CREADA);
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
      break;
    case Paso::Globo:
      if (!b) break;
      copiar(b->datos.szInfoTitle, TITULO_GLOBO);
      copiar(b->datos.szInfo, r.texto);
      b->datos.uFlags = NIF_INFO;
      Shell_NotifyIconW(NIM_MODIFY, &b->datos);
      break;
    case Paso::AbrirCarpeta:
    case Paso::Menu: {
      if (!b) break;
      // Copied out so that the record is free while the shell or the menu runs.
      std::wstring carpeta = b->carpeta;
      b.soltar();
      if (r.paso == Paso::AbrirCarpeta)
        abrir(carpeta);
      else
        mostrar_menu(ventana, carpeta, t);
      break;
    }
    case Paso::Terminar:
      if (b) b->salida = r.salida;
      b.soltar();
      DestroyWindow(ventana);
      break;
    case Paso::Reponer:
      // Explorer restarted: its new notification area knows nothing of us.
      if (!b) break;
      b->datos.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
      Shell_NotifyIconW(NIM_ADD, &b->datos);
      break;
  }
  return 0;
}

}  // namespace

HWND crear_bandeja(Idioma idioma, const std::filesystem::path& carpeta_sincronizada, const std::filesystem::path& icono,
                   const std::string& saludo) {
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

  Bandeja b;
  b.carpeta = carpeta_sincronizada.wstring();
  b.textos = &textos(idioma);
  b.idioma = idioma;
  NOTIFYICONDATAW& d = b.datos;
  d.cbSize = sizeof(d);
  d.hWnd = ventana;
  d.uID = 1;
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
  d.uCallbackMessage = MSG_ICONO;
  d.hIcon = static_cast<HICON>(LoadImageW(nullptr, icono.c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
  copiar(d.szTip, b.textos->estado_sincronizando);
  copiar(d.szInfo, saludo);
  copiar(d.szInfoTitle, TITULO_GLOBO);
  d.dwInfoFlags = NIIF_INFO;
  if (!Shell_NotifyIconW(NIM_ADD, &d)) registrar("no se pudo poner el ícono junto al reloj");

  auto& anterior = RANURA.valor();
  if (anterior && anterior->datos.hIcon) DestroyIcon(anterior->datos.hIcon);
  anterior = std::move(b);
  return ventana;
}

MotivoSalida bucle_bandeja(HWND) {
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  MotivoSalida salida = MotivoSalida::Salir;
  if (auto& b = RANURA.valor()) {
    salida = b->salida;
    if (b->datos.hIcon) DestroyIcon(b->datos.hIcon);
    b.reset();
  }
  return salida;
}

void CarteroVentana::publicar(std::uint32_t mensaje, std::uintptr_t wparam) {
  PostMessageW(ventana_, mensaje, wparam, 0);
}

}  // namespace tovix
