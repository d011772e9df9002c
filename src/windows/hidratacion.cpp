#include "windows/hidratacion.h"

#include <algorithm>
#include <optional>

#include "comun/unicode_interno.h"
#include "windows/registro.h"

namespace tovix {
namespace {

std::uint64_t trozo_alineado(std::uint64_t pedido) {
  std::uint64_t n = std::max(pedido, ALINEACION_TRANSFERENCIA);
  return (n + ALINEACION_TRANSFERENCIA - 1) / ALINEACION_TRANSFERENCIA * ALINEACION_TRANSFERENCIA;
}

// Fails the part of the file that got no data, so the reader does not wait
// for Windows' timeout. Nothing is left when content already covered the
// file; a request that got nothing at all is always answered.
void completar_resto(std::uint64_t desde, std::uint64_t tamano, SumideroTransferencia& sumidero,
                     const OpcionesHidratacion& opciones) {
  if (desde != 0 && desde >= tamano) return;
  auto r = sumidero.completar_con_falla(desde, desde < tamano ? tamano - desde : 0);
  if (!r) registrar(opciones.carpeta_datos, "el Explorador no aceptó el contenido: " + r.error().detalle);
}

}  // namespace

Resultado<std::string> identidad_de_archivo(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t inicio = i;
    bool valido = true;
    siguiente_utf8(bytes, i, valido);
    if (!valido)
      return fallar(Falla::disco("la identidad del archivo no es UTF-8 válido (byte " + std::to_string(inicio) +
                                 " de " + std::to_string(bytes.size()) + ")"));
  }
  return std::string(bytes);
}

void terminar_hidratacion_fallida(const Falla& falla, std::uint64_t desplazamiento, std::uint64_t tamano,
                                  SumideroTransferencia& sumidero, const OpcionesHidratacion& opciones) {
  registrar(opciones.carpeta_datos, "no se pudo bajar el archivo: " + falla.texto());
  completar_resto(desplazamiento, tamano, sumidero, opciones);
}

Hecho hidratar_con(const ApiMotor* api, bool candado_roto, const std::string& archivo_id, std::uint64_t tamano,
                   SumideroTransferencia& sumidero, const OpcionesHidratacion& opciones) {
  auto fallida = [&](Falla f, std::uint64_t desde) -> Hecho {
    terminar_hidratacion_fallida(f, desde, tamano, sumidero, opciones);
    return fallar(std::move(f));
  };
  if (candado_roto)
    return fallida(Falla::disco("otro hilo falló mientras tenía el candado del cliente y lo dejó roto"), 0);
  if (!api) return fallida(Falla::sin_internet("sin sesión"), 0);

  auto enlace = api->pedir_descarga(archivo_id);
  if (!enlace) return fallida(enlace.error(), 0);

  const std::uint64_t trozo = trozo_alineado(opciones.tamano_trozo);
  std::string pendiente;  // bytes of the current chunk, never more than one chunk
  pendiente.reserve(trozo);
  std::uint64_t transferido = 0;  // bytes Windows accepted, a multiple of `trozo` until the last chunk
  std::uint64_t bajado = 0;
  std::optional<Falla> rechazo;  // Windows refused a transfer

  auto entregar = [&]() -> Hecho {
    auto r = sumidero.transferir(transferido, pendiente);
    if (!r) {
      rechazo = r.error();
      return r;
    }
    transferido += pendiente.size();
    pendiente.clear();
    return {};
  };
  const Sumidero al_llegar = [&](std::string_view llegado) -> Hecho {
    bajado += llegado.size();
    while (!llegado.empty()) {
      auto cabe = std::min<std::uint64_t>(trozo - pendiente.size(), llegado.size());
      pendiente.append(llegado.substr(0, cabe));
      llegado.remove_prefix(cabe);
      if (pendiente.size() == trozo)
        if (auto r = entregar(); !r) return r;
    }
    return {};
  };

  auto bajada = api->bajar_a(enlace->url, al_llegar);
  // The last chunk ends where the content ends; an empty file still gets
  // its one (empty) transfer so that the request is answered.
  if (bajada && !rechazo && (!pendiente.empty() || (bajado == 0 && tamano == 0))) bajada = entregar();

  if (rechazo) {
    registrar(opciones.carpeta_datos, "el Explorador no aceptó el contenido: " + rechazo->detalle);
    completar_resto(transferido, tamano, sumidero, opciones);
    return fallar(*rechazo);
  }
  if (!bajada) return fallida(bajada.error(), transferido);
  if (transferido < tamano)
    return fallida(Falla::ilegible("llegaron " + std::to_string(transferido) + " bytes de " + std::to_string(tamano)),
                   transferido);
  return {};
}

}  // namespace tovix
