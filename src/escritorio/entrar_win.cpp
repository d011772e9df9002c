// The sign-in window "TovixEntrar": its controls, its message loop and the
// Windows side of the commands whose decisions live in entrar.cpp. Each
// service request runs on a worker thread with its own client, so the
// window keeps answering (moving, Cancel) while the service is slow; the
// layout and fonts follow the DPI of the window's monitor.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cliente/cliente.h"
#include "comun/sistema_win.h"
#include "escritorio/dpi_win.h"
#include "escritorio/entrar.h"
#include "escritorio/ranura.h"
#include "escritorio/textos.h"
#include "escritorio/ventanas_win.h"
#include "comun/registro.h"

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
// The worker's answer is ready (wParam: its turn).
constexpr UINT MSG_RESPUESTA = WM_APP + 1;
#ifndef WM_DPICHANGED
constexpr UINT WM_DPICHANGED = 0x02E0;
#endif

// A step's request on its worker thread, shared with the window: the
// worker may outlive the window (a stalled request when the user closes
// it) and touches only this.
struct Paso {
  std::mutex m;
  std::optional<RespuestaPaso> respuesta;
  std::shared_ptr<Cliente> cliente;
};

struct VentanaEntrar {
  VentanaEntrar(SesionEntrar s, std::string b) : sesion(std::move(s)), base(std::move(b)) {}
  SesionEntrar sesion;
  std::string base;  // of the service, for each step's own client
  bool creados = false;
  std::array<HWND, NUM_PIEZAS> controles{};
  HBRUSH blanco = nullptr;
  HFONT cuerpo = nullptr;
  HFONT titulo = nullptr;
  UINT dpi = DPI_BASE;
  bool clave_mostrada = false;
  HWND foco = nullptr;  // given back when the window is activated again
  AperturaEntrar apertura;
  std::shared_ptr<Paso> paso;  // the running step, if any

  HWND control(Pieza p) const { return controles[static_cast<std::size_t>(p)]; }
};

// Measures with the window's fonts through DrawText.
class MedidorGdi final : public Medidor {
 public:
  MedidorGdi(HWND ventana, HFONT cuerpo, HFONT titulo)
      : ventana_(ventana), dc_(GetDC(ventana)), cuerpo_(cuerpo), titulo_(titulo) {}
  ~MedidorGdi() override {
    if (dc_) ReleaseDC(ventana_, dc_);
  }
  MedidorGdi(const MedidorGdi&) = delete;
  MedidorGdi& operator=(const MedidorGdi&) = delete;

  int ancho(std::string_view texto, bool titulo) const override { return medir(texto, titulo, 0, DT_SINGLELINE).right; }
  int alto(std::string_view texto, bool titulo, int ancho) const override {
    return medir(texto, titulo, ancho, DT_WORDBREAK).bottom;
  }

 private:
  RECT medir(std::string_view texto, bool titulo, int ancho, UINT banderas) const {
    return medir_texto(dc_, titulo ? titulo_ : cuerpo_, texto, ancho, banderas);
  }
  HWND ventana_;
  HDC dc_;
  HFONT cuerpo_, titulo_;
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

void poner_ocupada(VentanaEntrar& v, bool ocupada);

void aplicar(VentanaEntrar& v, HWND ventana, const Efecto& e) {
  if (e.cerrar) {
    DestroyWindow(ventana);
    return;
  }
  if (e.ocupada) poner_ocupada(v, *e.ocupada);
  if (e.aviso) poner_linea(v, Pieza::Aviso, *e.aviso);
  if (e.error) poner_linea(v, Pieza::Error, *e.error);
  if (e.vaciar_codigo) SetWindowTextW(v.control(Pieza::Codigo), L"");
  if (e.pagina) cambiar_pagina(v, *e.pagina);
  if (!e.abrir.empty()) ShellExecuteW(nullptr, L"open", a_wide(e.abrir).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// The two fonts at the window's DPI (the old ones go once the controls use the new).
void crear_fuentes(VentanaEntrar& v) {
  NONCLIENTMETRICSW metricas{};
  metricas.cbSize = sizeof(metricas);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metricas), &metricas, 0);
  LOGFONTW fuente = metricas.lfMessageFont;
  fuente.lfHeight = escalar(ALTO_FUENTE_CUERPO, static_cast<int>(v.dpi));
  v.cuerpo = CreateFontIndirectW(&fuente);
  fuente.lfHeight = escalar(ALTO_FUENTE_TITULO, static_cast<int>(v.dpi));
  fuente.lfWeight = 600;
  v.titulo = CreateFontIndirectW(&fuente);
}

Disposicion disponer(VentanaEntrar& v, HWND ventana) {
  const MedidorGdi medidor(ventana, v.cuerpo, v.titulo);
  return disponer_entrar(v.sesion.idioma(), medidor, static_cast<int>(v.dpi));
}

// New fonts and places for the window's DPI; `sugerido` is Windows's
// rectangle for the window on its new monitor.
void cambiar_dpi(VentanaEntrar& v, HWND ventana, UINT dpi, const RECT* sugerido) {
  HFONT cuerpo = v.cuerpo, titulo = v.titulo;
  v.dpi = dpi;
  crear_fuentes(v);
  const Disposicion d = disponer(v, ventana);
  for (const Control& c : d.controles) {
    HWND h = v.control(c.pieza);
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(c.fuente_titulo ? v.titulo : v.cuerpo), FALSE);
    MoveWindow(h, c.x, c.y, c.ancho, c.alto, TRUE);
  }
  DeleteObject(cuerpo);
  DeleteObject(titulo);
  const RECT marco = marco_para(d.ancho, d.alto, dpi, ESTILO);
  RECT ahora{};
  GetWindowRect(ventana, &ahora);
  const LONG x = sugerido ? sugerido->left : ahora.left, y = sugerido ? sugerido->top : ahora.top;
  SetWindowPos(ventana, nullptr, x, y, marco.right - marco.left, marco.bottom - marco.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(ventana, nullptr, TRUE);
}

void crear_controles(VentanaEntrar& v, HWND ventana) {
  v.dpi = dpi_de(ventana);
  crear_fuentes(v);
  const Disposicion d = disponer(v, ventana);

  HINSTANCE modulo = GetModuleHandleW(nullptr);
  for (const Control& c : d.controles) {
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
  ShowWindow(v.control(Pieza::Cancelar), SW_HIDE);
  // The same black circle as after Show then Hide, whatever the edit control's default.
  SendMessageW(v.control(Pieza::Clave), EM_SETPASSWORDCHAR, caracter_de_clave(false), 0);

  // Filling the field sends EN_CHANGE while this handler holds the record,
  // so restoring the e-mail does not write a draft.
  const VistaInicial inicial = vista_inicial(v.sesion.textos_de_ventana(), v.apertura, v.sesion.borrador());
  if (!inicial.correo.empty()) poner_texto(v.control(Pieza::Correo), inicial.correo);
  if (!inicial.aviso.empty()) poner_linea(v, Pieza::Aviso, inicial.aviso);
  enfocar(v, GetDlgItem(ventana, inicial.foco));
  v.creados = true;

  // Created at 96 DPI's size; now the monitor's.
  const RECT marco = marco_para(d.ancho, d.alto, v.dpi, ESTILO);
  const int ancho = marco.right - marco.left, alto = marco.bottom - marco.top;
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  SetWindowPos(ventana, nullptr, area.left + (area.right - area.left - ancho) / 2,
               area.top + (area.bottom - area.top - alto) / 2, ancho, alto, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Busy (a step's request runs) or idle: what the user may touch and read.
void poner_ocupada(VentanaEntrar& v, bool ocupada) {
  const Pagina p = v.sesion.pagina();
  poner_texto(v.control(Pieza::Primario), texto_primario(v.sesion.textos_de_ventana(), p, ocupada));
  for (std::size_t i = 0; i < NUM_PIEZAS; ++i) {
    const Pieza pieza = static_cast<Pieza>(i);
    EnableWindow(v.controles[i], habilitada(pieza, ocupada) ? TRUE : FALSE);
    if (pieza == Pieza::Error || pieza == Pieza::Aviso) continue;
    ShowWindow(v.controles[i], visible_en(pieza, p, ocupada) ? SW_SHOWNA : SW_HIDE);
  }
  if (ocupada) {
    enfocar(v, v.control(Pieza::Cancelar));
  } else if (v.foco == v.control(Pieza::Cancelar)) {
    enfocar(v, GetDlgItem(GetParent(v.control(Pieza::Titulo)), vista_de_pagina(v.sesion.textos_de_ventana(), p).foco));
  }
}

void primario(VentanaEntrar& v, HWND ventana) {
  auto inicio = v.sesion.empezar(leer_texto(v.control(Pieza::Correo)), leer_texto(v.control(Pieza::Clave)),
                                 leer_texto(v.control(Pieza::Codigo)));
  if (!inicio) return;  // a step is already running
  auto paso = std::make_shared<Paso>();
  paso->cliente = std::make_shared<Cliente>(Cliente::nuevo(v.base, std::nullopt));
  v.paso = paso;
  poner_ocupada(v, true);
  registrar("entrando a Tovix");
  std::thread([paso, ventana, turno = inicio->turno, pedido = std::move(inicio->pedido)]() mutable {
    bool hecho = false;
    sin_escapes([&] {
      RespuestaPaso r = ejecutar_paso(*paso->cliente, std::move(pedido));
      std::lock_guard candado(paso->m);
      paso->respuesta = std::move(r);
      hecho = true;
    });
    if (!hecho) {
      std::lock_guard candado(paso->m);
      paso->respuesta = RespuestaPaso{fallar(Falla::disco("el pedido falló en su hilo")), std::nullopt};
    }
    // A window already gone (closed while waiting) ignores it; the answer
    // dies with the last owner of `paso`.
    PostMessageW(ventana, MSG_RESPUESTA, static_cast<WPARAM>(turno), 0);
  }).detach();
}

void respuesta(VentanaEntrar& v, HWND ventana, std::uint64_t turno) {
  auto paso = v.paso;
  if (!paso) return;
  std::optional<RespuestaPaso> r;
  {
    std::lock_guard candado(paso->m);
    r = std::move(paso->respuesta);
  }
  if (!r) return;
  v.paso.reset();
  aplicar(v, ventana, v.sesion.terminar(turno, std::move(*r)));
}

// Cancel (or Esc): the window is free at once; the request is ended, and
// should it answer anyway, its answer is ignored.
void cancelar(VentanaEntrar& v, HWND ventana) {
  if (!v.sesion.ocupada()) return;
  if (v.paso) v.paso->cliente->cancelar_transferencias();
  v.paso.reset();
  registrar("entrada cancelada");
  aplicar(v, ventana, v.sesion.cancelar());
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
    case ID_CANCELAR:
    case IDCANCEL:  // Esc
      if (aviso == BN_CLICKED) cancelar(*v, ventana);
      break;
    default:
      break;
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
    case MSG_RESPUESTA: {
      auto v = RANURA.tomar();
      if (v && v->creados) respuesta(*v, ventana, static_cast<std::uint64_t>(wparam));
      return 0;
    }
    case WM_DPICHANGED: {
      auto v = RANURA.tomar();
      if (v && v->creados) cambiar_dpi(*v, ventana, LOWORD(wparam), reinterpret_cast<const RECT*>(lparam));
      return 0;
    }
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

std::optional<std::string> entrar_con_ventana(const std::string& base, Idioma idioma,
                                              const std::filesystem::path& carpeta_datos,
                                              const std::filesystem::path& icono, const AperturaEntrar& apertura) {
  HBRUSH blanco = CreateSolidBrush(rgb(BLANCO));
  // Only for the window's synchronous path, which it does not take: each step gets its own client.
  const Cliente sin_token = Cliente::nuevo(base, std::nullopt);
  RANURA.valor().emplace(SesionEntrar(sin_token, idioma, carpeta_datos), base);
  RANURA.valor()->blanco = blanco;
  RANURA.valor()->apertura = apertura;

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

    // Placed and sized once the controls know the monitor's DPI (WM_CREATE).
    const RECT r = marco_para(ANCHO_ENTRAR, ANCHO_ENTRAR, DPI_BASE, ESTILO);
    ventana = CreateWindowExW(0, CLASE, L"Tovix", ESTILO, CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left,
                              r.bottom - r.top, nullptr, nullptr, modulo, nullptr);
    if (ventana) ShowWindow(ventana, SW_SHOW);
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
    // Closed while a step ran: end its request; its thread lets go alone.
    if (v->paso) v->paso->cliente->cancelar_transferencias();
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
