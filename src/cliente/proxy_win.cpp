#include "cliente/proxy_win.h"

#include <chrono>
#include <vector>

#include "comun/sistema_win.h"

namespace tovix {
namespace {

bool bajo_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// What WinHttpGetIEProxyConfigForCurrentUser allocates, freed on the way out.
struct AjustesIE : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG {
  AjustesIE() : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG{} {}
  ~AjustesIE() {
    if (lpszAutoConfigUrl) GlobalFree(lpszAutoConfigUrl);
    if (lpszProxy) GlobalFree(lpszProxy);
    if (lpszProxyBypass) GlobalFree(lpszProxyBypass);
  }
};

struct InfoProxy : WINHTTP_PROXY_INFO {
  InfoProxy() : WINHTTP_PROXY_INFO{} {}
  ~InfoProxy() {
    if (lpszProxy) GlobalFree(lpszProxy);
    if (lpszProxyBypass) GlobalFree(lpszProxyBypass);
  }
};

std::string texto(const wchar_t* w) { return w ? de_wide(w) : std::string(); }

}  // namespace

HINTERNET ProxiesWindows::abrir(DWORD acceso, const wchar_t* proxy) {
  HINTERNET s =
      WinHttpOpen(nullptr, acceso, proxy ? proxy : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (s && !preparar_(s)) {
    const DWORD e = GetLastError();
    WinHttpCloseHandle(s);
    SetLastError(e);
    return nullptr;
  }
  return s;
}

HINTERNET ProxiesWindows::sesion_directa() {
  const std::lock_guard l(m_);
  if (directa_) return directa_;
  if (!bajo_wine()) directa_ = abrir(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr);
  automatico_ = directa_ != nullptr;
  if (!directa_) {
    directa_ = abrir(WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr);
    sesion_pac_ = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }
  return directa_;
}

HINTERNET ProxiesWindows::sesion_para(const std::wstring& proxy) {
  if (proxy.empty()) return sesion_directa();
  const std::lock_guard l(m_);
  if (auto it = por_proxy_.find(proxy); it != por_proxy_.end()) return it->second;
  HINTERNET s = abrir(WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str());
  if (s) por_proxy_.emplace(proxy, s);
  return s;
}

ProxiesWindows::~ProxiesWindows() {
  for (auto& [proxy, s] : por_proxy_) WinHttpCloseHandle(s);
  if (directa_) WinHttpCloseHandle(directa_);
  if (sesion_pac_) WinHttpCloseHandle(sesion_pac_);
}

std::vector<RutaProxy> ProxiesWindows::resolver(const std::wstring& url, const std::string& anfitrion) {
  AjustesIE ie;
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return {RutaProxy()};
  AjustesProxy a;
  a.detectar = ie.fAutoDetect;
  a.direccion_pac = texto(ie.lpszAutoConfigUrl);
  a.lista = texto(ie.lpszProxy);
  a.excepciones = texto(ie.lpszProxyBypass);
  if (a.usa_script() && sesion_pac_) {
    WINHTTP_AUTOPROXY_OPTIONS o{};
    if (a.detectar) {
      o.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      o.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!a.direccion_pac.empty()) o.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    o.lpszAutoConfigUrl = ie.lpszAutoConfigUrl;
    o.fAutoLogonIfChallenged = TRUE;
    InfoProxy info;
    if (WinHttpGetProxyForUrl(sesion_pac_, url.c_str(), &o, &info)) {
      if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !info.lpszProxy) return {RutaProxy()};
      if (sin_proxy_para(texto(info.lpszProxyBypass), anfitrion)) return {RutaProxy()};
      auto rutas = proxies_de_lista(texto(info.lpszProxy), "https");
      return rutas.empty() ? std::vector<RutaProxy>{RutaProxy()} : rutas;
    }
    // A script that cannot be found or run leaves the manual settings.
  }
  return rutas_manuales(a, "https", anfitrion);
}

std::wstring ProxiesWindows::proxy_para(const std::wstring& url, const std::wstring& anfitrion, bool seguro) {
  if (automatico_ || !seguro) return {};
  const std::string host = de_wide(anfitrion);
  const auto ahora = std::chrono::steady_clock::now();
  auto rutas = cache_.buscar(host, ahora);
  if (!rutas) {
    rutas = resolver(url, host);
    cache_.guardar(host, *rutas, ahora);
  }
  // The first way the settings name; a proxy that does not answer fails the
  // request with its name, and the next pass asks again.
  return rutas->empty() ? std::wstring() : a_wide(rutas->front());
}

}  // namespace tovix
