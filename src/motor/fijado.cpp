#include "motor/fijado.h"

#include <utility>

namespace tovix {

Fijado fijado_de(std::uint32_t numero) {
  return numero <= static_cast<std::uint32_t>(Fijado::Heredar) ? static_cast<Fijado>(numero) : Fijado::SinEspecificar;
}

Fijado fijado_efectivo(Fijado propio, Fijado de_la_carpeta) {
  switch (propio) {
    case Fijado::Fijado:
    case Fijado::Liberado:
    case Fijado::Excluido:
      return propio;
    case Fijado::SinEspecificar:
    case Fijado::Heredar:
      break;
  }
  return de_la_carpeta;
}

AccionFijado accion_fijado(Fijado efectivo, const EstadoMarcador& m) {
  if (m.carpeta) return AccionFijado::Nada;
  if (efectivo == Fijado::Fijado && !m.con_contenido) return AccionFijado::Hidratar;
  if (efectivo == Fijado::Liberado && m.con_contenido && m.en_sync) return AccionFijado::Deshidratar;
  return AccionFijado::Nada;
}

namespace {

void recorrer(MundoFijados& mundo, const std::string& carpeta, Fijado de_la_carpeta, ResumenFijados& r) {
  auto hijos = mundo.hijos(carpeta);
  if (!hijos) {
    r.fallas.emplace_back(carpeta, hijos.error().texto());
    return;
  }
  for (const auto& h : *hijos) {
    const std::string ruta = carpeta.empty() ? h.nombre : carpeta + "/" + h.nombre;
    const auto m = mundo.marcador(ruta);
    const Fijado efectivo = fijado_efectivo(m ? m->propio : Fijado::SinEspecificar, de_la_carpeta);
    if (h.carpeta) {
      recorrer(mundo, ruta, efectivo, r);
      continue;
    }
    if (!m) continue;
    // One count on success, the reason on failure; the sweep goes on.
    auto anotar = [&](const auto& hecho, std::size_t& cuenta, AccionActividad accion, const char* motivo) {
      if (hecho) {
        ++cuenta;
        r.actividad.push_back({accion, ruta, motivo, ""});
      } else {
        r.fallas.emplace_back(ruta, hecho.error().texto());
      }
    };
    switch (accion_fijado(efectivo, *m)) {
      case AccionFijado::Nada:
        break;
      case AccionFijado::Hidratar:
        anotar(mundo.hidratar(ruta), r.hidratados, AccionActividad::Fijado, "mantener siempre en este equipo");
        break;
      case AccionFijado::Deshidratar:
        anotar(mundo.deshidratar(ruta), r.deshidratados, AccionActividad::Liberado, "liberar espacio");
        break;
    }
  }
}

}  // namespace

ResumenFijados aplicar_fijados(MundoFijados& mundo) {
  ResumenFijados r;
  const auto raiz = mundo.marcador("");
  recorrer(mundo, "", raiz ? fijado_efectivo(raiz->propio, Fijado::SinEspecificar) : Fijado::SinEspecificar, r);
  return r;
}

}  // namespace tovix
