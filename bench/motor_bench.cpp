// The engine's figures, each beside a raw baseline doing the same work on
// the same data in the same run (rounds in turns, best of each kept):
// planning against std::sort of the same lower-case paths; loading the
// state file against simdjson parsing it, saving it against one plain write
// of the same bytes (with its flush); recording own uploads against
// appending as many lines to a file; a multipart upload over loopback to
// the development service against raw libcurl PUTs of the same parts with
// the same number in flight. Figures for the largest size given.
//
//   motor_bench [entradas=10000,100000,1000000] [MiB=1024] [rondas=3] [que=planear,estado,subidos,subida]
//
// Every measurement runs in a child process of its own so that its peak
// resident memory (getrusage) is its own; the service runs in another.
#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "banco.h"
#include "cliente/cliente.h"
#include "comun/unicode.h"
#include "comun/archivos.h"
#include "motor/estado.h"
#include "motor/lado_archivos.h"
#include "motor/subidas.h"
#include "motor/subidos.h"
#include "motor/vuelta.h"
#include "motor/pendiente.h"
#include "servicio/servicio.h"

namespace {

using namespace tovix;
namespace fs = std::filesystem;
using namespace banco;

// A synced tree of n entries: folders of 100 items, three levels.
std::vector<Nodo> arbol(std::size_t n) {
  std::vector<Nodo> v;
  v.reserve(n);
  std::size_t k = 0;
  for (std::size_t a = 0; k < n; ++a) {
    const std::string ca = "Área " + std::to_string(a);
    v.push_back({ca, "c" + std::to_string(k++), true, 0, ""});
    for (std::size_t b = 0; b < 100 && k < n; ++b) {
      const std::string cb = ca + "/Proyecto " + std::to_string(b);
      v.push_back({cb, "c" + std::to_string(k++), true, 0, ""});
      for (std::size_t c = 0; c < 99 && k < n; ++c) {
        v.push_back({cb + "/Informe " + std::to_string(c) + ".pdf", "f" + std::to_string(k++), false, 123456 + k,
                     "2026-03-04T05:06:07.123Z"});
      }
    }
  }
  return v;
}

EstadoLocal estado_de(const std::vector<Nodo>& v) {
  EstadoLocal e;
  for (const auto& n : v) e.emplace_hint(e.end(), n.ruta, n);
  return e;
}

// Planning against sorting the same paths, lower-cased beforehand (the
// planner matches names without regard to case, so sorting them is the
// least it could do). Returns {planear, std::sort} best seconds.
Par medir_planear(std::size_t n, int rondas) {
  const auto r = en_hijo<2>([n, rondas]() -> std::array<double, 2> {
    auto remotos = arbol(n);
    EstadoLocal previo = estado_de(remotos);
    // 1% new versions on the service, 1% gone, 1% new local files.
    std::vector<ArchivoNuevo> nuevos;
    for (std::size_t i = 0; i < remotos.size(); i += 100) {
      if (!remotos[i].es_carpeta) remotos[i].version = "nueva";
      if (i + 50 < remotos.size()) previo[remotos[i + 50].ruta].id += "x";
      nuevos.push_back({"Área 0/Proyecto 1/nuevo " + std::to_string(i) + ".txt", 10});
    }
    std::vector<std::string> rutas;
    rutas.reserve(remotos.size() + previo.size() + nuevos.size());
    for (const auto& r : remotos) rutas.push_back(minusculas(r.ruta));
    for (const auto& [k, v] : previo) rutas.push_back(minusculas(k));
    for (const auto& a : nuevos) rutas.push_back(minusculas(a.ruta));
    std::size_t pasos = 0;
    const Par p = alternar(
        rondas,
        [&] {
          const auto t = Crono::now();
          auto plan = planear(remotos, previo, nuevos, "raiz");
          const double s = segundos_desde(t);
          pasos = plan.size();
          return s;
        },
        [&] {
          auto copia = rutas;
          const auto t = Crono::now();
          std::sort(copia.begin(), copia.end());
          return segundos_desde(t);
        });
    std::printf(
        "planear %8zu entradas: %8.1f ms (%5.0f ns/entrada, %zu pasos); std::sort de %zu rutas %8.1f ms; "
        "%.2fx\n",
        n, p.programa * 1e3, p.programa * 1e9 / static_cast<double>(n), pasos, rutas.size(), p.crudo * 1e3,
        p.programa / p.crudo);
    return {p.programa, p.crudo};
  });
  return {r[0], r[1]};
}

// The proofs of own uploads (subidos.json): n uploads, each written before
// its confirmation and again after it, against appending the same number
// of lines of the same length to a file, each flushed to disk. The cost of
// one upload must not grow with the uploads before it.
Par medir_subidos(std::size_t n, int rondas, const fs::path& dir) {
  const auto r = en_hijo<2>([n, rondas, &dir]() -> std::array<double, 2> {
    auto ruta = [](std::size_t i) { return "Área 0/Proyecto 1/Informe " + std::to_string(i) + ".pdf"; };
    const Huella h{123456789, 1797204600123456789};
    const Par p = alternar(
        rondas,
        [&] {
          fs::remove_all(dir / "subidos");
          const auto t = Crono::now();
          Subidos s(dir / "subidos" / "subidos.json");
          for (std::size_t i = 0; i < n; ++i) {
            s.por_confirmar(ruta(i), h);
            s.poner(ruta(i), h);
          }
          return segundos_desde(t);
        },
        [&] {
          fs::remove_all(dir / "crudo");
          fs::create_directories(dir / "crudo");
          const auto t = Crono::now();
          for (std::size_t i = 0; i < 2 * n; ++i) {
            const std::string linea = R"({"modificado":1797204600123456789,"ruta":")" + minusculas(ruta(i / 2)) +
                                      R"(","tamano":123456789})" + "\n";
            if (!anexar_a_disco(dir / "crudo" / "lineas", linea)) std::abort();
          }
          return segundos_desde(t);
        });
    std::printf("subidos %6zu subidas: %8.1f ms (%6.1f us/subida); %zu líneas añadidas a disco %8.1f ms; %.2fx\n", n,
                p.programa * 1e3, p.programa * 1e6 / static_cast<double>(n), 2 * n, p.crudo * 1e3,
                p.programa / p.crudo);
    return {p.programa, p.crudo};
  });
  return {r[0], r[1]};
}

// Loading against simdjson parsing the same file (its own read included);
// saving against one write of the same bytes to a new file and its fsync.
std::pair<Par, Par> medir_estado(std::size_t n, int rondas, const fs::path& dir) {
  const fs::path archivo = dir / ("estado-" + std::to_string(n) + ".json");
  const fs::path copia = dir / "copia.json";
  const fs::path plano = dir / "plano.json";
  en_hijo<1>([&]() -> std::array<double, 1> {
    o_abortar(guardar_estado(archivo, estado_de(arbol(n))), "guardar_estado");
    return {0};
  });
  const double mib = static_cast<double>(fs::file_size(archivo)) / (1 << 20);
  const auto r = en_hijo<7>([&]() -> std::array<double, 7> {
    const std::string texto = o_abortar(leer_archivo(archivo), "leer_archivo");
    const EstadoLocal e = cargar_estado(archivo);
    if (e.size() != n || texto_estado(e) != texto) std::abort();
    simdjson::dom::parser parser;
    std::size_t entradas = 0;
    double fresco = 1e300;
    const Par cargar = alternar(
        rondas,
        [&] {
          const auto t = Crono::now();
          EstadoLocal otra = cargar_estado(archivo);
          const double s = segundos_desde(t);
          if (otra.size() != n) std::abort();
          return s;
        },
        [&] {
          // The baseline keeps its parser, whose buffers are then already
          // in memory; a parser of its own each time (fresh memory, as the
          // program's one-shot load has) is shown beside it.
          auto t = Crono::now();
          {
            simdjson::dom::parser otro;
            simdjson::dom::object doc;
            if (otro.load(archivo.string()).get(doc) != simdjson::SUCCESS) std::abort();
          }
          fresco = std::min(fresco, segundos_desde(t));
          t = Crono::now();
          simdjson::dom::object doc;
          if (parser.load(archivo.string()).get(doc) != simdjson::SUCCESS) std::abort();
          entradas = doc.size();
          return segundos_desde(t);
        });
    if (entradas != n) std::abort();
    // What bounds a load: building the same map (its nodes and strings,
    // allocated and linked) from one already in memory, nothing read.
    double copiar = 1e300;
    for (int i = 0; i < rondas; ++i) {
      const auto t = Crono::now();
      const EstadoLocal copia_en_memoria = e;
      copiar = std::min(copiar, segundos_desde(t));
      if (copia_en_memoria.size() != n) std::abort();
    }
    const Par guardar = alternar(
        rondas,
        [&] {
          const auto t = Crono::now();
          o_abortar(guardar_estado(copia, e), "guardar_estado");
          return segundos_desde(t);
        },
        [&] {
          const auto t = Crono::now();
          const int fd = ::open(plano.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          if (fd < 0 || ::write(fd, texto.data(), texto.size()) != static_cast<ssize_t>(texto.size()) ||
              ::fsync(fd) != 0)
            std::abort();
          ::close(fd);
          return segundos_desde(t);
        });
    if (o_abortar(leer_archivo(copia), "leer_archivo") != texto) std::abort();
    // What bounds a save beside its making of the text: the same bytes
    // written as a save writes them (pieces of 1 MiB to a sibling, its
    // flush, the rename over the old file and the folder's flush).
    double como_guardado = 1e300;
    for (int i = 0; i < rondas; ++i) {
      const auto t = Crono::now();
      o_abortar(escribir_reemplazando_por_partes(copia, dir / "copia.tmp",
                                                 [&texto](const SalidaPorPartes& salida) {
                                                   for (std::size_t d = 0; d < texto.size(); d += 1 << 20)
                                                     if (!salida(std::string_view(texto).substr(d, 1 << 20))) return;
                                                 }),
                "escribir_reemplazando_por_partes");
      como_guardado = std::min(como_guardado, segundos_desde(t));
    }
    return {cargar.programa, cargar.crudo, guardar.programa, guardar.crudo, fresco, copiar, como_guardado};
  });
  const Par cargar{r[0], r[1]}, guardar{r[2], r[3]};
  std::printf(
      "estado %8zu entradas (%6.1f MiB): cargar %7.1f ms (simdjson %7.1f ms, %.2fx; con un parser nuevo "
      "%7.1f ms; copiar el mismo mapa ya en memoria %7.1f ms, %.2fx de simdjson); guardar %7.1f ms (escritura "
      "simple con fsync %7.1f ms, %.2fx; los mismos bytes escritos como los escribe el guardado, en trozos de "
      "1 MiB a un archivo al lado, con fsync, renombrado y fsync de la carpeta, %7.1f ms, %.2fx)\n",
      n, mib, cargar.programa * 1e3, cargar.crudo * 1e3, cargar.programa / cargar.crudo, r[4] * 1e3, r[5] * 1e3,
      r[5] / cargar.crudo, guardar.programa * 1e3, guardar.crudo * 1e3, guardar.programa / guardar.crudo, r[6] * 1e3,
      r[6] / guardar.crudo);
  fs::remove(archivo);
  fs::remove(copia);
  fs::remove(plano);
  return {cargar, guardar};
}

// ---- multipart upload -------------------------------------------------------

// The same parts with plain libcurl: `en_vuelo` threads, each reading its
// part from disk just before sending it, PUT through the API like the
// client does.
bool partes_crudas(const std::string& base, const std::string& token, const fs::path& archivo,
                   const PedidoSubida& pedido, std::uint64_t tamano, std::size_t en_vuelo,
                   std::vector<ParteHecha>& hechas) {
  const Partes p = *pedido.partes;
  std::atomic<std::uint32_t> siguiente{1};
  std::atomic<bool> mal{false};
  hechas.assign(p.total, {});
  std::vector<std::thread> hilos;
  for (std::size_t h = 0; h < en_vuelo; ++h) {
    hilos.emplace_back([&] {
      CURL* c = curl_easy_init();
      curl_slist* cab = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
      cab = curl_slist_append(cab, "Content-Type: application/octet-stream");
      cab = curl_slist_append(cab, "Expect:");
      std::ifstream f(archivo, std::ios::binary);
      for (std::uint32_t n; (n = siguiente.fetch_add(1)) <= p.total;) {
        const std::uint64_t desde = (n - 1) * p.tamanoParte;
        const std::uint64_t largo = n < p.total ? p.tamanoParte : tamano - desde;
        std::string datos(largo, '\0');
        f.seekg(static_cast<std::streamoff>(desde));
        f.read(datos.data(), static_cast<std::streamsize>(largo));
        Lectura l{datos};
        std::string respuesta;
        const std::string url = base + "/v1/subidas/" + pedido.versionId + "/partes/" + std::to_string(n);
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, cab);
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(largo));
        curl_easy_setopt(c, CURLOPT_READFUNCTION, leer);
        curl_easy_setopt(c, CURLOPT_READDATA, &l);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, juntar);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &respuesta);
        long estado = 0;
        if (curl_easy_perform(c) != CURLE_OK || curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &estado) != CURLE_OK ||
            estado >= 300) {
          mal = true;
          break;
        }
        hechas[n - 1] = {n, nlohmann::json::parse(respuesta)["etag"].get<std::string>()};
      }
      curl_slist_free_all(cab);
      curl_easy_cleanup(c);
    });
  }
  for (auto& h : hilos) h.join();
  return !mal;
}

// Returns the best times and the engine's peak memory.
std::pair<Par, double> medir_subida(std::uint64_t mib, int rondas, const fs::path& dir) {
  const std::uint64_t tamano = mib << 20;
  const std::uint64_t tamano_parte = 8 << 20;
  const fs::path sync = dir / "Tovix";
  fs::create_directories(sync);
  const fs::path archivo = sync / "grande.bin";
  en_hijo<1>([&]() -> std::array<double, 1> {
    std::ofstream f(archivo, std::ios::binary);
    for (std::uint64_t hecho = 0; hecho < tamano;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(8 << 20, tamano - hecho));
      f << dev::patron(1, hecho, n);
      hecho += n;
    }
    return {0};
  });

  dev::Opciones o;
  o.umbral_partes = 32 << 20;
  o.tamano_parte = tamano_parte;
  o.partes_directas = false;
  o.limite_guardado = 1 << 20;  // keep fingerprints, not bytes
  const ServicioAparte servicio(o, [](dev::Servicio&) {});
  const std::string& base = servicio.base();
  const std::string& token = servicio.token();
  const std::size_t en_vuelo = trabajadores_de_partes(tamano_parte, (tamano + tamano_parte - 1) / tamano_parte);

  double pico = 0, pico_crudo = 0;
  // The least CPU (user, system) a round of each side took, all its threads.
  CpuProceso cpu_motor, cpu_crudo;
  const Par p = alternar(
      rondas,
      [&] {
        const auto r = en_hijo<4>([&]() -> std::array<double, 4> {
          Cliente cliente = Cliente::nuevo(base, token);
          LadoArchivos lado(sync, {}, dir / "subidas");
          Cupo cupo;
          const auto cpu = cpu_del_proceso();
          const auto t = Crono::now();
          o_abortar(subir_archivo({"grande.bin", dev::Servicio::RAIZ, tamano}, cliente, lado, cupo, reloj_real()),
                    "subir_archivo");
          const double s = segundos_desde(t);
          const auto gasto = cpu_del_proceso() - cpu;
          return {s, pico_mib(), gasto[0], gasto[1]};
        });
        pico = std::max(pico, r[1]);
        cpu_motor = std::min(cpu_motor, CpuProceso{r[2], r[3]});
        return r[0];
      },
      [&] {
        const auto r = en_hijo<4>([&]() -> std::array<double, 4> {
          curl_global_init(CURL_GLOBAL_DEFAULT);
          Cliente cliente = Cliente::nuevo(base, token);
          const auto cpu = cpu_del_proceso();
          const auto t = Crono::now();
          auto pedido = cliente.crear_subida(dev::Servicio::RAIZ, "crudo.bin", tamano, "application/octet-stream");
          std::vector<ParteHecha> hechas;
          if (!pedido || !pedido->partes || !partes_crudas(base, token, archivo, *pedido, tamano, en_vuelo, hechas) ||
              !cliente.confirmar_subida(pedido->versionId, hechas)) {
            std::fprintf(stderr, "raw multipart upload failed\n");
            _exit(1);
          }
          const double s = segundos_desde(t);
          const auto gasto = cpu_del_proceso() - cpu;
          return {s, pico_mib(), gasto[0], gasto[1]};
        });
        pico_crudo = std::max(pico_crudo, r[1]);
        cpu_crudo = std::min(cpu_crudo, CpuProceso{r[2], r[3]});
        return r[0];
      });
  const double mb = static_cast<double>(tamano) / 1e6;
  std::printf("subida por partes de %llu MiB (partes de %llu MiB por la API, %zu a la vez), mejor de %d rondas:\n",
              static_cast<unsigned long long>(mib), static_cast<unsigned long long>(tamano_parte >> 20), en_vuelo,
              rondas);
  std::printf("  motor         %7.1f MB/s (%5.2f s), pico de memoria %6.1f MiB, CPU %5.2f s (%4.2f usuario)\n",
              mb / p.programa, p.programa, pico, cpu_motor.total(), cpu_motor.usuario);
  std::printf("  libcurl crudo %7.1f MB/s (%5.2f s), pico de memoria %6.1f MiB, CPU %5.2f s (%4.2f usuario)\n",
              mb / p.crudo, p.crudo, pico_crudo, cpu_crudo.total(), cpu_crudo.usuario);
  fs::remove(archivo);
  return {p, pico};
}

std::vector<std::size_t> lista(const char* s) {
  std::vector<std::size_t> out;
  std::stringstream in(s);
  for (std::string t; std::getline(in, t, ',');) out.push_back(std::stoull(t));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const auto tamanos = lista(argc > 1 ? argv[1] : "10000,100000,1000000");
  const std::uint64_t mib = argc > 2 ? std::stoull(argv[2]) : 1024;
  const int rondas = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::string que = argc > 4 ? argv[4] : "planear,estado,subidos,subida";
  char plantilla[] = "/tmp/motor-bench-XXXXXX";
  if (!mkdtemp(plantilla)) return 1;
  const fs::path dir = plantilla;
  std::printf("mejor de %d rondas alternadas\n", rondas);
  if (que.find("planear") != std::string::npos) {
    Par p;
    for (auto n : tamanos) p = medir_planear(n, rondas);
    figura_tiempo("planear", p);
  }
  if (que.find("estado") != std::string::npos) {
    std::pair<Par, Par> p;
    for (auto n : tamanos) p = medir_estado(n, rondas, dir);
    figura_tiempo("estado_cargar", p.first);
    figura_tiempo("estado_guardar", p.second);
  }
  if (que.find("subidos") != std::string::npos)
    for (std::size_t n : {500, 5000}) medir_subidos(n, rondas, dir);
  if (("," + que + ",").find(",subida,") != std::string::npos && mib > 0) {
    const auto [p, pico] = medir_subida(mib, rondas, dir);
    figura_tasa("partes", p);
    memoria("partes", pico);
  }
  fs::remove_all(dir);
  return 0;
}
