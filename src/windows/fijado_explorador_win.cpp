// The pin-state sweep over the sync folder's placeholders: the decisions
// of motor/fijado.cpp carried out through the Explorer side's primitives, which
// never follow a link.
#include <map>
#include <string>

#include "motor/fijado.h"
#include "windows/fijado_explorador.h"
#include "windows/primitivas_explorador_win.h"

namespace tovix {

namespace {

class MundoExplorador final : public MundoFijados {
 public:
  explicit MundoExplorador(const std::filesystem::path& carpeta) : p_(carpeta) {}

  Resultado<std::vector<Hijo>> hijos(const std::string& carpeta) override {
    auto entradas = p_.listar(carpeta);
    if (!entradas) return fallar(entradas.error());
    std::vector<Hijo> out;
    for (auto& e : *entradas) {
      if (e.clase != ClaseEntrada::Carpeta && e.clase != ClaseEntrada::Archivo) continue;  // links and the like
      const std::string ruta = carpeta.empty() ? e.nombre : carpeta + "/" + e.nombre;
      out.push_back({e.nombre, e.clase == ClaseEntrada::Carpeta});
      vistas_[ruta] = std::move(e);
    }
    return out;
  }
  std::optional<EstadoMarcador> marcador(const std::string& ruta) override {
    auto it = vistas_.find(ruta);
    if (it == vistas_.end() || !it->second.es_marcador) return std::nullopt;
    const EntradaLocal& e = it->second;
    return EstadoMarcador{e.clase == ClaseEntrada::Carpeta, fijado_de(e.fijado), e.con_contenido, e.en_sync};
  }
  Hecho hidratar(const std::string& ruta) override { return p_.hidratar(ruta); }
  Hecho deshidratar(const std::string& ruta) override { return p_.deshidratar(ruta); }

 private:
  PrimitivasExplorador p_;
  std::map<std::string, EntradaLocal> vistas_;
};

}  // namespace

void barrer_fijados(const std::filesystem::path& carpeta, const std::filesystem::path& datos,
                    std::int64_t segundos_unix, const Registro& registrar) {
  MundoExplorador mundo(carpeta);
  const ResumenFijados r = aplicar_fijados(mundo);
  const auto anotada = anotar_actividad(datos, r.actividad, segundos_unix);
  if (!registrar) return;
  if (!anotada) registrar("no se pudo anotar la actividad: " + anotada.error().texto());
  if (r.hidratados || r.deshidratados)
    registrar("para mantener en este equipo se trajeron " + std::to_string(r.hidratados) +
              " archivo(s); para liberar espacio se liberaron " + std::to_string(r.deshidratados));
  for (const auto& [ruta, motivo] : r.fallas) registrar("no se pudo traer o liberar " + ruta + ": " + motivo);
}

}  // namespace tovix
