#include "comun/pausa.h"

#include <charconv>

#include "comun/archivos.h"

namespace tovix {

namespace {
constexpr std::string_view SIN_FIN = "hasta reanudar";
constexpr std::int64_t DIA = 86400;

std::int64_t piso(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

std::int64_t fin_de_pausa(DuracionPausa duracion, std::int64_t ahora, std::int64_t desfase_local) {
  switch (duracion) {
    case DuracionPausa::UnaHora:
      return ahora + 3600;
    case DuracionPausa::HastaManana: {
      const std::int64_t local = ahora + desfase_local;
      return (piso(local, DIA) + 1) * DIA - desfase_local;
    }
    case DuracionPausa::HastaReanudar:
      break;
  }
  return PAUSA_SIN_FIN;
}

std::string texto_de_pausa(std::int64_t fin) {
  return fin == PAUSA_SIN_FIN ? std::string(SIN_FIN) : std::to_string(fin);
}

std::int64_t pausa_de_texto(std::string_view texto) {
  while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r' || texto.back() == ' '))
    texto.remove_suffix(1);
  if (texto == SIN_FIN) return PAUSA_SIN_FIN;
  std::int64_t fin = 0;
  auto [p, e] = std::from_chars(texto.data(), texto.data() + texto.size(), fin);
  if (e != std::errc{} || p != texto.data() + texto.size() || fin <= 0) return SIN_PAUSA;
  return fin;
}

std::int64_t leer_pausa(const std::filesystem::path& carpeta_datos) {
  auto texto = leer_archivo(carpeta_datos / ARCHIVO_PAUSA);
  return texto ? pausa_de_texto(*texto) : SIN_PAUSA;
}

Hecho guardar_pausa(const std::filesystem::path& carpeta_datos, std::int64_t fin) {
  const auto ruta = carpeta_datos / ARCHIVO_PAUSA;
  if (fin == SIN_PAUSA) {
    (void)borrar_archivo(ruta);
    return {};
  }
  if (auto r = crear_carpetas(carpeta_datos); !r) return r;
  return escribir_reemplazando(ruta, carpeta_datos / "pausa.tmp", texto_de_pausa(fin) + "\n");
}

}  // namespace tovix
