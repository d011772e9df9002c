// tovix-ayudante.exe: checks of the Windows-only pieces that need a real
// Windows user profile, run under Wine by scripts/probar.d/50-wine-programa.
//   tovix-ayudante boveda              the DPAPI token vault (one line per check)
//   tovix-ayudante guardar-token T     stores T as the session token
//   tovix-ayudante confiar CA.pem      adds a test CA to this Windows user's
//                                      root store (the prefix's, under Wine)
//   tovix-ayudante https URL [CA.pem|-] [MS]
//                                      one GET through the program's transport,
//                                      the CA added to the carried roots and
//                                      every time limit set to MS; prints
//                                      "estado N", then "cuerpo: falla" when
//                                      the body broke off, or "falla: ...";
//                                      "(tiempo)" marks a limit that ran out; the
//                                      low-speed window is MS as well (1 KiB in it)
//   tovix-ayudante cabecera-rota URL   a GET whose header value holds a line break;
//                                      prints as https does
//   tovix-ayudante cancelar URL        a GET cancelled from another thread once the
//                                      first piece of its body arrived; prints
//                                      "estado N" and "cuerpo: cancelado" when it
//                                      ended that way
// Exit code 0 when all went as asked. Not shipped.
#include <windows.h>
// The headers below rely on windows.h coming first.
#include <wincrypt.h>

#include <condition_variable>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cliente/transporte.h"
#include "comun/archivos.h"
#include "comun/compartido.h"
#include "comun/sistema_win.h"
#include "portatil/datos.h"
#include "windows/boveda.h"

namespace tovix {
namespace {

int fallas = 0;

void comprobar(bool ok, const char* que) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", que);
  if (!ok) ++fallas;
}

int probar_boveda() {
  // A data folder of its own, so the program's real one stays untouched.
  wchar_t temporal[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temporal);
  const auto local = std::filesystem::path(temporal) / ("tovix-boveda-" + std::to_string(GetCurrentProcessId()));
  SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str());
  const auto datos = carpeta_de_datos();
  std::filesystem::create_directories(datos);
  const auto archivo = datos / "token.bin";

  comprobar(!leer_token(), "no file: no token");

  const std::string token = "tök\xC3\xA9n-\xE2\x9C\x93-\xF0\x9F\x94\x91";
  comprobar(guardar_token(token).has_value(), "a non-ASCII token is saved");
  comprobar(leer_token() == token, "and read back unchanged");
  auto blob = leer_archivo(archivo);
  comprobar(blob && !blob->empty() && blob->find(token) == std::string::npos, "the file does not hold it in the clear");

  comprobar(escribir_archivo(archivo, "").has_value() && !leer_token(), "an empty file counts as no token");
  comprobar(escribir_archivo(archivo, "no es un blob de protección").has_value() && !leer_token(),
            "bytes that are not a protection blob count as no token");
  auto no_utf8 = proteger("\xFF\xFE\xFD", Direccion::Proteger);
  comprobar(no_utf8 && escribir_archivo(archivo, *no_utf8).has_value() && !leer_token(),
            "a protected text that is not UTF-8 counts as no token");
  if (blob) {
    std::string roto = *blob;
    roto[roto.size() / 2] = static_cast<char>(roto[roto.size() / 2] ^ 0x5A);
    comprobar(escribir_archivo(archivo, roto).has_value() && !leer_token(), "a damaged blob counts as no token");
  }

  comprobar(guardar_token("otro").has_value(), "saving again");
  olvidar_sesion();
  comprobar(!std::filesystem::exists(archivo) && !*CLIENTE.leer(), "forgetting deletes the file and empties CLIENTE");
  olvidar_sesion();
  comprobar(!std::filesystem::exists(archivo), "forgetting without a file is no problem");

  std::error_code ec;
  std::filesystem::remove_all(local, ec);
  return fallas ? 1 : 0;
}

int guardar(const std::string& token) {
  std::filesystem::create_directories(carpeta_de_datos());
  auto r = guardar_token(token);
  if (!r) std::printf("falla: %s\n", r.error().texto().c_str());
  return r ? 0 : 1;
}

std::string leer_pem(const std::wstring& ruta) {
  auto texto = leer_archivo(std::filesystem::path(ruta));
  return texto ? *texto : std::string();
}

int confiar(const std::wstring& ruta) {
  const std::string pem = leer_pem(ruta);
  DWORD tam = 0;
  if (pem.empty() || !CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                           nullptr, &tam, nullptr, nullptr))
    return 1;
  std::string der(tam, '\0');
  CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                       reinterpret_cast<BYTE*>(der.data()), &tam, nullptr, nullptr);
  HCERTSTORE raiz = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!raiz) return 1;
  BOOL ok = CertAddEncodedCertificateToStore(raiz, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), tam,
                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(raiz, 0);
  return ok ? 0 : 1;
}

int pedir(const std::wstring& url, const std::wstring& ca, long limite_ms, bool cabecera_rota = false) {
  Limites limites;
  if (limite_ms > 0) {
    limites.conexion = limites.cabecera_pedido = limites.cabecera_respuesta = limites.estancamiento =
        limites.ventana_lenta = Milisegundos(limite_ms);
    limites.bytes_lentos = 1024;
  }
  auto transporte = transporte_de_plataforma(limites, ca.empty() || ca == L"-" ? std::string() : leer_pem(ca));
  Pedido p;
  p.metodo = "GET";
  p.url = de_wide(url);
  if (cabecera_rota) p.cabeceras.emplace_back("X-Prueba", "a\r\nX-Inyectada: 1");
  auto r = intercambiar_entero(*transporte, p, 1 << 20);
  if (!r) {
    std::printf("falla%s: %s\n", r.error().tiempo_agotado ? " (tiempo)" : "", r.error().detalle.c_str());
    return 0;
  }
  std::printf("estado %u\n", static_cast<unsigned>(r->respuesta.estado));
  if (const auto& f = r->respuesta.falla_cuerpo) std::printf("cuerpo: falla%s\n", f->tiempo_agotado ? " (tiempo)" : "");
  return 0;
}

// Tells another thread when the first piece of the body is in.
class PrimerTrozo final : public Receptor {
 public:
  bool cabecera(std::uint16_t, const Cabeceras&) override { return true; }
  bool trozo(std::string_view) override {
    std::lock_guard l(m);
    llego = true;
    cv.notify_all();
    return true;
  }
  std::mutex m;
  std::condition_variable cv;
  bool llego = false;
};

int cancelar(const std::wstring& url) {
  auto transporte = transporte_de_plataforma();
  Cancelacion cancelacion;
  PrimerTrozo receptor;
  std::thread otro([&] {
    std::unique_lock l(receptor.m);
    receptor.cv.wait(l, [&] { return receptor.llego; });
    cancelacion.cancelar();
  });
  Pedido p;
  p.metodo = "GET";
  p.url = de_wide(url);
  p.cancelacion = &cancelacion;
  auto r = transporte->intercambiar(p, receptor);
  if (!receptor.llego) {
    // Nothing arrived: let the other thread go.
    std::lock_guard l(receptor.m);
    receptor.llego = true;
    receptor.cv.notify_all();
  }
  otro.join();
  if (!r) {
    std::printf("falla%s: %s\n", r.error().cancelado ? " (cancelado)" : "", r.error().detalle.c_str());
    return 0;
  }
  std::printf("estado %u\n", static_cast<unsigned>(r->estado));
  if (const auto& f = r->falla_cuerpo) std::printf("cuerpo: %s\n", f->cancelado ? "cancelado" : "falla");
  return 0;
}

}  // namespace
}  // namespace tovix

int wmain(int argc, wchar_t** argv) {
  const std::wstring orden = argc > 1 ? argv[1] : L"";
  if (argc == 2 && orden == L"boveda") return tovix::probar_boveda();
  if (argc == 3 && orden == L"guardar-token") return tovix::guardar(tovix::de_wide(argv[2]));
  if (argc == 3 && orden == L"confiar") return tovix::confiar(argv[2]);
  if (argc >= 3 && argc <= 5 && orden == L"https")
    return tovix::pedir(argv[2], argc >= 4 ? argv[3] : L"", argc == 5 ? std::wcstol(argv[4], nullptr, 10) : 0);
  if (argc == 3 && orden == L"cabecera-rota") return tovix::pedir(argv[2], L"", 0, true);
  if (argc == 3 && orden == L"cancelar") return tovix::cancelar(argv[2]);
  std::fprintf(stderr,
               "usage: tovix-ayudante boveda | guardar-token T | confiar CA.pem | https URL [CA.pem|-] [MS]\n"
               "       | cabecera-rota URL | cancelar URL\n");
  return 2;
}
