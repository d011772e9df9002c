// The "Only on this PC" window "TovixSoloAqui": three tabs (what is only
// on this PC, the journal, the held removals), each a report list view
// with its buttons. It lives on the UI thread beside the tray, which opens
// it and refreshes it after every pass. Decisions and copies live in
// solo_aqui.cpp; this file calls Windows.
#include <windows.h>
// commctrl.h and shellapi.h need windows.h first.
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "comun/archivos.h"
#include "comun/compartido.h"
#include "comun/registro.h"
#include "comun/sistema_win.h"
#include "escritorio/dpi_win.h"
#include "escritorio/ranura.h"
#include "escritorio/solo_aqui.h"
#include "escritorio/textos.h"
#include "escritorio/ventanas_win.h"

namespace tovix {

// Keeps the state of one window in a per-thread slot, RANURA, which abrir_solo_aqui fills before
// it creates the window and WM_DESTROY empties. Message handlers take the record with tomar to
// work on it, or reach it through valor where a message may arrive in the middle of another
// handler. leer_archivos turns the files of the data folder into rows of text, and the list views
// then ask for those cell by cell through dar_texto. The user's choices leave as flags for the
// sync pass, and refrescar_solo_aqui reads the files again to show what came of them. The
// functions outside the namespace must run on the thread that opened the window, because the slot
// is thread_local.
static_assert(ID_CERRAR == IDCANCEL);

namespace {

constexpr wchar_t CLASE[] = L"TovixSoloAqui";
// marco_para gets this same style wherever a client size becomes a frame size, so a change here
// reaches both the window and its measurements. WS_CLIPCHILDREN keeps the parent from painting
// over the controls.
constexpr DWORD ESTILO = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
// The journal's newest lines the tab shows.
constexpr std::size_t MAXIMO_ACTIVIDAD = 5000;
#ifndef WM_DPICHANGED
constexpr UINT WM_DPICHANGED = 0x02E0;
#endif

using P = PiezaSoloAqui;

// Recipe for one child control. The place in PIEZAS sets only the creation order; the handle is
// stored under the value of pieza, so reordering the table changes the Tab order but not what
// control() finds. estilo is added to WS_CHILD | WS_VISIBLE.
struct Pieza {
  P pieza;
  const wchar_t* clase;
  DWORD estilo;
  int id;
};
// Creation order, which is also the Tab order.
constexpr Pieza PIEZAS[] = {
    {P::Pestanas, WC_TABCONTROLW, WS_TABSTOP | TCS_FOCUSONBUTTONDOWN, ID_PESTANAS},
    {P::Intro, L"STATIC", SS_NOPREFIX, ID_INTRO},
    {P::ListaSoloAqui, WC_LISTVIEWW,
     WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS, ID_LISTA_SOLO_AQUI},
    {P::ListaActividad, WC_LISTVIEWW,
     WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS, ID_LISTA_ACTIVIDAD},
    {P::ListaRetenidos, WC_LISTVIEWW,
     WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS, ID_LISTA_RETENIDOS},
    {P::Mostrar, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, ID_MOSTRAR},
    {P::SubirNuevo, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, ID_SUBIR_NUEVO},
    {P::Aplicar, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, ID_APLICAR},
    {P::CopiaAplicar, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, ID_COPIA_APLICAR},
    {P::Cerrar, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, ID_CERRAR},
    {P::Aviso, L"STATIC", SS_NOPREFIX, ID_AVISO},
};

// One row of a list, its columns as the list shows them.
using Celdas = std::vector<std::wstring>;

// Everything the open window needs, held in RANURA. It owns fuente and blanco, which WM_DESTROY
// deletes by hand as there is no destructor for them; the control handles go with the window
// itself.
struct VentanaSoloAqui {
  HWND ventana = nullptr;
  Idioma idioma = Idioma::Ingles;
  // Points at the texts that textos_solo_aqui returned by reference; not owned here.
  const TextosSoloAqui* t = nullptr;
  std::filesystem::path sincronizada, datos;
  // Indexed by the value of P, not by creation order.
  std::array<HWND, NUM_PIEZAS_SOLO_AQUI> controles{};
  HFONT fuente = nullptr;
  HBRUSH blanco = nullptr;
  UINT dpi = DPI_BASE;
  PestanaSoloAqui pestana = PestanaSoloAqui::SoloAqui;
  ListaSoloAqui solo_aqui;
  // Runs parallel to filas[1]: the same index is the same journal line, so both must be filled in
  // the same loop.
  std::vector<std::string> rutas_actividad;  // the path each journal row shows (a move's destination)
  ListaRetenidos retenidos;
  // Indexed by the value of PestanaSoloAqui: 0 only here, 1 journal, 2 held. ilegible uses the
  // same index.
  std::array<std::vector<Celdas>, 3> filas;
  std::array<bool, 3> ilegible{};  // the tab's file could not be read
  bool aplicado = false;           // Apply was chosen; the buttons wait for the next list
  // Set at the end of crear_controles. Messages sent while the controls are still being made check
  // it, so that nobody lays out or reads a half-filled controles.
  bool creados = false;

  HWND control(P p) const { return controles[static_cast<std::size_t>(p)]; }
  // Doubles as the map from tab to list for the loops that cast 0, 1 and 2 to PestanaSoloAqui.
  HWND lista(PestanaSoloAqui p) const {
    return control(p == PestanaSoloAqui::SoloAqui    ? P::ListaSoloAqui
                   : p == PestanaSoloAqui::Actividad ? P::ListaActividad
                                                     : P::ListaRetenidos);
  }
};

// Empty while no window exists. tomar can come back with nothing, so each caller tests the result
// before using it.
thread_local Ranura<VentanaSoloAqui> RANURA;

// Lets the layout measure text with the window's real font. It holds a device context from
// construction to destruction, so it is made for one layout and dropped; copying is off because
// two copies would release the same context twice. The font is borrowed and must outlive it.
class MedidorGdi final : public Medidor {
 public:
  MedidorGdi(HWND ventana, HFONT fuente) : ventana_(ventana), dc_(GetDC(ventana)), fuente_(fuente) {}
  ~MedidorGdi() override {
    if (dc_) ReleaseDC(ventana_, dc_);
  }
  MedidorGdi(const MedidorGdi&) = delete;
  MedidorGdi& operator=(const MedidorGdi&) = delete;
  // Width is measured on a single line, while alto wraps at the given width and reports the height
  // that results. Both ignore the bool, as there is one font here.
  int ancho(std::string_view texto, bool) const override { return medir(texto, 0, DT_SINGLELINE).right; }
  int alto(std::string_view texto, bool, int ancho) const override { return medir(texto, ancho, DT_WORDBREAK).bottom; }

 private:
  RECT medir(std::string_view texto, int ancho, UINT banderas) const {
    return medir_texto(dc_, fuente_, texto, ancho, banderas);
  }
  HWND ventana_;
  HDC dc_;
  HFONT fuente_;
};

void poner_texto(HWND h, std::string_view texto) { SetWindowTextW(h, a_wide(texto).c_str()); }

// UTC seconds shifted by the local offset, so that formatting the number as if it were UTC gives
// the clock on the wall: with an offset of 3600, 12:00 UTC reads as 13:00. Used for the stamp in
// the names of copies.
std::int64_t ahora_local() { return static_cast<std::int64_t>(std::time(nullptr)) + desfase_local(); }

void crear_fuente(VentanaSoloAqui& v) {
  NONCLIENTMETRICSW metricas{};
  metricas.cbSize = sizeof(metricas);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metricas), &metricas, 0);
  LOGFONTW fuente = metricas.lfMessageFont;
  fuente.lfHeight = escalar(ALTO_FUENTE_CUERPO, static_cast<int>(v.dpi));
  v.fuente = CreateFontIndirectW(&fuente);
}

// Starting at -1 makes the search include row 0. The result is -1 when nothing is selected, so
// callers test for a negative before turning it into an index.
int seleccionada(HWND lista) {
  return static_cast<int>(SendMessageW(lista, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// What each button may do now.
void habilitar(VentanaSoloAqui& v) {
  const int fila = seleccionada(v.lista(v.pestana));
  bool mostrar = fila >= 0, subir = false;
  // The bounds check matters because the list view and the rows are updated in separate steps. Of
  // the rows here, those with motive Editado alone can be uploaded as a new file.
  if (v.pestana == PestanaSoloAqui::SoloAqui && fila >= 0 && static_cast<std::size_t>(fila) < v.solo_aqui.filas.size())
    subir = v.solo_aqui.filas[static_cast<std::size_t>(fila)].motivo == MotivoFila::Editado;
  // Depends on the held list and not on a selection, since Apply works on the whole list. After
  // Apply the buttons stay off until leer_archivos sees a different list.
  const bool retenidos = !v.retenidos.filas.empty() && !v.aplicado;
  EnableWindow(v.control(P::Mostrar), mostrar);
  EnableWindow(v.control(P::SubirNuevo), subir);
  EnableWindow(v.control(P::Aplicar), retenidos);
  EnableWindow(v.control(P::CopiaAplicar), retenidos);
  // A keyboard user must never be left without a focus: a control hidden by
  // a tab switch or disabled by its own click hands it to the tab's list.
  HWND foco = GetFocus();
  // Windows leaves the focus null when the control that had it goes away, so a null focus counts
  // as lost only while this window is the active one. Otherwise a refresh in the background would
  // pull the keyboard over here.
  const bool perdido = !foco && GetActiveWindow() == v.ventana;
  const bool inutil = foco && IsChild(v.ventana, foco) && (!IsWindowVisible(foco) || !IsWindowEnabled(foco));
  if (perdido || inutil) SetFocus(v.lista(v.pestana));
}

// A file that could not be read replaces the usual introduction, so an empty list is not mistaken
// for having nothing to show. The journal passes its row count twice because it has no separate
// total.
void poner_intro(VentanaSoloAqui& v) {
  const std::size_t i = static_cast<std::size_t>(v.pestana);
  std::string texto;
  if (v.ilegible[i])
    texto = v.t->lectura_fallida;
  else if (v.pestana == PestanaSoloAqui::SoloAqui)
    texto = intro_de(*v.t, v.pestana, v.solo_aqui.filas.size(), v.solo_aqui.total);
  else if (v.pestana == PestanaSoloAqui::Actividad)
    texto = intro_de(*v.t, v.pestana, v.filas[i].size(), v.filas[i].size());
  else
    texto = intro_de(*v.t, v.pestana, v.retenidos.filas.size(), v.retenidos.total);
  poner_texto(v.control(P::Intro), texto);
}

// The order counts: pestana is set first because poner_intro and habilitar read it, and visibility
// changes before habilitar, which looks for a focus left on a hidden control. TCM_SETCURSEL sends
// no TCN_SELCHANGE, so this does not call itself back through notificacion.
void mostrar_pestana(VentanaSoloAqui& v, PestanaSoloAqui p, bool enfocar) {
  v.pestana = p;
  SendMessageW(v.control(P::Pestanas), TCM_SETCURSEL, static_cast<WPARAM>(p), 0);
  for (std::size_t i = 0; i < NUM_PIEZAS_SOLO_AQUI; ++i)
    ShowWindow(v.controles[i], visible_en_pestana(static_cast<P>(i), p) ? SW_SHOWNA : SW_HIDE);
  poner_intro(v);
  habilitar(v);
  if (enfocar) SetFocus(v.lista(p));
}

// Reads the three files again and gives each list its rows, keeping the
// selected row where it still exists.
void leer_archivos(VentanaSoloAqui& v) {
  const std::int64_t desfase = desfase_local();
  // A missing file is a normal state: it returns true and leaves the text empty, which gives an
  // empty list. False is kept for a file that exists but could not be read, and that marks the tab
  // as ilegible.
  auto leer_si_hay = [&](const char* nombre, std::string& texto) -> bool {
    std::error_code e;
    if (!std::filesystem::exists(v.datos / nombre, e)) return true;
    auto r = leer_archivo(v.datos / nombre);
    if (!r) return false;
    texto = std::move(*r);
    return true;
  };
  std::string texto;
  v.ilegible = {};
  v.solo_aqui = {};
  if (!leer_si_hay(NOMBRE_SOLO_AQUI, texto)) {
    v.ilegible[0] = true;
  } else if (!texto.empty()) {
    auto l = leer_solo_aqui(texto, v.idioma, desfase);
    if (l)
      v.solo_aqui = std::move(*l);
    else
      v.ilegible[0] = true;
  }
  std::string actual, anterior;
  // The journal is split over two files. If one fails the tab is marked, but the lines that were
  // read still become rows.
  if (!leer_si_hay(NOMBRE_ACTIVIDAD, actual) || !leer_si_hay(NOMBRE_ACTIVIDAD_ANTERIOR, anterior)) v.ilegible[1] = true;
  const auto actividad = leer_actividad(actual, anterior, v.idioma, desfase, MAXIMO_ACTIVIDAD);
  // The same buffer served the first file. Without clearing it, a missing file of held removals
  // would be parsed from the first file's contents.
  texto.clear();
  // Copied before the list is replaced, for the comparison that decides whether an earlier Apply
  // has been answered.
  const ListaRetenidos antes = v.retenidos;
  v.retenidos = {};
  if (!leer_si_hay(NOMBRE_RETENIDOS, texto)) {
    v.ilegible[2] = true;
  } else if (!texto.empty()) {
    auto l = leer_retenidos(texto, v.idioma);
    if (l)
      v.retenidos = std::move(*l);
    else
      v.ilegible[2] = true;
  }
  // A new list after Apply: the choice was taken.
  if (v.aplicado && v.retenidos.filas != antes.filas) v.aplicado = false;

  // The rows are built anew before the lists learn their counts, since a list may ask for any cell
  // below its count as soon as it paints.
  for (auto& f : v.filas) f.clear();
  for (const auto& f : v.solo_aqui.filas)
    v.filas[0].push_back({a_wide(f.nombre), a_wide(f.carpeta), a_wide(f.texto_motivo), a_wide(f.fecha)});
  v.rutas_actividad.clear();
  // The journal's raw paths, for Show in folder: read again beside the rows.
  for (const auto& f : actividad) {
    v.filas[1].push_back({a_wide(f.hora), a_wide(f.accion), a_wide(f.archivo)});
    std::string ruta = f.archivo;
    // A move reads "old → new" and the path wanted is the new one. The arrow takes three bytes in
    // UTF-8 and its two spaces one each, hence 5: "a.txt → b/a.txt" leaves "b/a.txt".
    if (auto flecha = ruta.find(" \u2192 "); flecha != std::string::npos) ruta = ruta.substr(flecha + 5);
    v.rutas_actividad.push_back(std::move(ruta));
  }
  for (const auto& f : v.retenidos.filas) v.filas[2].push_back({a_wide(f.nombre), a_wide(f.carpeta), a_wide(f.cambio)});

  for (std::size_t i = 0; i < 3; ++i) {
    HWND lista = v.lista(static_cast<PestanaSoloAqui>(i));
    // Read before the count changes, while the list still knows its old selection.
    const int antes_sel = seleccionada(lista);
    SendMessageW(lista, LVM_SETITEMCOUNT, v.filas[i].size(), LVSICF_NOSCROLL);
    // Clears the selection when its row is past the end: with row 7 selected and 5 rows left, 7 >=
    // 5. No selection is -1, which never passes this test, even for an empty list.
    if (antes_sel >= static_cast<int>(v.filas[i].size())) {
      LVITEMW item{};
      item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      // Item -1 addresses all the rows; the mask names the bits and the zero state switches them
      // off.
      SendMessageW(lista, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
    }
    // The count may be the same while the texts differ, and a list that keeps no text cannot
    // notice that, so it is told to repaint.
    InvalidateRect(lista, nullptr, TRUE);
  }
  poner_intro(v);
  habilitar(v);
}

// Needs v.fuente and v.dpi to be current, as the pieces are sized from measured text. The columns
// of all three lists are worked out from the width of the first.
void disponer(VentanaSoloAqui& v) {
  RECT c{};
  GetClientRect(v.ventana, &c);
  const MedidorGdi medidor(v.ventana, v.fuente);
  const DisposicionSoloAqui d = disponer_solo_aqui(v.idioma, medidor, static_cast<int>(v.dpi), c.right, c.bottom);
  for (std::size_t i = 0; i < NUM_PIEZAS_SOLO_AQUI; ++i) {
    const Rectangulo& r = d.piezas[i];
    MoveWindow(v.controles[i], r.x, r.y, r.ancho, r.alto, TRUE);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const auto p = static_cast<PestanaSoloAqui>(i);
    const auto columnas =
        columnas_de(*v.t, p, d[P::ListaSoloAqui].ancho, static_cast<int>(v.dpi), medidor.ancho(MUESTRA_FECHA, false));
    for (std::size_t k = 0; k < columnas.size(); ++k)
      SendMessageW(v.lista(p), LVM_SETCOLUMNWIDTH, k, columnas[k].ancho);
  }
}

void poner_fuente(VentanaSoloAqui& v) {
  // WM_SETFONT does not hand over ownership: the controls go on using this handle, so it must live
  // until they get another one or are destroyed.
  for (HWND h : v.controles) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(v.fuente), TRUE);
}

// Runs inside WM_CREATE, once v.ventana is set. The controls start with no size; disponer places
// them later. The steps go from font to controls, tabs and columns, and creados is set last.
void crear_controles(VentanaSoloAqui& v) {
  v.dpi = dpi_de(v.ventana);
  crear_fuente(v);
  HINSTANCE modulo = GetModuleHandleW(nullptr);
  const TextosSoloAqui& t = *v.t;
  auto texto_de = [&](P p) -> std::string_view {
    switch (p) {
      case P::ListaSoloAqui:
        return t.lista_solo_aqui;  // the accessible name of the list
      case P::ListaActividad:
        return t.lista_actividad;
      case P::ListaRetenidos:
        return t.lista_retenidos;
      case P::Mostrar:
        return t.boton_mostrar;
      case P::SubirNuevo:
        return t.boton_subir_nuevo;
      case P::Aplicar:
        return t.boton_aplicar;
      case P::CopiaAplicar:
        return t.boton_copia_aplicar;
      case P::Cerrar:
        return t.boton_cerrar;
      case P::Pestanas:
        return t.titulo;
      default:
        return {};
    }
  };
  for (const Pieza& p : PIEZAS) {
    // For a child window the menu argument carries the control's id, the one that comes back in
    // WM_COMMAND and in idFrom.
    HWND h = CreateWindowExW(0, p.clase, a_wide(texto_de(p.pieza)).c_str(), WS_CHILD | WS_VISIBLE | p.estilo, 0, 0, 0,
                             0, v.ventana, reinterpret_cast<HMENU>(static_cast<INT_PTR>(p.id)), modulo, nullptr);
    v.controles[static_cast<std::size_t>(p.pieza)] = h;
  }
  // The tabs.
  const std::string_view pestanas[] = {t.titulo, t.pestana_actividad, t.pestana_retenidos};
  for (std::size_t i = 0; i < 3; ++i) {
    // A named string because pszText wants a writable buffer. It needs to live only for the call,
    // as the control keeps its own copy of the text.
    std::wstring w = a_wide(pestanas[i]);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = w.data();
    SendMessageW(v.control(P::Pestanas), TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
  }
  // The lists' columns (their widths come with the layout).
  for (std::size_t i = 0; i < 3; ++i) {
    const auto p = static_cast<PestanaSoloAqui>(i);
    HWND lista = v.lista(p);
    SendMessageW(lista, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_INFOTIP);
    // Widths for now: the layout sets them once the window has its size.
    const auto columnas = columnas_de(t, p, escalar(ANCHO_SOLO_AQUI, static_cast<int>(v.dpi)), static_cast<int>(v.dpi),
                                      escalar(110, static_cast<int>(v.dpi)));
    for (std::size_t k = 0; k < columnas.size(); ++k) {
      std::wstring w = a_wide(columnas[k].titulo);
      LVCOLUMNW c{};
      c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
      c.pszText = w.data();
      c.cx = columnas[k].ancho;
      c.iSubItem = static_cast<int>(k);
      SendMessageW(lista, LVM_INSERTCOLUMNW, k, reinterpret_cast<LPARAM>(&c));
    }
  }
  poner_fuente(v);
  v.creados = true;
}

void avisar(VentanaSoloAqui& v, std::string_view texto) { poner_texto(v.control(P::Aviso), texto); }

// Explorer with the item selected in its folder; a path gone meanwhile
// opens the nearest folder that still exists.
void mostrar_en_carpeta(const std::filesystem::path& ruta) {
  std::error_code e;
  // Climbs to the parent until something exists. With a\b\c.txt where b is gone, it stops at a and
  // opens that folder. Comparing p with its own parent ends the climb at the root.
  std::filesystem::path p = ruta;
  while (!p.empty() && !std::filesystem::exists(p, e) && p.has_parent_path() && p != p.parent_path())
    p = p.parent_path();
  // p != ruta tells an ancestor reached by climbing from a path that exists. An existing path,
  // even a folder, is selected in its parent instead of being opened.
  if (std::filesystem::is_directory(p, e) && p != ruta) {
    ShellExecuteW(nullptr, L"open", p.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return;
  }
  const std::wstring argumentos = argumentos_seleccionar(p.wstring());
  ShellExecuteW(nullptr, L"open", L"explorer.exe", argumentos.c_str(), nullptr, SW_SHOWNORMAL);
}

std::optional<std::string> ruta_seleccionada(VentanaSoloAqui& v) {
  const int fila = seleccionada(v.lista(v.pestana));
  if (fila < 0) return std::nullopt;
  const auto i = static_cast<std::size_t>(fila);
  switch (v.pestana) {
    case PestanaSoloAqui::SoloAqui:
      if (i < v.solo_aqui.filas.size()) return v.solo_aqui.filas[i].ruta;
      break;
    case PestanaSoloAqui::Actividad:
      if (i < v.rutas_actividad.size()) {
        std::string r = v.rutas_actividad[i];
        // Journal paths may come with backslashes; they are turned into forward slashes before the
        // path check and the join with the sync folder.
        std::replace(r.begin(), r.end(), '\\', '/');
        return r;
      }
      break;
    case PestanaSoloAqui::Retenidos:
      if (i < v.retenidos.filas.size()) return v.retenidos.filas[i].ruta;
      break;
  }
  return std::nullopt;
}

void mostrar(VentanaSoloAqui& v) {
  auto ruta = ruta_seleccionada(v);
  // The path comes from a file on disk, so it is checked before the join: with std::filesystem, an
  // absolute right-hand side would replace the sync folder altogether.
  if (!ruta || !ruta_relativa_segura(*ruta)) return;
  mostrar_en_carpeta(v.sincronizada / ruta_de_utf8(*ruta));
}

// Copies the selected edited file under a new name and asks for a pass to upload it. The tab, the
// row and the motive are tested again here, so it does not lean on the button having been
// disabled.
void subir_nuevo(VentanaSoloAqui& v) {
  const int fila = seleccionada(v.lista(PestanaSoloAqui::SoloAqui));
  if (v.pestana != PestanaSoloAqui::SoloAqui || fila < 0 || static_cast<std::size_t>(fila) >= v.solo_aqui.filas.size())
    return;
  const FilaSoloAqui& f = v.solo_aqui.filas[static_cast<std::size_t>(fila)];
  if (f.motivo != MotivoFila::Editado) {
    avisar(v, v.t->solo_editados);
    return;
  }
  auto nueva = copiar_como_nuevo(v.sincronizada, f.ruta, sello_de_copia(ahora_local()), v.datos);
  if (!nueva) {
    registrar("no se pudo copiar para subir como archivo nuevo: " + f.ruta + ": " + nueva.error().texto());
    avisar(v, v.t->copia_fallida);
    return;
  }
  registrar("copia para subir como archivo nuevo: " + *nueva);
  // The notice shows the name alone: "fotos/a.jpg" gives "a.jpg", and a path without a slash is
  // shown whole.
  const auto barra = nueva->rfind('/');
  avisar(v, con_marca(v.t->copia_hecha, "{archivo}", barra == std::string::npos ? *nueva : nueva->substr(barra + 1)));
  SINCRONIZAR_YA.store(true);  // the pass that uploads it
}

// Accepts the whole held list, with or without saving copies first. Each failure of the copy
// returns before aceptar_retenidos is set, so choosing the copy never accepts the removals without
// it.
void aplicar(VentanaSoloAqui& v, bool con_copia) {
  if (v.retenidos.filas.empty() || v.aplicado) return;
  if (con_copia) {
    // Every held file or none: with a list cut short the copy would miss some.
    if (v.retenidos.total > v.retenidos.filas.size()) {
      registrar("no se pudo guardar la copia de los retenidos: la lista no los nombra a todos");
      avisar(v, v.t->copias_fallidas);
      return;
    }
    std::vector<std::string> rutas;
    for (const auto& f : v.retenidos.filas) rutas.push_back(f.ruta);
    // Beside the sync folder, in the user's profile.
    auto copia = guardar_copia(v.sincronizada, v.sincronizada.parent_path(), rutas, sello_de_copia(ahora_local()));
    if (!copia) {
      registrar("no se pudo guardar la copia de los retenidos: " + copia.error().texto());
      avisar(v, v.t->copias_fallidas);
      return;
    }
    registrar("copia de los retenidos guardada en " + utf8_de_ruta(*copia));
    avisar(v, con_marca(v.t->copias_hechas, "{carpeta}", utf8_de_ruta(*copia)));
  } else {
    avisar(v, v.t->aplicando);
  }
  registrar("retenidos aceptados: " + std::to_string(v.retenidos.filas.size()));
  // Set before SINCRONIZAR_YA, so that a pass woken by the second flag already finds the
  // acceptance.
  compartido().aceptar_retenidos.store(true);
  SINCRONIZAR_YA.store(true);
  // Blocks a second Apply on the same list; habilitar then greys the buttons and moves the focus
  // if it was on one of them.
  v.aplicado = true;
  habilitar(v);
}

// A list asks for a cell's text (the lists hold no text of their own).
void dar_texto(VentanaSoloAqui& v, NMLVDISPINFOW& info) {
  if (!(info.item.mask & LVIF_TEXT) || !info.item.pszText || info.item.cchTextMax <= 0) return;
  // 3 stands for no list found, one past the last valid index.
  std::size_t i = 3;
  for (std::size_t k = 0; k < 3; ++k)
    if (info.hdr.hwndFrom == v.lista(static_cast<PestanaSoloAqui>(k))) i = k;
  // Terminated first, so a request for a row or column that is gone gets an empty cell and not
  // whatever was in the buffer.
  info.item.pszText[0] = L'\0';
  if (i == 3 || info.item.iItem < 0 || static_cast<std::size_t>(info.item.iItem) >= v.filas[i].size()) return;
  const Celdas& fila = v.filas[i][static_cast<std::size_t>(info.item.iItem)];
  if (info.item.iSubItem < 0 || static_cast<std::size_t>(info.item.iSubItem) >= fila.size()) return;
  const std::wstring& w = fila[static_cast<std::size_t>(info.item.iSubItem)];
  // One place is kept for the terminator: with cchTextMax 5, "abcdef" is cut to "abcd" plus the
  // null.
  const std::size_t n = std::min(w.size(), static_cast<std::size_t>(info.item.cchTextMax - 1));
  std::copy_n(w.data(), n, info.item.pszText);
  info.item.pszText[n] = L'\0';
}

LRESULT notificacion(VentanaSoloAqui& v, NMHDR& n) {
  if (n.idFrom == ID_PESTANAS && n.code == TCN_SELCHANGE) {
    // TCN_SELCHANGE comes after the change, so the control already reports the new tab. The focus
    // is not moved to the list, so the arrow keys can go on along the tabs.
    const auto i = SendMessageW(v.control(P::Pestanas), TCM_GETCURSEL, 0, 0);
    if (i >= 0 && i < 3) mostrar_pestana(v, static_cast<PestanaSoloAqui>(i), false);
    return 0;
  }
  if (n.code == LVN_GETDISPINFOW) {
    dar_texto(v, reinterpret_cast<NMLVDISPINFOW&>(n));
    return 0;
  }
  // Rows of an owner-data list can change state one by one or as a range, and each way has its own
  // notification.
  if (n.code == LVN_ITEMCHANGED || n.code == LVN_ODSTATECHANGED) {
    habilitar(v);
    return 0;
  }
  if ((n.code == NM_DBLCLK || n.code == NM_RETURN) && n.hwndFrom == v.lista(v.pestana)) {
    mostrar(v);
    return 0;
  }
  return 0;
}

void comando(VentanaSoloAqui& v, int id) {
  switch (id) {
    case IDOK:  // Enter where no button has the focus: Show in folder, from a list
      if (GetFocus() == v.lista(v.pestana)) mostrar(v);
      break;
    case ID_MOSTRAR:
      mostrar(v);
      break;
    case ID_SUBIR_NUEVO:
      subir_nuevo(v);
      break;
    case ID_APLICAR:
      aplicar(v, false);
      break;
    case ID_COPIA_APLICAR:
      aplicar(v, true);
      break;
    // The id equals IDCANCEL, as asserted above, so Esc, which IsDialogMessageW turns into that
    // command, closes the window by the same path as the button.
    case ID_CERRAR:
      // Closed from its own dispatch, where no handler holds the record.
      PostMessageW(v.ventana, WM_CLOSE, 0, 0);
      break;
    default:
      break;
  }
}

void cambiar_dpi(VentanaSoloAqui& v, UINT dpi, const RECT* sugerido) {
  // The old font is deleted only after poner_fuente has given the controls the new one; until then
  // they still draw with it.
  HFONT vieja = v.fuente;
  v.dpi = dpi;
  crear_fuente(v);
  poner_fuente(v);
  if (vieja) DeleteObject(vieja);
  if (sugerido)
    SetWindowPos(v.ventana, nullptr, sugerido->left, sugerido->top, sugerido->right - sugerido->left,
                 sugerido->bottom - sugerido->top, SWP_NOZORDER | SWP_NOACTIVATE);
  // Called directly rather than left to WM_SIZE: the record is already taken during SetWindowPos,
  // and no size message comes if the size stays the same.
  disponer(v);
}

LRESULT CALLBACK procedimiento(HWND ventana, UINT mensaje, WPARAM wparam, LPARAM lparam) {
  switch (mensaje) {
    case WM_CREATE: {
      auto v = RANURA.tomar();
      if (v) {
        v->ventana = ventana;
        crear_controles(*v);
      }
      return 0;
    }
    case WM_SIZE: {
      auto v = RANURA.tomar();
      // A minimized window has an empty client area, and laying out for it would squash the
      // controls and the columns.
      if (v && v->creados && wparam != SIZE_MINIMIZED) disponer(*v);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      // This message comes before WM_CREATE as well as during resizes, so it looks at the record
      // without taking it and falls back to DPI_BASE when there is none.
      auto& v = RANURA.valor();
      const UINT dpi = v ? v->dpi : DPI_BASE;
      const RECT r = marco_para(escalar(ANCHO_MINIMO_SOLO_AQUI, static_cast<int>(dpi)),
                                escalar(ALTO_MINIMO_SOLO_AQUI, static_cast<int>(dpi)), dpi, ESTILO);
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = {r.right - r.left, r.bottom - r.top};
      return 0;
    }
    case WM_DPICHANGED: {
      auto v = RANURA.tomar();
      if (v && v->creados) cambiar_dpi(*v, LOWORD(wparam), reinterpret_cast<const RECT*>(lparam));
      return 0;
    }
    case WM_NOTIFY: {
      // Cells are asked for while a handler holds the record (a list paints
      // during a resize): reading them does not disturb it.
      auto& v = RANURA.valor();
      if (!v || !v->creados) break;
      auto* n = reinterpret_cast<NMHDR*>(lparam);
      if (n->code == LVN_GETDISPINFOW) {
        dar_texto(*v, *reinterpret_cast<NMLVDISPINFOW*>(n));
        return 0;
      }
      // Other notifications may change the state, so they need the record to themselves. Those set
      // off by a handler's own work are dropped, which is why leer_archivos and mostrar_pestana
      // call habilitar themselves.
      auto t = RANURA.tomar();
      if (t) return notificacion(*t, *n);
      return 0;
    }
    case WM_COMMAND: {
      auto v = RANURA.tomar();
      // BN_CLICKED is 0, the same high word that IsDialogMessageW sends with IDOK and IDCANCEL, so
      // Enter and Esc pass this test too.
      if (v && v->creados && HIWORD(wparam) == BN_CLICKED) comando(*v, LOWORD(wparam));
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      auto& v = RANURA.valor();
      if (!v) break;
      HDC dc = reinterpret_cast<HDC>(wparam);
      // The text background is painted apart from the control's brush, so both have to be white.
      // The brush stays owned by the record; the caller does not delete it.
      SetBkColor(dc, RGB(255, 255, 255));
      if (v->creados && reinterpret_cast<HWND>(lparam) == v->control(P::Aviso)) SetTextColor(dc, RGB(30, 90, 160));
      return reinterpret_cast<LRESULT>(v->blanco);
    }
    case WM_DESTROY: {
      auto& v = RANURA.valor();
      if (v) {
        if (v->fuente) DeleteObject(v->fuente);
        if (v->blanco) DeleteObject(v->blanco);
        // Emptying the slot is what lets abrir_solo_aqui build a new window next time. No quit
        // message is posted, as the thread's loop also serves the tray.
        v.reset();
      }
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(ventana, mensaje, wparam, lparam);
}

}  // namespace

void abrir_solo_aqui(Idioma idioma, const std::filesystem::path& carpeta_sincronizada,
                     const std::filesystem::path& carpeta_datos, PestanaSoloAqui pestana) {
  if (auto& v = RANURA.valor(); v && v->ventana) {
    // Already open: bring it forward, fresh, at the asked tab.
    HWND h = v->ventana;
    if (auto t = RANURA.tomar()) {
      leer_archivos(*t);
      mostrar_pestana(*t, pestana, true);
    }
    if (IsIconic(h)) ShowWindow(h, SW_RESTORE);
    SetForegroundWindow(h);
    return;
  }
  HINSTANCE modulo = GetModuleHandleW(nullptr);
  if (!modulo) return;
  INITCOMMONCONTROLSEX controles{sizeof(controles), ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES};
  InitCommonControlsEx(&controles);

  VentanaSoloAqui nueva;
  nueva.idioma = idioma;
  nueva.t = &textos_solo_aqui(idioma);
  nueva.sincronizada = carpeta_sincronizada;
  nueva.datos = carpeta_datos;
  nueva.blanco = CreateSolidBrush(RGB(255, 255, 255));
  // Must be in the slot before CreateWindowExW, which sends WM_CREATE before it returns; that
  // handler fills in the handle and the controls.
  RANURA.valor() = std::move(nueva);

  WNDCLASSEXW clase{};
  clase.cbSize = sizeof(clase);
  clase.lpfnWndProc = procedimiento;
  clase.hInstance = modulo;
  clase.hIcon = LoadIconW(modulo, MAKEINTRESOURCEW(1));
  clase.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The class outlives the window and its brush: the system's white.
  clase.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  clase.lpszClassName = CLASE;
  RegisterClassExW(&clase);  // fails harmlessly from the second window on

  const std::wstring titulo = a_wide(std::string(textos_solo_aqui(idioma).titulo) + " \u2013 Tovix");
  const RECT r = marco_para(ANCHO_SOLO_AQUI, ALTO_SOLO_AQUI, DPI_BASE, ESTILO);
  HWND ventana = CreateWindowExW(0, CLASE, titulo.c_str(), ESTILO, CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left,
                                 r.bottom - r.top, nullptr, nullptr, modulo, nullptr);
  if (!ventana) {
    // The record may already be gone if WM_DESTROY ran during the failed creation, so it is tested
    // before the brush is deleted.
    if (auto& v = RANURA.valor()) {
      if (v->blanco) DeleteObject(v->blanco);
      v.reset();
    }
    return;
  }
  {
    // Taken for this block alone and given back before ShowWindow, whose messages need it.
    // disponer is called by hand because the WM_SIZE from SetWindowPos arrives while the record is
    // taken.
    auto v = RANURA.tomar();
    if (!v) return;
    // Created at 96 DPI's size; now the monitor's, in the middle of the work area.
    const RECT marco = marco_para(escalar(ANCHO_SOLO_AQUI, static_cast<int>(v->dpi)),
                                  escalar(ALTO_SOLO_AQUI, static_cast<int>(v->dpi)), v->dpi, ESTILO);
    const int ancho = marco.right - marco.left, alto = marco.bottom - marco.top;
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    // Half the spare room goes on each side: a 900 wide window in a 1920 work area starts 510 from
    // its left. When the window is larger than the area, max keeps its top left corner inside.
    SetWindowPos(ventana, nullptr, area.left + std::max(0L, (area.right - area.left - ancho) / 2),
                 area.top + std::max(0L, (area.bottom - area.top - alto) / 2), ancho, alto,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    disponer(*v);
    leer_archivos(*v);
    mostrar_pestana(*v, pestana, false);
  }
  ShowWindow(ventana, SW_SHOW);
  SetForegroundWindow(ventana);
  // The focus waits until the window is shown; that is why mostrar_pestana was called above with
  // false.
  if (auto v = RANURA.tomar()) SetFocus(v->lista(pestana));
}

void cerrar_solo_aqui() {
  auto& v = RANURA.valor();
  // Does nothing while a handler holds the record, because WM_DESTROY would empty the slot under
  // that handler.
  if (v && v->ventana && IsWindow(v->ventana) && !RANURA.en_uso()) DestroyWindow(v->ventana);
}

void refrescar_solo_aqui() {
  // With no window open the slot is empty and this does nothing, so it can be called after each
  // pass without asking first.
  auto v = RANURA.tomar();
  if (v && v->creados) leer_archivos(*v);
}

// Called for each message before it is dispatched; after true the loop must not dispatch it again.
// Messages for other windows, or for no window, give false.
bool mensaje_de_solo_aqui(MSG& m) {
  auto& v = RANURA.valor();
  if (!v || !v->ventana || !IsWindow(v->ventana)) return false;
  HWND ventana = v->ventana;
  if (m.hwnd != ventana && !IsChild(ventana, m.hwnd)) return false;
  // Ctrl+Tab and Ctrl+Shift+Tab go from tab to tab, as in any tabbed window.
  if (m.message == WM_KEYDOWN && m.wParam == VK_TAB && (GetKeyState(VK_CONTROL) & 0x8000)) {
    if (auto t = RANURA.tomar()) {
      // Two steps forward out of three are one step back: from tab 0, (0 + 2) % 3 is 2, with no
      // negative remainder to handle.
      const int paso = (GetKeyState(VK_SHIFT) & 0x8000) ? 2 : 1;
      mostrar_pestana(*t, static_cast<PestanaSoloAqui>((static_cast<int>(t->pestana) + paso) % 3), true);
    }
    // Taken even when the record was not available, so the key does not reach the dialog handling
    // as a plain Tab.
    return true;
  }
  return IsDialogMessageW(ventana, &m) != 0;
}

}  // namespace tovix
