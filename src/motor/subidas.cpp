#include "motor/subidas.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_map>
#include <utility>

#include "comun/unicode.h"
#include "motor/pendiente.h"

namespace tovix {

void Cupo::tomar() {
  std::unique_lock l(m_);
  cv_.wait(l, [&] { return en_curso_ < limite_; });
  ++en_curso_;
}

void Cupo::devolver() { devolver(nullptr); }

void Cupo::devolver(std::string* bufer) {
  {
    std::lock_guard l(m_);
    --en_curso_;
    if (bufer) bufers_.push_back(std::move(*bufer));
    if (en_curso_ == 0) bufers_.clear();
  }
  cv_.notify_all();
}

std::string& Cupo::Plaza::bufer() {
  if (!con_bufer_ && c_) {
    std::lock_guard l(c_->m_);
    if (!c_->bufers_.empty()) {
      bufer_ = std::move(c_->bufers_.back());
      c_->bufers_.pop_back();
    }
  }
  con_bufer_ = true;
  return bufer_;
}

void Cupo::bajar() {
  std::lock_guard l(m_);
  limite_ = std::min<std::size_t>(limite_, 2);
}

std::size_t Cupo::limite() const {
  std::lock_guard l(m_);
  return limite_;
}

std::string tipo_de_contenido(std::string_view ruta) {
  auto punto = ruta.rfind('.');
  if (punto == std::string_view::npos) return "application/octet-stream";
  const std::string ext = minusculas(ruta.substr(punto + 1));
  static const std::pair<std::string_view, std::string_view> tabla[] = {
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"png", "image/png"},
      {"pdf", "application/pdf"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
  };
  for (const auto& [e, t] : tabla)
    if (ext == e) return std::string(t);
  return "application/octet-stream";
}

EnServicio VistasTrasConfirmar::tras_confirmar(const std::string& carpeta, const std::string& nombre,
                                               std::uint64_t tamano) {
  const std::uint64_t mia = confirmaciones_.fetch_add(1) + 1;
  PorCarpeta* pc;
  {
    std::lock_guard l(m_);
    auto& p = carpetas_[carpeta];
    if (!p) p = std::make_unique<PorCarpeta>();
    pc = p.get();
  }
  std::lock_guard l(pc->m);
  if (!pc->vista || pc->desde < mia) {
    pc->desde = confirmaciones_.load();
    auto v = cliente_.ver_carpeta(carpeta);
    if (!v) {
      pc->vista.reset();
      return {};
    }
    pc->vista = std::move(*v);
  }
  // The exact name first; the service may keep another case.
  const ArchivoRemoto* hallado = nullptr;
  for (const auto& a : pc->vista->archivos) {
    if (a.tamanoBytes != tamano) continue;
    if (a.nombre == nombre) {
      hallado = &a;
      break;
    }
    if (!hallado && minusculas(a.nombre) == minusculas(nombre)) hallado = &a;
  }
  if (!hallado) return {};
  return {hallado->id, hallado->actualizadoEn};
}

Hecho subir_archivo(const Subida& s, const ApiMotor& cliente, const LadoLocal& lado, Cupo& cupo, const Reloj& reloj,
                    VistasTrasConfirmar* vistas) {
  std::optional<VistasTrasConfirmar> propias;
  if (!vistas) vistas = &propias.emplace(cliente);
  const std::string tipo = tipo_de_contenido(s.ruta);
  auto barra = s.ruta.rfind('/');
  const std::string nombre = barra == std::string::npos ? s.ruta : s.ruta.substr(barra + 1);

  // What the file is as its upload begins: proof, once confirmed, that the
  // service holds this very file (see Subidos).
  const auto antes = lado.huella(s.ruta);
  const bool con_prueba = antes && antes->tamano == s.tamano;
  // A proof that could not be kept after the confirmation leaves the
  // unanswered one before it, which the next pass settles; the failure
  // (the disk full) is still this upload's to report.
  auto confirmada = [&](Hecho r) -> Hecho {
    if (r && con_prueba)
      return lado.subida_confirmada(s.ruta, *antes, vistas->tras_confirmar(s.carpeta, nombre, s.tamano));
    return r;
  };
  // Kept before the confirmation is sent: its answer may be lost after the
  // service took the file. Not kept, the confirmation is not sent: the
  // next run would take the upload for the user's file and send it again.
  auto por_confirmar = [&]() -> Hecho {
    if (con_prueba) return lado.subida_por_confirmar(s.ruta, *antes);
    return {};
  };

  // An unfinished multipart upload of this file resumes without a new creation.
  if (auto pendiente = buscar_pendiente(s, lado, reloj))
    return confirmada(subir_por_partes(s, std::move(*pendiente), cliente, lado, cupo, reloj, por_confirmar));

  std::optional<Pendiente> pendiente;
  Hecho res;
  {
    Cupo::Plaza plaza(cupo);
    auto pedido = cliente.crear_subida(s.carpeta, nombre, s.tamano, tipo);
    if (!pedido) {
      res = fallar(pedido.error());
    } else if (pedido->partes) {
      pendiente = nuevo_pendiente(*pedido, reloj, antes ? std::optional<Huella>(*antes) : std::nullopt);
    } else if (!pedido->url) {
      res = fallar(Falla::ilegible("la subida llegó sin enlace"));
    } else if (auto datos = lado.leer_entero(s.ruta); !datos) {
      res = fallar(datos.error());
    } else {
      res = reintentar([&] { return cliente.subir_entero(*pedido->url, tipo, *datos); }, reloj);
      if (res) res = por_confirmar();
      if (res) res = cliente.confirmar_subida(pedido->versionId, {});
    }
  }
  if (!res && res.error().tipo == TipoFalla::TiempoAgotado) cupo.bajar();
  if (pendiente)
    return confirmada(subir_por_partes(s, std::move(*pendiente), cliente, lado, cupo, reloj, por_confirmar));
  return confirmada(std::move(res));
}

namespace {

// Whether the service's file `id` holds exactly the `tamano` bytes of the
// local file at `ruta`, compared as the download arrives. A local file
// that cannot be read proves nothing (false); a failed download fails,
// saying which step failed (a storage answer is not the API's).
Resultado<bool> mismo_contenido(const ApiMotor& cliente, const LadoLocal& lado, const std::string& id,
                                const std::string& ruta, std::uint64_t tamano, std::string& que_fallo) {
  auto enlace = cliente.pedir_descarga(id);
  if (!enlace) {
    que_fallo = "no se pudo pedir el archivo del servicio para compararlo: " + enlace.error().texto();
    return fallar(enlace.error());
  }
  std::uint64_t visto = 0;
  bool distinto = false;
  auto h = cliente.bajar_a(enlace->url, [&](std::string_view trozo) -> RespuestaSumidero {
    distinto = trozo.size() > tamano - visto;
    if (!distinto) {
      auto mio = lado.leer_trozo(ruta, visto, trozo.size());
      distinto = !mio || *mio != trozo;
    }
    if (distinto) return RespuestaSumidero::basta();  // the answer is known
    visto += trozo.size();
    return {};
  });
  if (distinto) return false;
  if (!h) {
    const Falla& f = h.error();
    que_fallo = "no se pudo bajar el archivo del servicio para compararlo: " +
                (f.tipo == TipoFalla::Api ? "el almacenamiento respondió " + std::to_string(f.estado) : f.texto());
    return fallar(f);
  }
  return visto == tamano;
}

}  // namespace

Resultado<std::vector<FallaPaso>> asentar_subidas(const std::vector<Nodo>& remotos, const ApiMotor& cliente,
                                                  const LadoLocal& lado) {
  std::vector<FallaPaso> retenidos;
  auto propias = lado.subidas_propias();
  if (propias.empty()) return retenidos;
  // The service's files by lower-case path: of several spellings, an
  // all-lower-case one first (the bytes are compared below either way).
  std::unordered_map<std::string, const Nodo*> por_ruta;
  for (const auto& n : remotos) {
    if (n.es_carpeta) continue;
    auto [it, nueva] = por_ruta.try_emplace(minusculas(n.ruta), &n);
    if (!nueva && n.ruta == it->first) it->second = &n;
  }
  for (const auto& p : propias) {
    auto it = por_ruta.find(p.ruta);
    const Nodo* remoto = it == por_ruta.end() ? nullptr : it->second;
    if (p.confirmada) {
      // Not listed (yet): the proof waits for it. The very item confirmed:
      // it stands.
      if (!remoto || p.en_servicio == EnServicio{remoto->id, remoto->version}) continue;
    }
    auto ahora = lado.huella(p.ruta);
    if (!remoto || remoto->tamano != p.huella.tamano || !ahora || *ahora != p.huella) {
      // Not on the service (the confirmation never took effect), another
      // file there, or the file changed since: nothing to prove.
      lado.olvidar_subida(p.ruta);
      continue;
    }
    std::string que_fallo;
    auto igual = mismo_contenido(cliente, lado, remoto->id, p.ruta, p.huella.tamano, que_fallo);
    if (!igual) {
      const Falla& f = igual.error();
      if (f.sesion_terminada() || es_cancelacion(f)) return fallar(f);
      if (reintentable(f)) {
        // Tried again by the next pass; meanwhile neither a conflict copy
        // nor a second upload is made of it.
        retenidos.push_back({remoto->ruta, que_fallo});
      } else {
        lado.olvidar_subida(p.ruta);  // a refusal proves nothing
      }
    } else if (*igual) {
      // Not kept (the disk full): it stays as it was, settled again later.
      (void)lado.subida_confirmada(p.ruta, p.huella, {remoto->id, remoto->version});
    } else {
      lado.olvidar_subida(p.ruta);
    }
  }
  return retenidos;
}

bool nombre_rechazado(const Falla& f) { return f.tipo == TipoFalla::Api && f.estado == 400 && f.codigo == "nombre"; }

ResultadoSubidas subir_lista(const std::vector<Subida>& lista, const ApiMotor& cliente, const LadoLocal& lado,
                             const Reloj& reloj, const std::atomic<bool>* parar) {
  ResultadoSubidas out;
  const std::size_t n = lista.size();
  auto cerrando = [parar] { return parar && parar->load(); };
  if (n == 0) return out;
  if (cerrando()) {
    out.en_espera = n;
    return out;
  }
  out.subidas_intentadas = true;

  Cupo cupo;
  VistasTrasConfirmar vistas(cliente);
  std::mutex m_resultados;
  std::vector<std::pair<std::size_t, Hecho>> resultados;
  std::atomic<bool> parar_subidas{false};

  auto subir = [&](std::size_t i) {
    Hecho r = subir_archivo(lista[i], cliente, lado, cupo, reloj, &vistas);
    // A refusal, or the session ended: no further file would go up.
    const bool rechazo = !r && (motivo_de(r.error()) || r.error().sesion_terminada());
    {
      std::lock_guard l(m_resultados);
      resultados.emplace_back(i, std::move(r));
    }
    if (rechazo) parar_subidas.store(true);
  };

  // Candidate 0 alone, so that a refusal is seen before any worker starts.
  subir(0);
  if (!parar_subidas.load() && !cerrando() && n > 1) {
    std::atomic<std::size_t> siguiente{1};
    std::vector<std::jthread> trabajadores;
    const std::size_t cuantos = std::min<std::size_t>(n - 1, 6);
    trabajadores.reserve(cuantos);
    for (std::size_t t = 0; t < cuantos; ++t) {
      trabajadores.emplace_back([&] {
        while (!parar_subidas.load() && !cerrando()) {
          std::size_t i = siguiente.fetch_add(1);
          if (i >= n) break;
          subir(i);
        }
      });
    }
  }

  std::sort(resultados.begin(), resultados.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [i, r] : resultados) {
    if (r) {
      ++out.hechos;
      out.subidos.push_back(lista[i].ruta);
    } else if (es_cancelacion(r.error())) {
      out.canceladas.push_back(lista[i].ruta);
      ++out.en_espera;
    } else if (r.error().sesion_terminada()) {
      out.sesion_terminada = true;  // it waits for the next session
      ++out.en_espera;
    } else if (auto m = motivo_de(r.error())) {
      out.motivo = *m;
      ++out.en_espera;
    } else {
      out.fallas.push_back({lista[i].ruta, r.error().texto(), r.error().lleno()});
      if (nombre_rechazado(r.error())) out.nombres_rechazados.push_back(lista[i].ruta);
    }
  }
  out.en_espera += n - resultados.size();
  return out;
}

}  // namespace tovix
