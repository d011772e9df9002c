// The sign-in window "TovixEntrar": its controls, its message loop and the
// Windows side of the commands whose decisions live in entrar.cpp. The
// service requests run synchronously on this (the UI) thread.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <array>
#include <optional>
#include <string>

#include "cliente/cliente.h"
#include "comun/sistema_win.h"
#include "escritorio/entrar.h"
#include "escritorio/ranura.h"
#include "escritorio/textos.h"
#include "escritorio/ventanas.h"

namespace tovix {

static_assert(estilo::BORDE == WS_BORDER && estilo::TABULADOR == WS_TABSTOP && estilo::DESPLAZAR == ES_AUTOHSCROLL &&
              estilo::CLAVE == ES_PASSWORD && estilo::NUMERO == ES_NUMBER &&
              estilo::PREDETERMINADO == BS_DEFPUSHBUTTON && estilo::PLANO == BS_FLAT);
static_assert(ID_PRIMARIO == IDOK);
#if defined(_WIN64)
static_assert(sizeof(NONCLIENTMETRICSW) == 504);
#endif

namespace {

constexpr wchar_t CLASE[] = L"TovixEntrar";
constexpr DWORD ESTILO = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

struct VentanaEntrar {
  explicit VentanaEntrar(SesionEntrar s) : sesion(std::move(s)) {}
  SesionEntrar sesion;
  bool creados = false;
  std::array<HWND, NUM_PIEZAS> controles{};
  HBRUSH blanco = nullptr;
  HFONT cuerpo = nullptr;
  HFONT titulo = nullptr;
  bool clave_mostrada = false;
  HWND foco = nullptr;  // given back when the window is activated again

  HWND control(Pieza p) const { return controles[static_cast<std::size_t>(p)]; }
};

thread_local Ranura<VentanaEntrar> RANURA;

COLORREF rgb(Color c) { return RGB(c.r, c.g, c.b); }

void poner_texto(HWND h, std::string_view texto) { SetWindowTextW(h, a_wide(texto).c_str()); }

std::string leer_texto(HWND h) {
  int n = GetWindowTextLengthW(h);
  std::wstring w(static_cast<std::size_t>(n) + 1, L'\0');
  w.resize(static_cast<std::size_t>(GetWindowTextW(h, w.data(), n + 1)));
  return de_wide(w);
}

// The error and notice lines share one place: only a line with text is
// shown, so an empty one never paints over the other.
void poner_linea(VentanaEntrar& v, Pieza p, std::string_view texto) {
  HWND h = v.control(p);
  poner_texto(h, texto);
  ShowWindow(h, texto.empty() ? SW_HIDE : SW_SHOW);
}

void enfocar(VentanaEntrar& v, HWND h) {
  v.foco = h;
  SetFocus(h);
}

void cambiar_pagina(VentanaEntrar& v, Pagina p) {
  const VistaPagina vista = vista_de_pagina(v.sesion.textos_de_ventana(), p);
  poner_texto(v.control(Pieza::Titulo), vista.titulo);
  poner_texto(v.control(Pieza::Subtitulo), vista.subtitulo);
  poner_texto(v.control(Pieza::Etiqueta), vista.etiqueta);
  poner_texto(v.control(Pieza::Primario), vista.primario);
  poner_texto(v.control(Pieza::EnlaceIzquierdo), vista.enlace_izquierdo);
  for (std::size_t i = 0; i < NUM_PIEZAS; ++i) {
    Pieza pieza = static_cast<Pieza>(i);
    if (pieza == Pieza::Error || pieza == Pieza::Aviso) continue;
    ShowWindow(v.controles[i], visible_en(pieza, p) ? SW_SHOWNA : SW_HIDE);
  }
  enfocar(v, GetDlgItem(GetParent(v.control(Pieza::Titulo)), vista.foco));
}

void aplicar(VentanaEntrar& v, HWND ventana, const Efecto& e) {
  if (e.cerrar) {
    DestroyWindow(ventana);
    return;
  }
  if (e.aviso) poner_linea(v, Pieza::Aviso, *e.aviso);
  if (e.error) poner_linea(v, Pieza::Error, *e.error);
  if (e.vaciar_codigo) SetWindowTextW(v.control(Pieza::Codigo), L"");
  if (e.pagina) cambiar_pagina(v, *e.pagina);
  if (!e.abrir.empty()) ShellExecuteW(nullptr, L"open", a_wide(e.abrir).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void crear_controles(VentanaEntrar& v, HWND ventana) {
  NONCLIENTMETRICSW metricas{};
  metricas.cbSize = sizeof(metricas);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metricas), &metricas, 0);
  LOGFONTW fuente = metricas.lfMessageFont;
  fuente.lfHeight = -15;
  v.cuerpo = CreateFontIndirectW(&fuente);
  fuente.lfHeight = -24;
  fuente.lfWeight = 600;
  v.titulo = CreateFontIndirectW(&fuente);

  HINSTANCE modulo = GetModuleHandleW(nullptr);
  for (const Control& c : controles_entrar(v.sesion.textos_de_ventana())) {
    const wchar_t* clase = c.clase == ClaseControl::Edicion ? L"EDIT"
                           : c.clase == ClaseControl::Boton ? L"BUTTON"
                                                            : L"STATIC";
    HWND h = CreateWindowExW(0, clase, a_wide(c.texto).c_str(), WS_CHILD | WS_VISIBLE | c.estilo, c.x, c.y, c.ancho,
                             c.alto, ventana, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), modulo, nullptr);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(c.fuente_titulo ? v.titulo : v.cuerpo), FALSE);
    v.controles[static_cast<std::size_t>(c.pieza)] = h;
  }
  ShowWindow(v.control(Pieza::Codigo), SW_HIDE);
  ShowWindow(v.control(Pieza::Error), SW_HIDE);
  ShowWindow(v.control(Pieza::Aviso), SW_HIDE);
  // The same black circle as after Show then Hide, whatever the edit control's default.
  SendMessageW(v.control(Pieza::Clave), EM_SETPASSWORDCHAR, caracter_de_clave(false), 0);

  // Filling the field sends EN_CHANGE while this handler holds the record,
  // so restoring the draft does not write it again.
  if (auto correo = v.sesion.borrador()) {
    poner_texto(v.control(Pieza::Correo), *correo);
    poner_linea(v, Pieza::Aviso, v.sesion.textos_de_ventana().correo_recuperado);
    enfocar(v, v.control(Pieza::Clave));
  } else {
    enfocar(v, v.control(Pieza::Correo));
  }
  v.creados = true;
}

void primario(VentanaEntrar& v, HWND ventana) {
  HWND boton = v.control(Pieza::Primario);
  std::wstring antes(static_cast<std::size_t>(GetWindowTextLengthW(boton)) + 1, L'\0');
  antes.resize(static_cast<std::size_t>(GetWindowTextW(boton, antes.data(), static_cast<int>(antes.size()))));
  poner_texto(boton, v.sesion.textos_de_ventana().entrando);
  EnableWindow(boton, FALSE);
  UpdateWindow(boton);  // nothing repaints until the request returns

  Efecto e = v.sesion.primario(leer_texto(v.control(Pieza::Correo)), leer_texto(v.control(Pieza::Clave)),
                               leer_texto(v.control(Pieza::Codigo)));

  EnableWindow(boton, TRUE);
  SetWindowTextW(boton, antes.c_str());
  aplicar(v, ventana, e);
}

void alternar_clave(VentanaEntrar& v) {
  v.clave_mostrada = !v.clave_mostrada;
  HWND clave = v.control(Pieza::Clave);
  SendMessageW(clave, EM_SETPASSWORDCHAR, caracter_de_clave(v.clave_mostrada), 0);
  InvalidateRect(clave, nullptr, TRUE);
  poner_texto(v.control(Pieza::VerClave), texto_ver_clave(v.sesion.textos_de_ventana(), v.clave_mostrada));
}

void comando(HWND ventana, int id, int aviso) {
  auto v = RANURA.tomar();
  if (!v || !v->creados) return;
  switch (id) {
    case ID_PRIMARIO:
      if (aviso == BN_CLICKED) primario(*v, ventana);
      break;
    case ID_CORREO:
      if (aviso == EN_CHANGE) v->sesion.correo_cambiado(leer_texto(v->control(Pieza::Correo)));
      break;
    case ID_VER_CLAVE:
      if (aviso == BN_CLICKED) alternar_clave(*v);
      break;
    case ID_ENLACE_IZQUIERDO:
      if (aviso == BN_CLICKED) aplicar(*v, ventana, v->sesion.enlace_izquierdo());
      break;
    case ID_ENLACE_DERECHO:
      if (aviso == BN_CLICKED) aplicar(*v, ventana, v->sesion.enlace_derecho());
      break;
    default:
      break;  // Esc arrives as IDCANCEL and does nothing
  }
}

LRESULT CALLBACK procedimiento(HWND ventana, UINT mensaje, WPARAM wparam, LPARAM lparam) {
  switch (mensaje) {
    case WM_CREATE: {
      auto v = RANURA.tomar();
      if (v) crear_controles(*v, ventana);
      return 0;
    }
    case WM_COMMAND:
      comando(ventana, LOWORD(wparam), HIWORD(wparam));
      return 0;
    case WM_CTLCOLORSTATIC: {
      // Painting only reads the record, so it may run while a handler holds it.
      auto& v = RANURA.valor();
      if (!v) break;
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetBkColor(dc, rgb(BLANCO));
      if (v->creados) {
        for (std::size_t i = 0; i < NUM_PIEZAS; ++i) {
          if (v->controles[i] != reinterpret_cast<HWND>(lparam)) continue;
          if (auto color = color_de_texto(static_cast<Pieza>(i))) SetTextColor(dc, rgb(*color));
        }
      }
      return reinterpret_cast<LRESULT>(v->blanco);
    }
    case WM_ACTIVATE: {
      // Keep the field the user was in across a switch to another window.
      auto& v = RANURA.valor();
      if (!v) break;
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND f = GetFocus();
        if (f && IsChild(ventana, f)) v->foco = f;
      } else if (v->foco && IsWindowVisible(v->foco)) {
        SetFocus(v->foco);
        return 0;
      }
      break;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(ventana, mensaje, wparam, lparam);
}

}  // namespace

std::optional<std::string> entrar_con_ventana(const Cliente& sin_token, Idioma idioma,
                                              const std::filesystem::path& carpeta_datos,
                                              const std::filesystem::path& icono) {
  HBRUSH blanco = CreateSolidBrush(rgb(BLANCO));
  RANURA.valor().emplace(SesionEntrar(sin_token, idioma, carpeta_datos));
  RANURA.valor()->blanco = blanco;

  HINSTANCE modulo = GetModuleHandleW(nullptr);
  HICON grande = nullptr, pequeno = nullptr;
  HWND ventana = nullptr;
  if (modulo) {
    grande = static_cast<HICON>(LoadImageW(nullptr, icono.c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE));
    pequeno = static_cast<HICON>(LoadImageW(nullptr, icono.c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
    WNDCLASSEXW clase{};
    clase.cbSize = sizeof(clase);
    clase.lpfnWndProc = procedimiento;
    clase.hInstance = modulo;
    clase.hIcon = grande;
    clase.hIconSm = pequeno;
    clase.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    clase.hbrBackground = blanco;
    clase.lpszClassName = CLASE;
    RegisterClassExW(&clase);

    RECT r{0, 0, ANCHO_ENTRAR, ALTO_ENTRAR};
    AdjustWindowRectEx(&r, ESTILO, FALSE, 0);
    const int ancho = r.right - r.left, alto = r.bottom - r.top;
    const int x = (GetSystemMetrics(SM_CXSCREEN) - ancho) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - alto) / 2;
    ventana =
        CreateWindowExW(0, CLASE, L"Tovix", ESTILO | WS_VISIBLE, x, y, ancho, alto, nullptr, nullptr, modulo, nullptr);
  }

  if (ventana) {
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      // Tab between the controls, Enter presses the primary button.
      if (IsWindow(ventana) && IsDialogMessageW(ventana, &m)) continue;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }

  std::optional<std::string> token;
  if (auto& v = RANURA.valor()) {
    token = v->sesion.token();
    if (v->cuerpo) DeleteObject(v->cuerpo);
    if (v->titulo) DeleteObject(v->titulo);
    v.reset();
  }
  // The class goes with its brush and icons: the next window registers it
  // anew with its own.
  if (modulo) UnregisterClassW(CLASE, modulo);
  if (grande) DestroyIcon(grande);
  if (pequeno) DestroyIcon(pequeno);
  DeleteObject(blanco);
  return token;
}

}  // namespace tovix
