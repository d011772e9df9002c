#include "apoyo/bucle_falso.h"

#include "cliente/conectividad.h"
#include "cliente/transporte.h"

namespace tovix::prueba {

BucleFalso::BucleFalso(Compartido& compartido, const std::filesystem::path& datos, std::int64_t segundos_iniciales)
    : segundos(segundos_iniciales) {
  entorno.compartido = &compartido;
  entorno.carpeta_datos = datos;
  entorno.registrar = registro_en(datos);
  entorno.segundos_monotonos = [this] { return segundos; };
  entorno.esperar_un_segundo = [this] {
    ++segundos;
    ++esperas;
    if (al_esperar) al_esperar(esperas);
  };
  entorno.reloj.dormir = [](std::chrono::milliseconds) {};
  entorno.reloj.segundos_unix = [] { return std::int64_t{1'800'000'000}; };
}

std::shared_ptr<Cliente> cliente_de_prueba(const std::string& base, std::optional<std::string> token, EstadoRed red) {
  return std::make_shared<Cliente>(base, std::move(token), transporte_de_plataforma(),
                                   std::make_shared<ConectividadFija>(red));
}

}  // namespace tovix::prueba
