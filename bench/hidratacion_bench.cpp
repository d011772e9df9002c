// Hydration of a large file from the development service into a file sink
// (what Windows receives, chunk by chunk), beside a plain libcurl download
// of the same address to /dev/null, with the process's peak memory.
//
//   hidratacion_bench [MiB=2048]
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apoyo/temporal.h"
#include "cliente/cliente.h"
#include "servicio/servicio.h"
#include "windows/hidratacion.h"

namespace {

using namespace tovix;
using Reloj = std::chrono::steady_clock;

double segundos_desde(Reloj::time_point t) { return std::chrono::duration<double>(Reloj::now() - t).count(); }

long pico_kib() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
}

// Writes each transfer at its offset, as Windows fills the placeholder.
class SumideroArchivo final : public SumideroTransferencia {
 public:
  explicit SumideroArchivo(const std::filesystem::path& p) : fd_(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}
  ~SumideroArchivo() override { ::close(fd_); }
  Hecho transferir(std::uint64_t desde, std::string_view datos) override {
    if (::pwrite(fd_, datos.data(), datos.size(), static_cast<off_t>(desde)) != static_cast<ssize_t>(datos.size()))
      return fallar(Falla::disco("pwrite"));
    transferencias++;
    return {};
  }
  Hecho completar_con_falla(std::uint64_t, std::uint64_t) override {
    fallida = true;
    return {};
  }
  void informar_progreso(std::uint64_t, std::uint64_t) override {}
  int transferencias = 0;
  bool fallida = false;

 private:
  int fd_;
};

std::size_t descartar(char*, std::size_t t, std::size_t n, void*) { return t * n; }

double bajar_crudo(const std::string& url) {
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, descartar);
  const auto t = Reloj::now();
  if (curl_easy_perform(h) != CURLE_OK) std::abort();
  const double s = segundos_desde(t);
  curl_easy_cleanup(h);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const std::uint64_t tamano = mib << 20;
  dev::Servicio servicio;
  const std::string id = servicio.poner_archivo("grande.bin", dev::Contenido::de_patron(tamano, 7));
  Cliente cliente = Cliente::nuevo(servicio.base(), servicio.token());
  prueba::CarpetaTemporal tmp;

  const long pico_antes = pico_kib();
  SumideroArchivo sumidero(tmp / "grande.bin");
  OpcionesHidratacion opciones;
  opciones.carpeta_datos = tmp / "datos";
  auto t = Reloj::now();
  auto r = hidratar_con(&cliente, false, id, PedidoHidratacion::entero(tamano), sumidero, opciones);
  const double s_hidratar = segundos_desde(t);
  const long pico_despues = pico_kib();
  if (!r || sumidero.fallida) {
    std::fprintf(stderr, "hydration failed: %s\n", r ? "incomplete" : r.error().texto().c_str());
    return 1;
  }
  if (std::filesystem::file_size(tmp / "grande.bin") != tamano) return 1;

  auto enlace = cliente.pedir_descarga(id);
  if (!enlace) return 1;
  const double s_crudo = bajar_crudo(enlace->url);

  const double mb = static_cast<double>(tamano) / 1e6;
  std::printf("hydration of %llu MiB into a file sink: %.2f s, %.0f MB/s, %d transfers\n",
              static_cast<unsigned long long>(mib), s_hidratar, mb / s_hidratar, sumidero.transferencias);
  std::printf("plain libcurl to /dev/null:           %.2f s, %.0f MB/s\n", s_crudo, mb / s_crudo);
  std::printf("ratio hydration / libcurl throughput:  %.2f\n", s_crudo / s_hidratar);
  std::printf("peak memory: %.1f MiB before, %.1f MiB after hydrating (file: %llu MiB)\n", pico_antes / 1024.0,
              pico_despues / 1024.0, static_cast<unsigned long long>(mib));
  return 0;
}
