#pragma once
// The proxy of each request on Windows. Where WinHTTP resolves the system's
// and the user's proxy settings itself (WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
// Windows 8.1 and later) the session is opened that way and nothing more is
// done. Elsewhere, and under Wine, which accepts that access type but only
// reads the static machine setting with it, the session goes direct and each
// https:// request gets its proxy here: the user's settings
// (WinHttpGetIEProxyConfigForCurrentUser), their PAC script when there is
// one (WinHttpGetProxyForUrl, auto-detected or by address), and the manual
// list with its bypass list otherwise; answers are kept per host for a few
// minutes.
#include <windows.h>
// The headers below rely on windows.h coming first.
#include <winhttp.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "cliente/proxy.h"

namespace tovix {

// A request's proxy is the session's (Wine ignores one set on a request),
// so there is one session per proxy in use, each readied by the transport
// as its own (`preparar`: its status callback); the direct one is the
// transport's first.
class ProxiesWindows {
 public:
  using Preparar = std::function<bool(HINTERNET sesion)>;
  explicit ProxiesWindows(Preparar preparar) : preparar_(std::move(preparar)) {}
  ~ProxiesWindows();
  ProxiesWindows(const ProxiesWindows&) = delete;
  ProxiesWindows& operator=(const ProxiesWindows&) = delete;

  // The session for requests that go direct, or through whatever proxy
  // WinHTTP chooses by itself; nullptr on failure.
  HINTERNET sesion_directa();

  // The proxy "host:port" for `url` (to `anfitrion`), empty for direct or
  // when WinHTTP chooses by itself.
  std::wstring proxy_para(const std::wstring& url, const std::wstring& anfitrion, bool seguro);
  // The session through `proxy` (sesion_directa() for an empty one);
  // nullptr on failure, with GetLastError set.
  HINTERNET sesion_para(const std::wstring& proxy);

 private:
  HINTERNET abrir(DWORD acceso, const wchar_t* proxy);
  std::vector<RutaProxy> resolver(const std::wstring& url, const std::string& anfitrion);
  Preparar preparar_;
  bool automatico_ = false;
  HINTERNET directa_ = nullptr;
  HINTERNET sesion_pac_ = nullptr;  // a synchronous session for the PAC scripts
  std::mutex m_;
  std::map<std::wstring, HINTERNET> por_proxy_;
  CacheProxy cache_;
};

}  // namespace tovix
