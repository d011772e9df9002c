#include "windows/llamadas_win.h"

#include <optional>
#include <string>

#include "cambios/cambios.h"
#include "cliente/cliente.h"
#include "comun/compartido.h"
#include "comun/sistema_win.h"
#include "escritorio/ventanas_win.h"
#include "portatil/explorador.h"
#include "portatil/hidratacion.h"
#include "portatil/proceso.h"

namespace tovix {

namespace {

// The context given at connection (conectar), handed back by Windows.
EntornoLlamadas& entorno_de(const cf::CALLBACK_INFO& info) {
  return *static_cast<EntornoLlamadas*>(info.CallbackContext);
}

void anotar(const EntornoLlamadas& e, std::string_view linea) {
  if (e.registrar) e.registrar(linea);
}

// Hands content to Windows: one TRANSFER_DATA per call.
class SumideroCf final : public SumideroTransferencia {
 public:
  explicit SumideroCf(const cf::CALLBACK_INFO& info) : info_(info) {}

  Hecho transferir(std::uint64_t desplazamiento, std::string_view datos) override {
    return ejecutar(cf::ESTADO_EXITO, datos.data(), desplazamiento, datos.size());
  }
  Hecho completar_con_falla(std::uint64_t desplazamiento, std::uint64_t largo, std::uint32_t estado) override {
    return ejecutar(static_cast<cf::NTSTATUS>(estado), nullptr, desplazamiento, largo);
  }
  void informar_progreso(std::uint64_t total, std::uint64_t hecho) override {
    auto informar = cf::funciones().ReportProviderProgress;
    if (!informar) return;
    LARGE_INTEGER t, h;
    t.QuadPart = static_cast<LONGLONG>(total);
    h.QuadPart = static_cast<LONGLONG>(hecho);
    (void)informar(info_.ConnectionKey, info_.TransferKey, t, h);
  }

 private:
  Hecho ejecutar(cf::NTSTATUS estado, const void* datos, std::uint64_t desde, std::uint64_t largo) {
    auto ejecutar = cf::exigir(cf::funciones().Execute, "CfExecute");
    if (!ejecutar) return fallar(ejecutar.error());
    cf::OPERATION_INFO op{};
    op.StructSize = sizeof op;
    op.Type = cf::OPERATION_TYPE_TRANSFER_DATA;
    op.ConnectionKey = info_.ConnectionKey;
    op.TransferKey = info_.TransferKey;
    cf::OPERATION_PARAMETERS p{};
    p.ParamSize = cf::TAMANO_PARAMETROS_TRANSFERENCIA;
    p.TransferData.CompletionStatus = estado;
    p.TransferData.Buffer = datos;
    p.TransferData.Offset.QuadPart = static_cast<LONGLONG>(desde);
    p.TransferData.Length.QuadPart = static_cast<LONGLONG>(largo);
    HRESULT hr = (*ejecutar)(&op, &p);
    if (FAILED(hr)) return fallar(cf::falla_de_hresult(hr));
    return {};
  }

  const cf::CALLBACK_INFO& info_;
};

// Answers a rename or delete notification; a refused answer is only logged.
void acusar(const cf::CALLBACK_INFO& info, cf::OPERATION_TYPE tipo, std::uint32_t estado) {
  auto ejecutar = cf::exigir(cf::funciones().Execute, "CfExecute");
  if (!ejecutar) {
    anotar(entorno_de(info), "el Explorador no aceptó la respuesta: " + ejecutar.error().detalle);
    return;
  }
  cf::OPERATION_INFO op{};
  op.StructSize = sizeof op;
  op.Type = tipo;
  op.ConnectionKey = info.ConnectionKey;
  op.TransferKey = info.TransferKey;
  op.RequestKey = info.RequestKey;
  cf::OPERATION_PARAMETERS p{};
  p.ParamSize = cf::TAMANO_PARAMETROS_ACUSE;
  // AckRename and AckDelete share their layout: flags, then the status.
  p.AckRename.CompletionStatus = static_cast<cf::NTSTATUS>(estado);
  HRESULT hr = (*ejecutar)(&op, &p);
  if (FAILED(hr)) anotar(entorno_de(info), "el Explorador no aceptó la respuesta: " + cf::falla_de_hresult(hr).detalle);
}

std::optional<std::uint32_t> pid_de(const cf::CALLBACK_INFO& info) {
  if (!info.ProcessInfo) return std::nullopt;
  return info.ProcessInfo->ProcessId;
}

std::string texto_de(PCWSTR w) { return w ? de_wide(w) : std::string(); }

// The placeholder's identity (the service id it was made with).
std::optional<std::string> identidad_de(const cf::CALLBACK_INFO& info) {
  if (!info.FileIdentity || info.FileIdentityLength == 0) return std::nullopt;
  return std::string(static_cast<const char*>(info.FileIdentity), info.FileIdentityLength);
}

// Runs a change through the portable handling, posting balloons to the tray.
std::uint32_t aplicar(const cf::CALLBACK_INFO& info, TipoCambio tipo, const std::optional<std::string>& destino) {
  const EntornoLlamadas& e = entorno_de(info);
  CarteroVentana cartero(static_cast<HWND>(e.compartido->ventana_bandeja.load()));
  const EntornoCambios cambios{*e.compartido, cartero, de_wide(e.carpeta_sincronizada.wstring()), e.carpeta_datos,
                               e.registrar};
  return aplicar_cambio_del_explorador(cambios, texto_de(info.NormalizedPath), tipo, destino, identidad_de(info));
}

std::uint64_t no_negativo(LONGLONG n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }

void CALLBACK al_pedir_datos(const cf::CALLBACK_INFO* info, const cf::CALLBACK_PARAMETERS* parametros) {
  SumideroCf sumidero(*info);
  PedidoHidratacion pedido;
  pedido.tamano = no_negativo(info->FileSize.QuadPart);
  pedido.desplazamiento = no_negativo(parametros->FetchData.RequiredFileOffset.QuadPart);
  pedido.largo = no_negativo(parametros->FetchData.RequiredLength.QuadPart);
  bool respondido = false;
  sin_escapes([&] {
    EntornoLlamadas& e = entorno_de(*info);
    HidratacionesEnCurso::Turno turno(e.en_curso, info->TransferKey);
    const std::string_view identidad(static_cast<const char*>(info->FileIdentity), info->FileIdentityLength);
    OpcionesHidratacion opciones;
    opciones.registrar = e.registrar;
    opciones.cancelada = turno.senal();
    auto r = hidratar(e.compartido->cliente, identidad, pedido, sumidero, opciones);
    respondido = true;
    // The reader waits for a file that needs the service: say which one.
    if (!r && es_de_red(r.error()) && r.error() != falla_cancelada() && info->NormalizedPath) {
      avisar_abrir_sin_red(static_cast<HWND>(e.compartido->ventana_bandeja.load()), de_wide(info->NormalizedPath),
                           r.error().tipo == TipoFalla::SinInternet);
    }
  });
  if (!respondido) {
    const Ventana v = ventana_de(pedido);
    (void)sumidero.completar_con_falla(v.inicio, v.fin - v.inicio, ESTADO_FALLIDO);
  }
}

// Windows no longer wants the data of a fetch (the reader went away): its
// download stops.
void CALLBACK al_cancelar_pedido(const cf::CALLBACK_INFO* info, const cf::CALLBACK_PARAMETERS*) {
  sin_escapes([&] { (void)entorno_de(*info).en_curso.cancelar(info->TransferKey); });
}

void CALLBACK al_borrar(const cf::CALLBACK_INFO* info, const cf::CALLBACK_PARAMETERS* parametros) {
  std::uint32_t estado = ESTADO_ACCESO_DENEGADO;
  sin_escapes([&] {
    if (pasar_borrado(parametros->Delete.Flags, pid_de(*info), GetCurrentProcessId())) {
      estado = ESTADO_EXITO;
      return;
    }
    estado = aplicar(*info, TipoCambio::Borrado, std::nullopt);
  });
  acusar(*info, cf::OPERATION_TYPE_ACK_DELETE, estado);
}

void CALLBACK al_renombrar(const cf::CALLBACK_INFO* info, const cf::CALLBACK_PARAMETERS* parametros) {
  std::uint32_t estado = ESTADO_ACCESO_DENEGADO;
  sin_escapes([&] {
    const DWORD flags = parametros->Rename.Flags;
    if (pasar_renombrado(flags, pid_de(*info), GetCurrentProcessId())) {
      estado = ESTADO_EXITO;
      return;
    }
    std::optional<std::string> destino;
    if (flags & RENOMBRADO_DESTINO_DENTRO) {
      destino = ruta_relativa(de_wide(entorno_de(*info).carpeta_sincronizada.wstring()),
                              texto_de(parametros->Rename.TargetPath));
    }
    estado = aplicar(*info, TipoCambio::Renombrado, destino);
  });
  acusar(*info, cf::OPERATION_TYPE_ACK_RENAME, estado);
}

const cf::CALLBACK_REGISTRATION TABLA[] = {
    {cf::CALLBACK_TYPE_FETCH_DATA, al_pedir_datos},
    {cf::CALLBACK_TYPE_CANCEL_FETCH_DATA, al_cancelar_pedido},
    {cf::CALLBACK_TYPE_NOTIFY_DELETE, al_borrar},
    {cf::CALLBACK_TYPE_NOTIFY_RENAME, al_renombrar},
    {cf::CALLBACK_TYPE_NONE, nullptr},
};

}  // namespace

const cf::CALLBACK_REGISTRATION* tabla_de_llamadas() { return TABLA; }

Resultado<std::int64_t> conectar(const std::filesystem::path& carpeta, EntornoLlamadas& entorno) {
  auto conectar_raiz = cf::exigir(cf::funciones().ConnectSyncRoot, "CfConnectSyncRoot");
  if (!conectar_raiz) return fallar(conectar_raiz.error());
  const std::wstring ruta = carpeta.wstring();
  cf::CONNECTION_KEY clave = 0;
  HRESULT hr =
      (*conectar_raiz)(ruta.c_str(), tabla_de_llamadas(), &entorno,
                       cf::CONNECT_FLAG_REQUIRE_FULL_FILE_PATH | cf::CONNECT_FLAG_REQUIRE_PROCESS_INFO, &clave);
  if (FAILED(hr)) return fallar(cf::falla_de_hresult(hr));
  return static_cast<std::int64_t>(clave);
}

void desconectar(std::int64_t clave, EntornoLlamadas& entorno) {
  entorno.en_curso.cancelar_todas();
  if (auto f = cf::funciones().DisconnectSyncRoot) f(static_cast<cf::CONNECTION_KEY>(clave));
}

}  // namespace tovix
