// Hydration of a large file from the development service into a file sink
// (what Windows receives, chunk by chunk), beside plain libcurl writing the
// same bytes into a file in the same chunk size; with hydration's peak
// memory. Each round runs in a child process of its own.
//
//   hidratacion_bench [MiB=2048] [rondas=3]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "apoyo/temporal.h"
#include "banco.h"
#include "cliente/cliente.h"
#include "servicio/servicio.h"
#include "portatil/hidratacion.h"

namespace {

using namespace tovix;
using namespace banco;
namespace fs = std::filesystem;

// Writes each transfer at its offset, as Windows fills the placeholder.
class SumideroArchivo final : public SumideroTransferencia {
 public:
  explicit SumideroArchivo(const fs::path& p) : fd_(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}
  ~SumideroArchivo() override { ::close(fd_); }
  Hecho transferir(std::uint64_t desde, std::string_view datos) override {
    if (::pwrite(fd_, datos.data(), datos.size(), static_cast<off_t>(desde)) != static_cast<ssize_t>(datos.size()))
      return fallar(Falla::disco("pwrite"));
    transferencias++;
    return {};
  }
  Hecho completar_con_falla(std::uint64_t, std::uint64_t, std::uint32_t) override {
    fallida = true;
    return {};
  }
  void informar_progreso(std::uint64_t, std::uint64_t) override {}
  int transferencias = 0;
  bool fallida = false;

 private:
  int fd_;
};

// The baseline's sink: whole chunks of the same size, written at their offset.
struct Trozos {
  int fd = -1;
  std::vector<char> trozo;
  std::size_t lleno = 0;
  std::uint64_t escrito = 0;
  bool mal = false;

  void volcar() {
    if (::pwrite(fd, trozo.data(), lleno, static_cast<off_t>(escrito)) != static_cast<ssize_t>(lleno)) mal = true;
    escrito += lleno;
    lleno = 0;
  }
  static std::size_t recibir(char* d, std::size_t t, std::size_t n, void* yo) {
    auto* s = static_cast<Trozos*>(yo);
    for (std::size_t k = t * n; k > 0;) {
      const std::size_t c = std::min(k, s->trozo.size() - s->lleno);
      std::memcpy(s->trozo.data() + s->lleno, d, c);
      s->lleno += c, d += c, k -= c;
      if (s->lleno == s->trozo.size()) s->volcar();
    }
    return s->mal ? 0 : t * n;
  }
};

double bajar_crudo(const std::string& url, const fs::path& destino, std::uint64_t tamano) {
  Trozos s;
  s.fd = ::open(destino.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  s.trozo.resize(TROZO_HIDRATACION);
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Trozos::recibir);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &s);
  const auto t = Crono::now();
  if (curl_easy_perform(h) != CURLE_OK) std::abort();
  if (s.lleno > 0) s.volcar();
  const double seg = segundos_desde(t);
  curl_easy_cleanup(h);
  ::close(s.fd);
  if (s.mal || s.escrito != tamano) std::abort();
  return seg;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const int rondas = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::uint64_t tamano = mib << 20;
  std::string id;
  ServicioAparte servicio(
      {}, [&](dev::Servicio& s) { id = s.poner_archivo("grande.bin", dev::Contenido::de_patron(tamano, 7)); });
  // The id is the same in every process: ask the service for it.
  {
    Cliente cliente = Cliente::nuevo(servicio.base(), servicio.token());
    auto vista = o_abortar(cliente.ver_carpeta(dev::Servicio::RAIZ), "ver_carpeta");
    for (const auto& a : vista.archivos)
      if (a.nombre == "grande.bin") id = a.id;
  }
  prueba::CarpetaTemporal tmp;
  const fs::path destino = tmp / "grande.bin";

  double pico = 0;
  int transferencias = 0;
  // The least CPU (user, system) a round of each side took, all its
  // threads: on two cores shared with the service, what a side spends per
  // byte is what its rate can give way to.
  CpuProceso cpu_programa, cpu_crudo;
  const Par p = alternar(
      rondas,
      [&] {
        const auto r = en_hijo<5>([&]() -> std::array<double, 5> {
          Cliente cliente = Cliente::nuevo(servicio.base(), servicio.token());
          SumideroArchivo sumidero(destino);
          OpcionesHidratacion opciones;
          opciones.registrar = registro_en(tmp / "datos");
          const auto cpu = cpu_del_proceso();
          const auto t = Crono::now();
          auto h = hidratar_con(&cliente, false, id, PedidoHidratacion::entero(tamano), sumidero, opciones);
          const double s = segundos_desde(t);
          const auto gasto = cpu_del_proceso() - cpu;
          if (!h || sumidero.fallida || fs::file_size(destino) != tamano) {
            std::fprintf(stderr, "hydration failed: %s\n", h ? "incomplete" : h.error().texto().c_str());
            _exit(1);
          }
          return {s, pico_mib(), static_cast<double>(sumidero.transferencias), gasto[0], gasto[1]};
        });
        fs::remove(destino);
        pico = std::max(pico, r[1]);
        cpu_programa = std::min(cpu_programa, CpuProceso{r[3], r[4]});
        transferencias = static_cast<int>(r[2]);
        return r[0];
      },
      [&] {
        const auto r = en_hijo<3>([&]() -> std::array<double, 3> {
          curl_global_init(CURL_GLOBAL_DEFAULT);
          Cliente cliente = Cliente::nuevo(servicio.base(), servicio.token());
          const Enlace enlace = o_abortar(cliente.pedir_descarga(id), "pedir_descarga");
          const auto cpu = cpu_del_proceso();
          const double s = bajar_crudo(enlace.url, destino, tamano);
          const auto gasto = cpu_del_proceso() - cpu;
          return {s, gasto[0], gasto[1]};
        });
        fs::remove(destino);
        cpu_crudo = std::min(cpu_crudo, CpuProceso{r[1], r[2]});
        return r[0];
      });

  const double mb = static_cast<double>(tamano) / 1e6;
  std::printf("hidratación de %llu MiB a un archivo, mejor de %d rondas alternadas (trozos de %llu KiB):\n",
              static_cast<unsigned long long>(mib), rondas, static_cast<unsigned long long>(TROZO_HIDRATACION >> 10));
  std::printf("  hidratación    %8.0f MB/s (%d transferencias), CPU %5.2f s (%4.2f usuario), %.2f ns/byte\n",
              mb / p.programa, transferencias, cpu_programa.total(), cpu_programa.usuario,
              cpu_programa.total() * 1e3 / mb);
  std::printf(
      "  libcurl crudo  %8.0f MB/s (mismos trozos, al mismo archivo), CPU %5.2f s (%4.2f usuario), %.2f ns/byte\n",
      mb / p.crudo, cpu_crudo.total(), cpu_crudo.usuario, cpu_crudo.total() * 1e3 / mb);
  std::printf("  pico de memoria del proceso que hidrata: %.1f MiB\n", pico);
  figura_tasa("hidratacion", p);
  memoria("hidratacion", pico);
  return 0;
}
