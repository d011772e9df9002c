// The WinHTTP transport and the Windows connectivity check.
//
// TLS: WinHTTP negotiates through the system's provider and applies its own
// checks, which are never relaxed. On top of that, once the handshake is
// done and before the request (and its token) leaves, the server's chain is
// verified against the carried roots alone, plus the host name; a chain
// that fails there closes the request before anything is sent.
#include <windows.h>
// The headers below rely on windows.h coming first.
#include <roapi.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cliente/conectividad.h"
#include "cliente/proxy_win.h"
#include "cliente/transporte.h"
#include "comun/sistema_win.h"
#include "comun/winrt_win.h"

namespace tovix {

namespace {

using Reloj = std::chrono::steady_clock;

// A WinHTTP handle, closed when it goes.
struct RasgosWinHttp {
  using Tipo = HINTERNET;
  static HINTERNET nulo() { return nullptr; }
  static void cerrar(HINTERNET h) { WinHttpCloseHandle(h); }
};
using ManijaWinHttp = Manija<RasgosWinHttp>;

// WinHTTP's own words for its error codes (they live in winhttp.dll).
std::string texto_winhttp(DWORD codigo) {
  if (codigo >= WINHTTP_ERROR_BASE && codigo <= WINHTTP_ERROR_LAST) {
    // GetModuleHandleW(L"winhttp.dll") is never null here: this file links it.
    if (std::string texto = texto_de_mensaje(codigo, GetModuleHandleW(L"winhttp.dll")); !texto.empty()) return texto;
    // Systems without WinHTTP's message table still get a readable line.
    switch (codigo) {
      case ERROR_WINHTTP_TIMEOUT:
        return "the operation timed out (WinHTTP 12002)";
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return "the server name could not be resolved (WinHTTP 12007)";
      case ERROR_WINHTTP_CANNOT_CONNECT:
        return "a connection with the server could not be established (WinHTTP 12029)";
      case ERROR_WINHTTP_CONNECTION_ERROR:
        return "the connection with the server was reset or terminated (WinHTTP 12030)";
      case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return "the server response could not be parsed (WinHTTP 12152)";
      case ERROR_WINHTTP_SECURE_FAILURE:
        return "the server's certificate was not accepted (WinHTTP 12175)";
      default:
        return "WinHTTP error " + std::to_string(codigo);
    }
  }
  std::string texto = texto_de_error(codigo);
  if (codigo == WSAETIMEDOUT && texto.starts_with("error ")) texto = "the operation timed out (10060)";
  return texto;
}

// WinHTTP reports its limits as ERROR_WINHTTP_TIMEOUT; some implementations
// (Wine) pass the socket's own time-out through instead.
bool es_tiempo_agotado(DWORD codigo) {
  return codigo == ERROR_WINHTTP_TIMEOUT || codigo == WSAETIMEDOUT || codigo == ERROR_TIMEOUT;
}

FallaTransporte falla_de(DWORD codigo) { return FallaTransporte{es_tiempo_agotado(codigo), texto_winhttp(codigo)}; }

DWORD ms(Milisegundos m) {
  auto v = m.count();
  if (v <= 0) return 1;
  if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  return static_cast<DWORD>(v);
}

// For WinHttpSetTimeouts, which takes int: ms never passes 2^31 - 1.
int ms_entero(Milisegundos m) { return static_cast<int>(ms(m)); }

bool poner_tiempo(HINTERNET h, DWORD opcion, DWORD valor) { return WinHttpSetOption(h, opcion, &valor, sizeof valor); }

bool valor_de_cabecera_limpio(const std::string& s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// WinHTTP follows a 3xx by default and carries the Authorization header
// along; a 3xx must be the final answer instead. Either option is enough.
bool sin_redirecciones(HINTERNET peticion) {
  DWORD nunca = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  const bool politica = WinHttpSetOption(peticion, WINHTTP_OPTION_REDIRECT_POLICY, &nunca, sizeof nunca);
  DWORD desactivar = WINHTTP_DISABLE_REDIRECTS;
  const bool desactivada = WinHttpSetOption(peticion, WINHTTP_OPTION_DISABLE_FEATURE, &desactivar, sizeof desactivar);
  return politica || desactivada;
}

// The carried roots as the only trust anchors of a chain engine. WinHTTP
// still makes its own check against the system store before this one runs
// (its security flags are left as they are): a server must pass both.
class Confianza {
 public:
  explicit Confianza(std::string_view pem) {
    raices_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (!raices_) return;
    constexpr std::string_view INICIO = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view FIN = "-----END CERTIFICATE-----";
    for (std::size_t p = pem.find(INICIO); p != std::string_view::npos; p = pem.find(INICIO, p)) {
      std::size_t f = pem.find(FIN, p);
      if (f == std::string_view::npos) break;
      std::string bloque(pem.substr(p, f + FIN.size() - p));
      p = f + FIN.size();
      DWORD tam = 0;
      if (!CryptStringToBinaryA(bloque.c_str(), static_cast<DWORD>(bloque.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                &tam, nullptr, nullptr))
        continue;
      std::vector<BYTE> der(tam);
      if (!CryptStringToBinaryA(bloque.c_str(), static_cast<DWORD>(bloque.size()), CRYPT_STRING_BASE64HEADER,
                                der.data(), &tam, nullptr, nullptr))
        continue;
      CertAddEncodedCertificateToStore(raices_, X509_ASN_ENCODING, der.data(), tam, CERT_STORE_ADD_USE_EXISTING,
                                       nullptr);
    }
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.hExclusiveRoot = raices_;
    // The newest layout first, then the one without dwExclusiveFlags that
    // older systems know. Never one without the exclusive root: then the
    // system store would decide.
    for (DWORD tam : {DWORD(sizeof config), DWORD(offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags))}) {
      config.cbSize = tam;
      if (CertCreateCertificateChainEngine(&config, &motor_)) break;
      motor_ = nullptr;
    }
  }
  ~Confianza() {
    if (motor_) CertFreeCertificateChainEngine(motor_);
    if (raices_) CertCloseStore(raices_, 0);
  }
  Confianza(const Confianza&) = delete;
  Confianza& operator=(const Confianza&) = delete;

  // Whether the server's certificate chains to a carried root for server
  // use and names `anfitrion`.
  bool acepta(PCCERT_CONTEXT servidor, const std::wstring& anfitrion) const {
    if (!motor_ || !servidor) return false;
    char uso_servidor[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usos[] = {uso_servidor};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usos;
    PCCERT_CHAIN_CONTEXT cadena = nullptr;
    // The server's own store carries the intermediates it presented.
    if (!CertGetCertificateChain(motor_, servidor, nullptr, servidor->hCertStore, &para, 0, nullptr, &cadena))
      return false;
    HTTPSPolicyCallbackData ssl{};
    ssl.cbStruct = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t*>(anfitrion.c_str());
    CERT_CHAIN_POLICY_PARA politica{};
    politica.cbSize = sizeof politica;
    politica.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS estado{};
    estado.cbSize = sizeof estado;
    bool ok = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, cadena, &politica, &estado) &&
              estado.dwError == 0 && termina_en_raiz_propia(cadena);
    CertFreeCertificateChain(cadena);
    return ok;
  }

 private:
  // The chain's anchor is one of the carried roots. The exclusive engine
  // already means this; some systems (Wine) accept the option and still
  // consult their own store, so it is checked here as well.
  bool termina_en_raiz_propia(PCCERT_CHAIN_CONTEXT cadena) const {
    if (cadena->cChain == 0 || cadena->rgpChain[0]->cElement == 0) return false;
    const CERT_SIMPLE_CHAIN* simple = cadena->rgpChain[0];
    PCCERT_CONTEXT ancla = simple->rgpElement[simple->cElement - 1]->pCertContext;
    PCCERT_CONTEXT propia =
        CertFindCertificateInStore(raices_, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, ancla, nullptr);
    if (!propia) return false;
    CertFreeCertificateContext(propia);
    return true;
  }

  HCERTSTORE raices_ = nullptr;
  HCERTCHAINENGINE motor_ = nullptr;
};

// One request as WinHTTP's worker threads see it. The session is
// asynchronous so that the calling thread waits for each operation on an
// event it can also be woken from: a cancel from another thread ends even a
// read that gets no byte at all, by closing the request handle (the
// documented way to end a pending asynchronous request). WinHTTP may still
// report on the handle after that, so the handle holds its own reference
// (its context), dropped at WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING; whatever
// WinHTTP reads or writes (the buffer, the headers) lives here too.
struct EnCurso {
  EnCurso(std::shared_ptr<const Confianza> c, std::wstring a, bool s)
      : confianza(std::move(c)), anfitrion(std::move(a)), seguro(s) {}
  ~EnCurso() {
    if (hecho) CloseHandle(hecho);
    if (cancelar) CloseHandle(cancelar);
  }
  EnCurso(const EnCurso&) = delete;
  EnCurso& operator=(const EnCurso&) = delete;

  // Closes the request handle once, whichever thread comes first.
  void cerrar() {
    if (peticion && !cerrada.exchange(true)) WinHttpCloseHandle(peticion);
  }

  const std::shared_ptr<const Confianza> confianza;
  const std::wstring anfitrion;
  const bool seguro;
  HINTERNET peticion = nullptr;
  HANDLE hecho = CreateEventW(nullptr, FALSE, FALSE, nullptr);    // an operation completed
  HANDLE cancelar = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // a cancel arrived
  std::atomic<bool> cerrada{false};
  std::atomic<bool> rechazada{false};  // the server's certificate was refused
  // The last completion, written before `hecho` is set.
  DWORD error = 0;
  DWORD cantidad = 0;
  std::wstring cabeceras;
  std::vector<char> buf = std::vector<char>(256 * 1024);
};

void CALLBACK al_avisar(HINTERNET pedido, DWORD_PTR contexto, DWORD estado, LPVOID info, DWORD largo) {
  if (!contexto) return;  // the connection's handle
  auto* ref = reinterpret_cast<std::shared_ptr<EnCurso>*>(contexto);
  if (estado == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete ref;  // the last report on this handle
    return;
  }
  // A copy: closing the handle below may drop the handle's reference.
  const std::shared_ptr<EnCurso> e = *ref;
  switch (estado) {
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: {
      if (!e->seguro) return;
      PCCERT_CONTEXT certificado = nullptr;
      DWORD tam = sizeof certificado;  // NOLINT(bugprone-sizeof-expression): the option gives a pointer
      const bool ok = WinHttpQueryOption(pedido, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificado, &tam) &&
                      e->confianza->acepta(certificado, e->anfitrion);
      if (certificado) CertFreeCertificateContext(certificado);
      if (!ok) {
        // Closing here, before the callback returns, keeps the request (and
        // its token) from ever being sent.
        e->rechazada = true;
        e->cerrar();
        SetEvent(e->hecho);
      }
      return;
    }
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      e->error = 0;
      e->cantidad = 0;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
      e->error = 0;
      e->cantidad = info && largo >= sizeof(DWORD) ? *static_cast<const DWORD*>(info) : 0;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      e->error = 0;
      e->cantidad = largo;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* r = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
      e->error = r && r->dwError ? r->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      e->cantidad = 0;
      break;
    }
    default:
      return;
  }
  SetEvent(e->hecho);
}

// How the wait for one operation ended.
enum class Fin { Hecha, Fallida, Cancelada };

// Waits for the operation just started on `e` (its call returned TRUE).
Fin esperar(EnCurso& e) {
  const HANDLE cosas[2] = {e.hecho, e.cancelar};
  const DWORD r = WaitForMultipleObjects(2, cosas, FALSE, INFINITE);
  if (r == WAIT_OBJECT_0 + 1) return Fin::Cancelada;
  if (r != WAIT_OBJECT_0) {
    e.error = GetLastError();
    return Fin::Fallida;
  }
  if (e.rechazada) return Fin::Fallida;
  return e.error ? Fin::Fallida : Fin::Hecha;
}

void leer_cabeceras(HINTERNET pedido, Cabeceras& destino) {
  DWORD tam = 0;
  WinHttpQueryHeaders(pedido, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &tam, WINHTTP_NO_HEADER_INDEX);
  if (tam == 0) return;
  std::wstring crudo(tam / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(pedido, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, crudo.data(), &tam,
                           WINHTTP_NO_HEADER_INDEX))
    return;
  crudo.resize(tam / sizeof(wchar_t));
  const std::string texto = de_wide(crudo);
  std::size_t inicio = texto.find("\r\n");  // skips the status line
  while (inicio != std::string::npos && inicio + 2 < texto.size()) {
    inicio += 2;
    std::size_t fin = texto.find("\r\n", inicio);
    std::string_view linea(texto.data() + inicio, (fin == std::string::npos ? texto.size() : fin) - inicio);
    if (auto dos = linea.find(':'); dos != std::string_view::npos && dos > 0)
      destino.agregar(std::string(linea.substr(0, dos)), std::string(linea.substr(dos + 1)));
    inicio = fin;
  }
}

class TransporteWinHttp final : public Transporte {
 public:
  TransporteWinHttp(const Limites& limites, const std::string& pem)
      : limites_(limites), confianza_(std::make_shared<const Confianza>(pem)) {
    sesion_ = proxies_.sesion_directa();
  }

  const Limites& limites() const override { return limites_; }

  tl::expected<Respuesta, FallaTransporte> intercambiar(const Pedido& pedido, Receptor& receptor) const override {
    if (!sesion_) return tl::unexpected(falla_de(ERROR_NOT_ENOUGH_MEMORY));
    const std::string donde = " (" + pedido.metodo + " " + pedido.url.substr(0, pedido.url.find('?')) + ")";
    if (auto motivo = motivo_direccion_rechazada(pedido.url); !motivo.empty())
      return tl::unexpected(FallaTransporte{false, motivo, false, true});
    for (const auto& [nombre, valor] : pedido.cabeceras)
      if (nombre.empty() || !valor_de_cabecera_limpio(nombre) || !valor_de_cabecera_limpio(valor))
        return tl::unexpected(FallaTransporte{false, "cabecera no válida" + donde, false, true});
    FallaTransporte cancelada{false, std::string(DETALLE_CANCELADA) + donde, true};
    if (pedido.cancelado()) return tl::unexpected(cancelada);

    const std::wstring url = a_wide(pedido.url);
    URL_COMPONENTS partes{};
    partes.dwStructSize = sizeof partes;
    partes.dwSchemeLength = partes.dwHostNameLength = partes.dwUrlPathLength = partes.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &partes))
      return tl::unexpected(falla_de(GetLastError()));
    const bool seguro = partes.nScheme == INTERNET_SCHEME_HTTPS;
    const std::wstring anfitrion(partes.lpszHostName, partes.dwHostNameLength);
    std::wstring camino(partes.lpszUrlPath ? partes.lpszUrlPath : L"", partes.dwUrlPathLength);
    if (partes.lpszExtraInfo) camino.append(partes.lpszExtraInfo, partes.dwExtraInfoLength);
    if (camino.empty()) camino = L"/";

    auto e = std::make_shared<EnCurso>(confianza_, anfitrion, seguro);
    if (!e->hecho || !e->cancelar) return tl::unexpected(falla_de(ERROR_NOT_ENOUGH_MEMORY));
    // The system's proxy, where WinHTTP does not choose it by itself; a
    // failure to reach the service then names the proxy it went through.
    const std::wstring proxy = proxies_.proxy_para(url, anfitrion, seguro);
    const std::string por_proxy = proxy.empty() ? std::string() : " (por el proxy " + de_wide(proxy) + ")";
    const HINTERNET sesion = proxies_.sesion_para(proxy);
    if (!sesion) return tl::unexpected(falla_de(GetLastError()));
    ManijaWinHttp conexion(WinHttpConnect(sesion, anfitrion.c_str(), partes.nPort, 0));
    if (!conexion) return tl::unexpected(falla_de(GetLastError()));
    const std::wstring metodo = a_wide(pedido.metodo);
    e->peticion = WinHttpOpenRequest(conexion.get(), metodo.c_str(), camino.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, seguro ? WINHTTP_FLAG_SECURE : 0);
    if (!e->peticion) return tl::unexpected(falla_de(GetLastError()));
    // The handle's own reference, dropped by its last report.
    auto* ref = new std::shared_ptr<EnCurso>(e);
    DWORD_PTR contexto = reinterpret_cast<DWORD_PTR>(ref);
    if (!WinHttpSetOption(e->peticion, WINHTTP_OPTION_CONTEXT_VALUE, &contexto, sizeof contexto)) {
      const DWORD codigo = GetLastError();
      delete ref;
      e->cerrar();
      return tl::unexpected(falla_de(codigo));
    }
    // From here on the request handle closes on every way out (before the
    // connection's), and a cancel wakes whatever wait is in progress.
    struct Cierre {
      EnCurso& e;
      ~Cierre() { e.cerrar(); }
    } cierre{*e};
    std::optional<Cancelacion::Aviso> aviso, aviso_general;
    const HANDLE despertar = e->cancelar;
    if (pedido.cancelacion) aviso.emplace(pedido.cancelacion->al_cancelar([despertar] { SetEvent(despertar); }));
    if (pedido.cancelacion_general)
      aviso_general.emplace(pedido.cancelacion_general->al_cancelar([despertar] { SetEvent(despertar); }));
    const HINTERNET peticion = e->peticion;

    if (!sin_redirecciones(peticion))
      return tl::unexpected(FallaTransporte{false, "no se pudieron desactivar las redirecciones" + donde, false, true});

    // Name resolution has no limit; connection, head and answer have theirs.
    WinHttpSetTimeouts(peticion, 0, ms_entero(limites_.conexion), ms_entero(limites_.cabecera_pedido),
                       ms_entero(limites_.cabecera_respuesta));
    poner_tiempo(peticion, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, ms(limites_.cabecera_respuesta));

    for (const auto& [nombre, valor] : pedido.cabeceras) e->cabeceras += a_wide(nombre + ": " + valor + "\r\n");

    // Nothing of the request was sent; the address is refused.
    FallaTransporte no_confiable{false, std::string(DETALLE_CERTIFICADO) + donde, false, true};
    // The result of the operation whose wait ended with `fin`.
    auto falla_de_fin = [&](Fin fin) {
      if (fin == Fin::Cancelada) return cancelada;
      if (e->rechazada) return no_confiable;
      auto f = falla_de(e->error);
      f.detalle += por_proxy;
      return f;
    };
    const std::string_view cuerpo = pedido.cuerpo.value_or(std::string_view());
    const DWORD total = static_cast<DWORD>(cuerpo.size());
    const BOOL enviado = WinHttpSendRequest(
        peticion, e->cabeceras.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : e->cabeceras.c_str(),
        static_cast<DWORD>(e->cabeceras.size()), WINHTTP_NO_REQUEST_DATA, 0, pedido.cuerpo ? total : 0, contexto);
    if (!enviado) {
      const DWORD codigo = GetLastError();
      if (e->rechazada) return tl::unexpected(no_confiable);
      auto f = falla_de(codigo);
      f.detalle += por_proxy;
      return tl::unexpected(f);
    }
    if (Fin fin = esperar(*e); fin != Fin::Hecha) return tl::unexpected(falla_de_fin(fin));

    if (auto r = escribir_cuerpo(*e, cuerpo, pedido); !r) return tl::unexpected(r.error());
    if (pedido.cancelado()) return tl::unexpected(cancelada);

    if (!WinHttpReceiveResponse(peticion, nullptr)) return tl::unexpected(falla_de(GetLastError()));
    if (Fin fin = esperar(*e); fin != Fin::Hecha) return tl::unexpected(falla_de_fin(fin));
    if (pedido.cancelado()) return tl::unexpected(cancelada);

    Respuesta respuesta;
    DWORD estado = 0, tam = sizeof estado;
    if (!WinHttpQueryHeaders(peticion, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &estado, &tam, WINHTTP_NO_HEADER_INDEX))
      return tl::unexpected(falla_de(GetLastError()));
    respuesta.estado = static_cast<std::uint16_t>(estado);
    leer_cabeceras(peticion, respuesta.cabeceras);
    if (!receptor.cabecera(respuesta.estado, respuesta.cabeceras)) return respuesta;

    // Between two pieces of the body: the stall limit, and the low-speed
    // limit over each window; nothing on the whole. Each read takes only
    // what has arrived, so a trickle is seen piece by piece.
    constexpr DWORD LECTURA = 64 * 1024;
    auto ventana_desde = Reloj::now();
    std::uint64_t en_ventana = 0;
    const bool con_ritmo = limites_.bytes_lentos > 0;
    for (;;) {
      if (pedido.cancelado()) {
        respuesta.falla_cuerpo = cancelada;
        break;
      }
      // While the window still lacks bytes, the wait ends with it.
      Milisegundos espera = limites_.estancamiento;
      bool corta_por_ritmo = false;
      if (con_ritmo) {
        const auto ahora = Reloj::now();
        if (ahora - ventana_desde >= limites_.ventana_lenta) {
          if (en_ventana < limites_.bytes_lentos) {
            respuesta.falla_cuerpo = lenta();
            break;
          }
          ventana_desde = ahora;
          en_ventana = 0;
        }
        const auto resto = std::chrono::duration_cast<Milisegundos>(limites_.ventana_lenta - (ahora - ventana_desde));
        if (en_ventana < limites_.bytes_lentos && resto < espera) {
          espera = resto;
          corta_por_ritmo = true;
        }
      }
      poner_tiempo(peticion, WINHTTP_OPTION_RECEIVE_TIMEOUT, ms(espera));
      Fin fin = WinHttpQueryDataAvailable(peticion, nullptr) ? esperar(*e) : (e->error = GetLastError(), Fin::Fallida);
      if (fin != Fin::Hecha) {
        respuesta.falla_cuerpo =
            fin == Fin::Fallida && corta_por_ritmo && es_tiempo_agotado(e->error) ? lenta() : falla_de_fin(fin);
        break;
      }
      const DWORD hay = e->cantidad;
      if (hay == 0) break;
      fin = WinHttpReadData(peticion, e->buf.data(), std::min(hay, LECTURA), nullptr)
                ? esperar(*e)
                : (e->error = GetLastError(), Fin::Fallida);
      if (fin != Fin::Hecha) {
        respuesta.falla_cuerpo = falla_de_fin(fin);
        break;
      }
      const DWORD leidos = e->cantidad;
      if (leidos == 0) break;
      en_ventana += leidos;
      if (!receptor.trozo(std::string_view(e->buf.data(), leidos))) break;
    }
    return respuesta;
  }

 private:
  FallaTransporte lenta() const {
    return FallaTransporte{true, "llegaron menos de " + std::to_string(limites_.bytes_lentos) + " bytes en " +
                                     std::to_string(limites_.ventana_lenta.count()) + " ms"};
  }

  // Sends the body in pieces within one deadline for the whole of it. Each
  // piece is copied to the request's own buffer: a cancelled write may
  // still be read from after this returns.
  tl::expected<void, FallaTransporte> escribir_cuerpo(EnCurso& e, std::string_view cuerpo, const Pedido& pedido) const {
    const FallaTransporte cancelada{false, std::string(DETALLE_CANCELADA), true};
    const auto fin = Reloj::now() + pedido.limite_envio;
    std::size_t hecho = 0;
    while (hecho < cuerpo.size()) {
      if (pedido.cancelado()) return tl::unexpected(cancelada);
      const auto queda = std::chrono::duration_cast<Milisegundos>(fin - Reloj::now());
      if (queda.count() <= 0) return tl::unexpected(falla_de(ERROR_WINHTTP_TIMEOUT));
      poner_tiempo(e.peticion, WINHTTP_OPTION_SEND_TIMEOUT, ms(queda));
      const std::size_t trozo = std::min(cuerpo.size() - hecho, e.buf.size());
      std::copy_n(cuerpo.data() + hecho, trozo, e.buf.data());
      if (!WinHttpWriteData(e.peticion, e.buf.data(), static_cast<DWORD>(trozo), nullptr))
        return tl::unexpected(falla_de(GetLastError()));
      switch (esperar(e)) {
        case Fin::Hecha:
          break;
        case Fin::Cancelada:
          return tl::unexpected(cancelada);
        case Fin::Fallida:
          return tl::unexpected(falla_de(e.error));
      }
      if (e.cantidad == 0) return tl::unexpected(falla_de(ERROR_WINHTTP_CONNECTION_ERROR));
      hecho += e.cantidad;
    }
    return {};
  }

  Limites limites_;
  std::shared_ptr<const Confianza> confianza_;
  // Every session's reports go to al_avisar.
  mutable ProxiesWindows proxies_{[](HINTERNET s) {
    const DWORD avisos =
        WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SEND_REQUEST | WINHTTP_CALLBACK_FLAG_HANDLES;
    return WinHttpSetStatusCallback(s, al_avisar, avisos, 0) != WINHTTP_INVALID_STATUS_CALLBACK;
  }};
  HINTERNET sesion_ = nullptr;  // the direct one, proxies_'s
};

class ConectividadWindows final : public Conectividad {
 public:
  EstadoRed consultar() const override {
    // Runs on the failed request's thread, which may not have entered the
    // Windows Runtime yet.
    HRESULT entrada = RoInitialize(RO_INIT_MULTITHREADED);
    EstadoRed estado = preguntar();
    if (SUCCEEDED(entrada)) RoUninitialize();
    return estado;
  }

 private:
  static EstadoRed preguntar() {
    rt::Com<rt::INetworkInformationStatics> red;
    if (FAILED(rt::fabrica(rt::CLASE_NETWORK_INFORMATION, rt::IID_INetworkInformationStatics, red.poner_void())))
      return EstadoRed::SinPerfil;
    rt::Com<rt::IConnectionProfile> perfil;
    if (FAILED(red->GetInternetConnectionProfile(perfil.poner())) || !perfil) return EstadoRed::SinPerfil;
    INT32 nivel = -1;
    if (FAILED(perfil->GetNetworkConnectivityLevel(&nivel))) return EstadoRed::NivelDesconocido;
    switch (nivel) {
      case 0:
        return EstadoRed::Ninguno;
      case 1:
        return EstadoRed::SoloLocal;
      case 2:
        return EstadoRed::Restringido;
      case 3:
        return EstadoRed::Internet;
      default:
        return EstadoRed::NivelDesconocido;
    }
  }
};

}  // namespace

std::shared_ptr<Transporte> transporte_de_plataforma(const Limites& limites, const std::string& pem_extra) {
  std::string pem(raices_de_confianza());
  pem += '\n';
  pem += pem_extra;
  return std::make_shared<TransporteWinHttp>(limites, std::move(pem));
}

std::shared_ptr<Conectividad> conectividad_de_plataforma() { return std::make_shared<ConectividadWindows>(); }

}  // namespace tovix
