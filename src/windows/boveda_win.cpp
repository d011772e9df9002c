#include <windows.h>
// The headers below rely on windows.h coming first.
#include <wincrypt.h>

#include <memory>

#include "cliente/cliente.h"
#include "comun/archivos.h"
#include "comun/carpeta_datos.h"
#include "comun/compartido.h"
#include "comun/sistema_win.h"
#include "comun/unicode.h"
#include "portatil/datos.h"
#include "windows/boveda.h"

namespace tovix {

namespace {
std::filesystem::path archivo_token() { return carpeta_de_datos() / guardados::TOKEN.nombre; }
}  // namespace

Resultado<std::string> proteger(std::string_view bytes, Direccion direccion) {
  DATA_BLOB entrada{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
  DATA_BLOB salida{};
  BOOL ok = direccion == Direccion::Proteger
                ? CryptProtectData(&entrada, nullptr, nullptr, nullptr, nullptr, 0, &salida)
                : CryptUnprotectData(&entrada, nullptr, nullptr, nullptr, nullptr, 0, &salida);
  if (!ok) return fallar(falla_ultimo_error());
  std::string resultado(reinterpret_cast<const char*>(salida.pbData), salida.cbData);
  if (salida.pbData) {
    SecureZeroMemory(salida.pbData, salida.cbData);
    LocalFree(salida.pbData);
  }
  return resultado;
}

std::optional<std::string> leer_token() {
  auto blob = leer_archivo(archivo_token());
  if (!blob) return std::nullopt;
  auto token = proteger(*blob, Direccion::Desproteger);
  if (!token || !es_utf8_valido(*token)) return std::nullopt;
  return std::move(*token);
}

Hecho guardar_token(const std::string& token) {
  auto blob = proteger(token, Direccion::Proteger);
  if (!blob) return fallar(blob.error());
  return escribir_archivo(archivo_token(), *blob);
}

void olvidar_sesion() {
  (void)borrar_archivo(archivo_token());
  CLIENTE.reemplazar(std::shared_ptr<Cliente>());
}

}  // namespace tovix
