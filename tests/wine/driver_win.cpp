// tovix-driver.exe: drives the program's windows from scripts under Wine.
// Finds top-level windows by class, reads and sets control text, clicks,
// sends keys, waits (always with a time limit) and reads the registry.
// Prints its answer as UTF-8 on stdout; exit code 0 = done, 1 = not found
// or timed out, 2 = bad usage. Not shipped with the program.
#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::wstring ancho(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string estrecho(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

void decir(std::string_view s) {
  std::string linea(s);
  linea += '\n';
  DWORD escrito = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), linea.data(), static_cast<DWORD>(linea.size()), &escrito, nullptr);
}

int quejarse(std::string_view s) {
  std::string linea(s);
  linea += '\n';
  DWORD escrito = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), linea.data(), static_cast<DWORD>(linea.size()), &escrito, nullptr);
  return 2;
}

// Polls `listo` every 50 ms until it holds or `ms` have passed.
template <class F>
bool esperar(DWORD ms, F listo) {
  ULONGLONG fin = GetTickCount64() + ms;
  for (;;) {
    if (listo()) return true;
    if (GetTickCount64() >= fin) return false;
    Sleep(50);
  }
}

HWND ventana(const std::wstring& clase) { return FindWindowW(clase.c_str(), nullptr); }

// A control: its id ("101"), "#n" for the n-th child in creation order
// (static texts all have id 0), or "." for the window itself.
HWND control(HWND v, std::string_view quien) {
  if (!v) return nullptr;
  if (quien == ".") return v;
  if (!quien.empty() && quien[0] == '#') {
    int n = std::atoi(std::string(quien.substr(1)).c_str());
    HWND h = GetWindow(v, GW_CHILD);
    while (h && n-- > 0) h = GetWindow(h, GW_HWNDNEXT);
    return h;
  }
  return GetDlgItem(v, std::atoi(std::string(quien).c_str()));
}

bool leer_texto(HWND h, std::string& texto) {
  DWORD_PTR largo = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &largo)) return false;
  std::wstring w(largo + 1, L'\0');
  DWORD_PTR copiado = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXT, w.size(), reinterpret_cast<LPARAM>(w.data()), SMTO_ABORTIFHUNG, 5000,
                           &copiado))
    return false;
  w.resize(copiado);
  texto = estrecho(w);
  return true;
}

std::string rect_texto(const RECT& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + " " +
         std::to_string(r.bottom - r.top);
}

// The visible popup menu of a thread, if any.
HWND menu_abierto(DWORD hilo) {
  HWND popup = nullptr;
  for (HWND h = FindWindowW(L"#32768", nullptr); h; h = FindWindowExW(nullptr, h, L"#32768", nullptr))
    if (IsWindowVisible(h) && GetWindowThreadProcessId(h, nullptr) == hilo) popup = h;
  return popup;
}

// Opens a notification icon's menu as a right click does (the icon's
// callback carries the mouse message in lParam, uID 1 in wParam) and waits
// for it; nullptr when none opened within `ms`.
HWND abrir_menu(HWND v, UINT mensaje, DWORD ms) {
  if (!PostMessageW(v, mensaje, 1, WM_RBUTTONUP)) return nullptr;
  const DWORD hilo = GetWindowThreadProcessId(v, nullptr);
  HWND popup = nullptr;
  esperar(ms, [&] { return (popup = menu_abierto(hilo)) != nullptr; });
  return popup;
}

HWND foco_de(HWND v) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(v, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

std::string hex(std::uintptr_t n) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(n));
  return b;
}

// Memory in the process of window `h`, for the messages whose structures a
// list view or tab control reads and writes in its own address space.
class MemoriaAjena {
 public:
  MemoriaAjena(HWND h, std::size_t n) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    proceso_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (proceso_) p_ = VirtualAllocEx(proceso_, nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~MemoriaAjena() {
    if (p_) VirtualFreeEx(proceso_, p_, 0, MEM_RELEASE);
    if (proceso_) CloseHandle(proceso_);
  }
  MemoriaAjena(const MemoriaAjena&) = delete;
  MemoriaAjena& operator=(const MemoriaAjena&) = delete;
  explicit operator bool() const { return p_ != nullptr; }
  char* en(std::size_t desplazamiento) const { return static_cast<char*>(p_) + desplazamiento; }
  bool escribir(std::size_t d, const void* datos, std::size_t n) const {
    return WriteProcessMemory(proceso_, en(d), datos, n, nullptr) != 0;
  }
  bool leer(std::size_t d, void* datos, std::size_t n) const {
    return ReadProcessMemory(proceso_, en(d), datos, n, nullptr) != 0;
  }

 private:
  HANDLE proceso_ = nullptr;
  void* p_ = nullptr;
};

// One cell of a report list view of another process.
std::string celda(HWND lista, const MemoriaAjena& m, int fila, int columna) {
  constexpr std::size_t TEXTO = 512, CAPACIDAD = 2048;
  LVITEMW item{};
  item.iSubItem = columna;
  item.cchTextMax = static_cast<int>(CAPACIDAD);
  item.pszText = reinterpret_cast<LPWSTR>(m.en(TEXTO));
  if (!m.escribir(0, &item, sizeof item)) return {};
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutW(lista, LVM_GETITEMTEXTW, static_cast<WPARAM>(fila), reinterpret_cast<LPARAM>(m.en(0)),
                           SMTO_ABORTIFHUNG, 5000, &n))
    return {};
  std::wstring w(std::min<std::size_t>(n, CAPACIDAD - 1), L'\0');
  if (!w.empty() && !m.leer(TEXTO, w.data(), w.size() * sizeof(wchar_t))) return {};
  return estrecho(w);
}

int uso() {
  return quejarse(
      "usage: tovix-driver COMMAND ...\n"
      "  esperar CLASS MS                wait until a window of CLASS exists\n"
      "  esperar-fin CLASS MS            wait until no window of CLASS exists\n"
      "  texto CLASS CTRL                print the text of a control\n"
      "  esperar-texto CLASS CTRL MS [T] wait until the text is T (or non-empty)\n"
      "  poner CLASS CTRL TEXT           set the text (as typing would notify)\n"
      "  clic CLASS ID                   post the button's click to the window\n"
      "  tecla CLASS VK                  post a key press to the focused control (or the window)\n"
      "  foco CLASS                      print the id of the focused control\n"
      "  visible CLASS CTRL              print 1 when shown, 0 when hidden\n"
      "  habilitado CLASS CTRL           print 1 when enabled, 0 when disabled\n"
      "  caracter-clave CLASS CTRL       print an edit field's password character (hex)\n"
      "  rect CLASS CTRL                 print left top width height in client pixels\n"
      "  rect-pantalla CLASS             print the window's left top width height on the screen\n"
      "  rect-cliente CLASS              the same for its client area\n"
      "  estilo CLASS CTRL               print the window style (hex)\n"
      "  propiedad CLASS NAME            print a window property's value (0 when unset)\n"
      "  cerrar CLASS                    close the window as its caption button does\n"
      "  responde CLASS MS               print 1 when the window's thread answers within MS, else 0\n"
      "  mover CLASS X Y                 move the window to X Y on the screen\n"
      "  mensaje CLASS MSG WPARAM        post a message (numbers in C syntax)\n"
      "  menu CLASS MSG N MS             open a notification icon's menu (MSG is its callback\n"
      "                                  message, sent as a right click) and choose its N-th\n"
      "                                  item (separators not counted) with the keyboard\n"
      "  abrir-menu CLASS MSG MS         open the icon's menu the same way, leave it open and\n"
      "                                  print its left top width height on the screen\n"
      "  cerrar-menu CLASS               close the open menu of CLASS's thread (Esc)\n"
      "  lista CLASS CTRL                print a list view's rows, its columns tab-separated\n"
      "  elegir CLASS CTRL N             select and focus row N (from 0) of a list view\n"
      "  pestana CLASS CTRL N            go to tab N (from 0) of a tab control, as a click does\n"
      "  nombres CLASS                   print each visible control's id, class and text (its\n"
      "                                  accessible name); exit code 1 when one has none\n"
      "  encajes CLASS                   list visible controls that overlap or leave the\n"
      "                                  client area; 'ok: N controls' and exit code 0 when none\n"
      "  registro KEY NAME               print a string value under HKEY_CURRENT_USER\n"
      "  registro-dword KEY NAME N       write a DWORD value under HKEY_CURRENT_USER\n"
      "  registro-borrar KEY NAME        delete a value under HKEY_CURRENT_USER\n"
      "CTRL is a control id, #n for the n-th child in creation order, or '.'");
}

int correr(const std::vector<std::string>& a) {
  if (a.empty()) return uso();
  const std::string& orden = a[0];
  auto num = [](const std::string& s) { return std::strtoull(s.c_str(), nullptr, 0); };
  auto hace_falta = [&](size_t n) { return a.size() >= n + 1; };

  if (orden == "esperar" && hace_falta(2)) {
    std::wstring clase = ancho(a[1]);
    HWND h = nullptr;
    if (!esperar(static_cast<DWORD>(num(a[2])), [&] { return (h = ventana(clase)) != nullptr; })) return 1;
    decir(hex(reinterpret_cast<std::uintptr_t>(h)));
    return 0;
  }
  if (orden == "esperar-fin" && hace_falta(2)) {
    std::wstring clase = ancho(a[1]);
    return esperar(static_cast<DWORD>(num(a[2])), [&] { return ventana(clase) == nullptr; }) ? 0 : 1;
  }
  if (orden == "registro" && hace_falta(2)) {
    std::wstring clave = ancho(a[1]), nombre = ancho(a[2]);
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, clave.c_str(), nombre.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS)
      return 1;
    std::wstring w(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, clave.c_str(), nombre.c_str(), RRF_RT_REG_SZ, nullptr, w.data(), &bytes) !=
        ERROR_SUCCESS)
      return 1;
    w.resize(wcslen(w.c_str()));
    decir(estrecho(w));
    return 0;
  }
  if (orden == "registro-dword" && hace_falta(3)) {
    DWORD valor = static_cast<DWORD>(num(a[3]));
    return RegSetKeyValueW(HKEY_CURRENT_USER, ancho(a[1]).c_str(), ancho(a[2]).c_str(), REG_DWORD, &valor,
                           sizeof valor) == ERROR_SUCCESS
               ? 0
               : 1;
  }
  if (orden == "registro-borrar" && hace_falta(2)) {
    return RegDeleteKeyValueW(HKEY_CURRENT_USER, ancho(a[1]).c_str(), ancho(a[2]).c_str()) == ERROR_SUCCESS ? 0 : 1;
  }

  // The rest act on an existing window.
  if (!hace_falta(1)) return uso();
  HWND v = ventana(ancho(a[1]));
  if (!v) return quejarse("no window of class " + a[1]), 1;

  if (orden == "esperar-texto" && hace_falta(3)) {
    std::string texto;
    bool con_valor = a.size() >= 5;
    bool ok = esperar(static_cast<DWORD>(num(a[3])), [&] {
      HWND h = control(ventana(ancho(a[1])), a[2]);
      return h && leer_texto(h, texto) && (con_valor ? texto == a[4] : !texto.empty());
    });
    decir(texto);
    return ok ? 0 : 1;
  }
  if (orden == "foco") {
    HWND f = foco_de(v);
    if (!f) return 1;
    decir(std::to_string(GetDlgCtrlID(f)));
    return 0;
  }
  if (orden == "rect-pantalla") {
    RECT r{};
    if (!GetWindowRect(v, &r)) return 1;
    decir(rect_texto(r));
    return 0;
  }
  if (orden == "rect-cliente") {
    RECT r{};
    if (!GetClientRect(v, &r)) return 1;
    MapWindowPoints(v, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
    decir(std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + " " +
          std::to_string(r.bottom - r.top));
    return 0;
  }
  if (orden == "cerrar") return PostMessageW(v, WM_SYSCOMMAND, SC_CLOSE, 0) ? 0 : 1;
  if (orden == "propiedad" && hace_falta(2)) {
    return decir(std::to_string(reinterpret_cast<std::uintptr_t>(GetPropW(v, ancho(a[2]).c_str())))), 0;
  }
  if (orden == "responde" && hace_falta(2)) {
    // The window's thread handles a sent message within the time: it is not frozen.
    DWORD_PTR r = 0;
    const bool si = SendMessageTimeoutW(v, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, static_cast<UINT>(num(a[2])), &r) != 0;
    decir(si ? "1" : "0");
    return 0;
  }
  if (orden == "mover" && hace_falta(3)) {
    return SetWindowPos(v, nullptr, static_cast<int>(num(a[2])), static_cast<int>(num(a[3])), 0, 0,
                        SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)
               ? 0
               : 1;
  }
  if (orden == "mensaje" && hace_falta(3)) {
    return PostMessageW(v, static_cast<UINT>(num(a[2])), static_cast<WPARAM>(num(a[3])), 0) ? 0 : 1;
  }
  if (orden == "menu" && hace_falta(4)) {
    HWND popup = abrir_menu(v, static_cast<UINT>(num(a[2])), static_cast<DWORD>(num(a[4])));
    if (!popup) return quejarse("no menu opened"), 1;
    // The menu belongs to the other process, so its items cannot be read
    // from here: arrow keys move over them (separators are skipped), Enter
    // chooses, as a keyboard user would.
    const auto n = num(a[3]);
    for (unsigned long long i = 0; i < n; ++i) PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
    return 0;
  }
  if (orden == "abrir-menu" && hace_falta(3)) {
    HWND popup = abrir_menu(v, static_cast<UINT>(num(a[2])), static_cast<DWORD>(num(a[3])));
    if (!popup) return quejarse("no menu opened"), 1;
    // Drawn once it has answered a message.
    DWORD_PTR r = 0;
    SendMessageTimeoutW(popup, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
    RECT c{};
    GetWindowRect(popup, &c);
    decir(rect_texto(c));
    return 0;
  }
  if (orden == "cerrar-menu") {
    HWND popup = menu_abierto(GetWindowThreadProcessId(v, nullptr));
    return popup && PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0) ? 0 : 1;
  }
  if (orden == "encajes") {
    // Every pair of visible children that overlap, and every visible child
    // that leaves the client area. (Whether a text fits its control needs
    // the control's font, which another process cannot select.)
    std::vector<HWND> hijos;
    for (HWND h = GetWindow(v, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
      if (IsWindowVisible(h)) hijos.push_back(h);
    int problemas = 0;
    auto nombre = [&](HWND h) {
      int orden_creacion = 0;
      for (HWND x = GetWindow(v, GW_CHILD); x && x != h; x = GetWindow(x, GW_HWNDNEXT)) ++orden_creacion;
      return "#" + std::to_string(orden_creacion) + " (id " + std::to_string(GetDlgCtrlID(h)) + ")";
    };
    for (std::size_t i = 0; i < hijos.size(); ++i)
      for (std::size_t j = i + 1; j < hijos.size(); ++j) {
        RECT a1{}, a2{}, x{};
        GetWindowRect(hijos[i], &a1);
        GetWindowRect(hijos[j], &a2);
        if (IntersectRect(&x, &a1, &a2)) {
          decir("overlap: " + nombre(hijos[i]) + " and " + nombre(hijos[j]));
          ++problemas;
        }
      }
    RECT cliente{};
    GetClientRect(v, &cliente);
    for (HWND h : hijos) {
      RECT c{};
      GetWindowRect(h, &c);
      MapWindowPoints(HWND_DESKTOP, v, reinterpret_cast<POINT*>(&c), 2);
      if (c.left < 0 || c.top < 0 || c.right > cliente.right || c.bottom > cliente.bottom) {
        decir("outside the window: " + nombre(h));
        ++problemas;
      }
    }
    if (problemas == 0) decir("ok: " + std::to_string(hijos.size()) + " controls");
    return problemas == 0 ? 0 : 1;
  }
  if (orden == "nombres") {
    int sin_nombre = 0;
    for (HWND h = GetWindow(v, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
      if (!IsWindowVisible(h)) continue;
      wchar_t clase[64] = {};
      GetClassNameW(h, clase, 64);
      std::string texto;
      leer_texto(h, texto);
      // A static text with nothing to say yet (an empty notice line) names nothing.
      const bool estatico = std::wstring_view(clase) == L"Static";
      if (texto.empty() && !estatico) ++sin_nombre;
      decir(std::to_string(GetDlgCtrlID(h)) + "\t" + estrecho(clase) + "\t" + texto);
    }
    return sin_nombre == 0 ? 0 : 1;
  }
  if (orden == "clic" && hace_falta(2)) {
    int id = static_cast<int>(num(a[2]));
    HWND b = GetDlgItem(v, id);
    return PostMessageW(v, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(b)) ? 0 : 1;
  }
  if (orden == "tecla" && hace_falta(2)) {
    // The window itself when none of its controls has the focus (another
    // program's window, a balloon, is in front): its keyboard handling
    // still sees the key.
    HWND f = foco_de(v);
    if (!f || (f != v && !IsChild(v, f))) f = v;
    WPARAM vk = static_cast<WPARAM>(num(a[2]));
    bool ok = PostMessageW(f, WM_KEYDOWN, vk, 1) && PostMessageW(f, WM_KEYUP, vk, 0xC0000001);
    return ok ? 0 : 1;
  }

  if (!hace_falta(2)) return uso();
  HWND h = control(v, a[2]);
  if (!h) return quejarse("no control " + a[2]), 1;
  if (orden == "texto") {
    std::string texto;
    if (!leer_texto(h, texto)) return 1;
    decir(texto);
    return 0;
  }
  if (orden == "poner" && hace_falta(3)) {
    std::wstring w = ancho(a[3]);
    DWORD_PTR r = 0;
    return SendMessageTimeoutW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()), SMTO_ABORTIFHUNG, 5000, &r) ? 0
                                                                                                                  : 1;
  }
  if (orden == "visible") return decir(IsWindowVisible(h) ? "1" : "0"), 0;
  if (orden == "habilitado") return decir(IsWindowEnabled(h) ? "1" : "0"), 0;
  if (orden == "caracter-clave") {
    DWORD_PTR c = 0;
    if (!SendMessageTimeoutW(h, EM_GETPASSWORDCHAR, 0, 0, SMTO_ABORTIFHUNG, 5000, &c)) return 1;
    decir(hex(c));
    return 0;
  }
  if (orden == "rect") {
    RECT r{};
    GetWindowRect(h, &r);
    if (h != v)
      MapWindowPoints(HWND_DESKTOP, v, reinterpret_cast<POINT*>(&r), 2);
    else
      GetClientRect(v, &r);
    decir(std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + " " +
          std::to_string(r.bottom - r.top));
    return 0;
  }
  if (orden == "lista") {
    MemoriaAjena m(h, 8192);
    if (!m) return quejarse("cannot reach the list's process"), 1;
    const auto filas = static_cast<int>(SendMessageW(h, LVM_GETITEMCOUNT, 0, 0));
    HWND cabecera = reinterpret_cast<HWND>(SendMessageW(h, LVM_GETHEADER, 0, 0));
    const int columnas = cabecera ? static_cast<int>(SendMessageW(cabecera, HDM_GETITEMCOUNT, 0, 0)) : 1;
    for (int f = 0; f < filas; ++f) {
      std::string linea;
      for (int c = 0; c < columnas; ++c) linea += (c ? "\t" : "") + celda(h, m, f, c);
      decir(linea);
    }
    return 0;
  }
  if (orden == "elegir" && hace_falta(3)) {
    MemoriaAjena m(h, sizeof(LVITEMW));
    if (!m) return quejarse("cannot reach the list's process"), 1;
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    if (!m.escribir(0, &item, sizeof item)) return 1;
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(h, LVM_SETITEMSTATE, static_cast<WPARAM>(num(a[3])), reinterpret_cast<LPARAM>(m.en(0)),
                             SMTO_ABORTIFHUNG, 5000, &r) ||
        !r)
      return 1;
    return 0;
  }
  if (orden == "pestana" && hace_falta(3)) {
    // Without TCS_BUTTONS, moving the focus selects the tab and notifies as a click does.
    DWORD_PTR r = 0;
    return SendMessageTimeoutW(h, TCM_SETCURFOCUS, static_cast<WPARAM>(num(a[3])), 0, SMTO_ABORTIFHUNG, 5000, &r) ? 0
                                                                                                                  : 1;
  }
  if (orden == "estilo") return decir(hex(static_cast<std::uintptr_t>(GetWindowLongPtrW(h, GWL_STYLE)))), 0;
  return uso();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> a;
  for (int i = 1; i < argc; ++i) a.push_back(estrecho(argv[i]));
  return correr(a);
}
