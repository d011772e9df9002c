// Start at log-on through the "Tovix" value under the user's Run key.
#include <windows.h>

#include <string>

#include "comun/politicas.h"
#include "comun/registro.h"
#include "comun/sistema_win.h"
#include "escritorio/arranque.h"
#include "escritorio/ventanas_win.h"

namespace tovix {

namespace {

const wchar_t* w(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }

Falla falla_de_registro(LSTATUS codigo) {
  return Falla::disco(texto_de_error(hresult_de_win32(static_cast<std::uint32_t>(codigo))));
}

// The running executable's full path; grows the buffer for long paths.
Resultado<std::u16string> ruta_del_programa() {
  std::wstring ruta(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, ruta.data(), static_cast<DWORD>(ruta.size()));
    if (n == 0) return fallar(falla_ultimo_error());
    if (n < ruta.size()) {
      ruta.resize(n);
      return std::u16string(ruta.begin(), ruta.end());
    }
    if (ruta.size() >= 32768) return fallar(falla_de_error(ERROR_INSUFFICIENT_BUFFER));
    ruta.resize(ruta.size() * 2);
  }
}

}  // namespace

DecisionArranque decision_de_arranque() {
  const bool del_equipo = RegGetValueW(HKEY_LOCAL_MACHINE, w(CLAVE_ARRANQUE), w(NOMBRE_ARRANQUE), RRF_RT_REG_SZ,
                                       nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  return decidir_arranque(politicas_del_equipo().sin_arranque, del_equipo);
}

void aplicar_decision_de_arranque() {
  if (decision_de_arranque().del_usuario || !arranque_activo()) return;
  if (auto r = cambiar_arranque(false); !r)
    registrar("no se pudo quitar el arranque: " + r.error().detalle);
  else
    registrar("arranque del usuario quitado: lo decide el equipo");
}

bool arranque_activo() {
  return RegGetValueW(HKEY_CURRENT_USER, w(CLAVE_ARRANQUE), w(NOMBRE_ARRANQUE), RRF_RT_REG_SZ, nullptr, nullptr,
                      nullptr) == ERROR_SUCCESS;
}

Hecho cambiar_arranque(bool activo) {
  LSTATUS r;
  if (activo) {
    auto ruta = ruta_del_programa();
    if (!ruta) return fallar(ruta.error());
    std::u16string valor = valor_de_arranque(*ruta);
    r = RegSetKeyValueW(HKEY_CURRENT_USER, w(CLAVE_ARRANQUE), w(NOMBRE_ARRANQUE), REG_SZ, valor.c_str(),
                        bytes_de_valor(valor));
  } else {
    r = RegDeleteKeyValueW(HKEY_CURRENT_USER, w(CLAVE_ARRANQUE), w(NOMBRE_ARRANQUE));
  }
  if (r != ERROR_SUCCESS) return fallar(falla_de_registro(r));
  return {};
}

}  // namespace tovix
