#include "motor/pendiente.h"

#include "motor/tabla_json.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "comun/archivos.h"
#include "comun/candado.h"
#include "comun/unicode.h"

namespace tovix {

namespace {

using ordered_json = nlohmann::ordered_json;

std::filesystem::path archivo_de(const Subida& s, const LadoLocal& lado) {
  return lado.carpeta_pendientes() / nombre_pendiente(s);
}

// Failures are ignored: only the ability to resume suffers.
void guardar_pendiente(const std::filesystem::path& archivo, const Pendiente& p) {
  (void)crear_carpeta_privada(archivo.parent_path());
  auto tmp = archivo;
  tmp.replace_extension(".tmp");
  (void)escribir_reemplazando(archivo, tmp, texto_pendiente(p));
}

std::optional<std::uint32_t> numero_de(std::string_view s) {
  std::uint32_t n = 0;
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || fin != s.data() + s.size()) return std::nullopt;
  return n;
}

// Saves a record's newer copies on a thread of its own, so a part worker
// goes on to its next part while the disk takes the last one's record (a
// save waits for two flushes to disk). One thread writes, so saves never
// interleave; a copy that arrives while another is being written replaces
// any copy still waiting, as it holds every part the older one does.
// `terminar` writes what is still waiting and returns once it is on disk.
class Guardador {
 public:
  explicit Guardador(std::filesystem::path archivo) : archivo_(std::move(archivo)), hilo_([this] { trabajar(); }) {}
  ~Guardador() { terminar(); }
  Guardador(const Guardador&) = delete;
  Guardador& operator=(const Guardador&) = delete;

  void poner(Pendiente copia) {
    {
      std::lock_guard g(m_);
      siguiente_ = std::move(copia);
    }
    cv_.notify_one();
  }

  void terminar() {
    {
      std::lock_guard g(m_);
      fin_ = true;
    }
    cv_.notify_one();
    if (hilo_.joinable()) hilo_.join();
  }

 private:
  void trabajar() {
    for (;;) {
      std::optional<Pendiente> copia;
      {
        std::unique_lock g(m_);
        cv_.wait(g, [&] { return siguiente_.has_value() || fin_; });
        if (!siguiente_) return;
        copia = std::exchange(siguiente_, std::nullopt);
      }
      try {
        guardar_pendiente(archivo_, *copia);
      } catch (const std::exception&) {
        // Like any failed save: only the ability to resume suffers.
      }
    }
  }

  std::filesystem::path archivo_;
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<Pendiente> siguiente_;
  bool fin_ = false;
  std::thread hilo_;
};

// The file is still what the record was made for.
bool sin_cambios(const Pendiente& p, const Subida& s, const LadoLocal& lado) {
  if (!p.archivo) return false;
  auto ahora = lado.huella(s.ruta);
  return ahora && *ahora == *p.archivo;
}

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string nombre_pendiente(const Subida& s) {
  const std::uint64_t h = fnv1a64(s.carpeta + "\n" + minusculas(s.ruta) + "\n" + std::to_string(s.tamano));
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) out[static_cast<std::size_t>(i)] = hex[(h >> (4 * (15 - i))) & 0xF];
  return out + ".json";
}

std::string texto_pendiente(const Pendiente& p) {
  ordered_json hechas = ordered_json::object();
  for (const auto& [n, etag] : p.hechas) hechas[std::to_string(n)] = etag;  // map order is numeric
  ordered_json doc = ordered_json::object();
  doc["version_id"] = p.version_id;
  doc["tamano_parte"] = p.tamano_parte;
  doc["total"] = p.total;
  doc["directo"] = p.directo;
  doc["hechas"] = std::move(hechas);
  doc["creado"] = p.creado;
  if (p.archivo) {
    doc["archivo_tamano"] = p.archivo->tamano;
    doc["archivo_modificado"] = p.archivo->modificado;
  }
  return doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<Pendiente> leer_pendiente(std::string_view texto) {
  auto doc = json_propio(texto);
  if (!doc.is_object()) return std::nullopt;
  auto campo = [&](const char* nombre) -> const nlohmann::json* {
    auto it = doc.find(nombre);
    return it == doc.end() ? nullptr : &*it;
  };
  const auto* version = campo("version_id");
  const auto* tamano = campo("tamano_parte");
  const auto* total = campo("total");
  const auto* directo = campo("directo");
  const auto* hechas = campo("hechas");
  const auto* creado = campo("creado");
  if (!version || !version->is_string() || !tamano || !tamano->is_number_unsigned() || !total ||
      !total->is_number_unsigned() || total->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max() ||
      (directo && !directo->is_boolean()) || !hechas || !hechas->is_object() || !creado ||
      !creado->is_number_unsigned())
    return std::nullopt;
  Pendiente p;
  p.version_id = version->get<std::string>();
  p.tamano_parte = tamano->get<std::uint64_t>();
  p.total = static_cast<std::uint32_t>(total->get<std::uint64_t>());
  p.directo = directo && directo->get<bool>();
  p.creado = creado->get<std::uint64_t>();
  const auto* archivo_tamano = campo("archivo_tamano");
  const auto* archivo_modificado = campo("archivo_modificado");
  if (archivo_tamano && archivo_tamano->is_number_unsigned() && archivo_modificado &&
      archivo_modificado->is_number_integer())
    p.archivo = Huella{archivo_tamano->get<std::uint64_t>(), archivo_modificado->get<std::int64_t>()};
  for (const auto& [k, v] : hechas->items()) {
    auto n = numero_de(k);
    // A part outside the plan would be confirmed with the others.
    if (!n || *n == 0 || *n > p.total || !v.is_string()) return std::nullopt;
    p.hechas[*n] = v.get<std::string>();
  }
  return p;
}

std::optional<Pendiente> buscar_pendiente(const Subida& s, const LadoLocal& lado, const Reloj& reloj) {
  // The etags of 10,000 parts take well under a megabyte.
  auto texto = leer_archivo(archivo_de(s, lado), std::uintmax_t{16} << 20);
  if (!texto) return std::nullopt;
  auto p = leer_pendiente(*texto);
  if (!p) return std::nullopt;
  const std::int64_t ahora = reloj.segundos_unix();
  if (ahora < 0) return sin_cambios(*p, s, lado) ? p : std::nullopt;  // a clock before 1970 tells nothing about age
  const auto u = static_cast<std::uint64_t>(ahora);
  const std::uint64_t edad = u > p->creado ? u - p->creado : 0;
  if (edad >= static_cast<std::uint64_t>(kEdadMaximaPendiente)) return std::nullopt;
  if (!sin_cambios(*p, s, lado)) return std::nullopt;
  return p;
}

Pendiente nuevo_pendiente(const PedidoSubida& pedido, const Reloj& reloj, std::optional<Huella> archivo) {
  Pendiente p;
  p.archivo = archivo;
  p.version_id = pedido.versionId;
  if (pedido.partes) {
    p.tamano_parte = pedido.partes->tamanoParte;
    p.total = pedido.partes->total;
    p.directo = pedido.partes->directo;
  }
  p.creado = static_cast<std::uint64_t>(std::max<std::int64_t>(reloj.segundos_unix(), 0));
  return p;
}

std::string plan_incoherente(const Pendiente& p, std::uint64_t tamano) {
  const std::string de = " para un archivo de " + std::to_string(tamano) + " bytes";
  if (p.total > kPartesMaximas) return "plan de partes con demasiadas partes (" + std::to_string(p.total) + ")" + de;
  if (tamano == 0)  // no part, or one empty part
    return p.total <= 1 ? std::string() : "plan de partes con partes de más (" + std::to_string(p.total) + ")" + de;
  if (p.total == 0) return "plan de partes sin ninguna parte" + de;
  if (p.tamano_parte == 0) return "plan de partes con partes de 0 bytes" + de;
  const std::uint64_t necesarias = tamano / p.tamano_parte + (tamano % p.tamano_parte != 0);
  const std::string partes = " (" + std::to_string(p.total) + " de " + std::to_string(p.tamano_parte) + " bytes)";
  if (p.total < necesarias) return "las partes del plan no cubren el archivo" + partes + de;
  if (p.total > necesarias) return "plan de partes con partes de más" + partes + de;
  return {};
}

std::size_t trabajadores_de_partes(std::uint64_t tamano_parte, std::size_t por_enviar) {
  constexpr std::uint64_t k64MiB = 67108864;
  std::uint64_t w = 1;
  if (tamano_parte <= k64MiB) w = std::min<std::uint64_t>(4, k64MiB / std::max<std::uint64_t>(tamano_parte, 1));
  return static_cast<std::size_t>(std::min<std::uint64_t>(w, por_enviar));
}

std::uint64_t largo_de_parte(const Pendiente& p, std::uint64_t tamano, std::uint32_t n) {
  if (n < p.total) return p.tamano_parte;
  const std::uint64_t inicio = static_cast<std::uint64_t>(p.total - 1) * p.tamano_parte;
  return tamano > inicio ? tamano - inicio : 0;
}

Hecho subir_por_partes(const Subida& s, Pendiente p, const ApiMotor& cliente, const LadoLocal& lado, Cupo& cupo,
                       const Reloj& reloj, const std::function<Hecho()>& antes_de_confirmar) {
  const auto archivo = archivo_de(s, lado);
  // The plan's numbers size the list of parts and every part read below.
  if (auto motivo = plan_incoherente(p, s.tamano); !motivo.empty()) {
    borrar_archivo(archivo);  // a resumed record that does not fit is no use either
    return fallar(Falla::ilegible(motivo));
  }
  guardar_pendiente(archivo, p);

  // Workers take from the end, so parts go out in ascending order.
  std::vector<std::uint32_t> por_enviar;
  for (std::uint32_t n = p.total; n >= 1; --n)
    if (!p.hechas.contains(n)) por_enviar.push_back(n);

  CandadoDatos<std::map<std::uint32_t, std::string>> hechas;
  *hechas.tomar() = p.hechas;
  std::mutex m_lista;
  CandadoDatos<std::optional<Falla>> primera_falla;
  Guardador guardador(archivo);

  auto trabajar = [&] {
    for (;;) {
      {
        auto f = primera_falla.tomar();
        if (f.roto() || f->has_value()) return;
      }
      std::uint32_t n = 0;
      {
        std::lock_guard l(m_lista);
        if (por_enviar.empty()) return;
        n = por_enviar.back();
        por_enviar.pop_back();
      }
      const std::uint64_t desde = static_cast<std::uint64_t>(n - 1) * p.tamano_parte;
      const std::uint64_t largo = largo_de_parte(p, s.tamano, n);
      auto etag = reintentar(
          [&]() -> Resultado<std::string> {
            Resultado<std::string> r;
            {
              // The part is read inside its slot, into the slot's buffer,
              // so at most `limite` part buffers of the pass are in memory
              // at once.
              Cupo::Plaza plaza(cupo);
              std::string& datos = plaza.bufer();
              auto leido = lado.leer_trozo_en(s.ruta, desde, largo, datos);
              r = leido ? cliente.subir_parte(p.version_id, n, datos, p.directo) : fallar(leido.error());
            }
            if (!r && r.error().tipo == TipoFalla::TiempoAgotado) cupo.bajar();
            return r;
          },
          reloj);
      if (!etag) {
        auto f = primera_falla.tomar();
        if (!f.roto() && !f->has_value()) *f = etag.error();
        return;
      }
      auto h = hechas.tomar();
      if (h.roto()) return;
      (*h)[n] = std::move(*etag);
      Pendiente copia = p;
      copia.hechas = *h;
      guardador.poner(std::move(copia));  // under the lock: copies go in the order the parts came
    }
  };
  auto trabajador = [&] {
    try {
      trabajar();
    } catch (const std::exception& e) {
      auto f = primera_falla.tomar();
      if (!f.roto() && !f->has_value()) *f = Falla::disco(e.what());
    }
  };

  {
    std::vector<std::jthread> hilos;
    const std::size_t cuantos = trabajadores_de_partes(p.tamano_parte, por_enviar.size());
    for (std::size_t i = 0; i < cuantos; ++i) hilos.emplace_back(trabajador);
  }
  // The record on disk holds every part sent before anything below reads,
  // confirms or deletes it.
  guardador.terminar();

  // Edited while its parts went up: confirming would mix two contents, and
  // the record of the old bytes is of no use to the next pass, whatever
  // else went wrong meanwhile (a read the edit cut short, a refused part).
  const bool cambiado = p.archivo && !sin_cambios(p, s, lado);
  if (cambiado) borrar_archivo(archivo);
  Hecho res;
  if (hechas.roto()) {
    res = fallar(Falla::disco("candado roto"));
  } else if (auto f = primera_falla.tomar(); f.roto() || f->has_value()) {
    res = fallar(f->has_value() ? **f : Falla::disco("candado roto"));
  } else if (cambiado) {
    return fallar(Falla::disco("el archivo cambió durante la subida; la próxima vuelta empieza de nuevo"));
  } else {
    std::vector<ParteHecha> lista;
    for (const auto& [n, etag] : *hechas.tomar()) lista.push_back({n, etag});
    res = antes_de_confirmar ? antes_de_confirmar() : Hecho{};
    if (res) res = cliente.confirmar_subida(p.version_id, lista);
  }
  if (res || res.error().es_api(404) || res.error().es_api(409)) borrar_archivo(archivo);
  return res;
}

}  // namespace tovix
