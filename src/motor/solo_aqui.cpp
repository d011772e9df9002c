#include "motor/solo_aqui.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "comun/archivos.h"
#include "comun/unicode.h"
#include "motor/nombres.h"

namespace tovix {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 6> kMotivos{"editado",        "carpeta_local", "nombre",
                                                   "subida_fallida", "en_espera",     "copia"};
constexpr std::array<std::string_view, 13> kAcciones{
    "creado",   "reemplazado", "borrado", "copia_conflicto",    "subido",
    "adoptado", "renombrado",  "movido",  "borrado_explorador", "rechazado_explorador",
    "fijado",   "liberado",    "retenido"};

std::string_view nombre_de(std::string_view ruta) {
  auto corte = ruta.rfind('/');
  return corte == std::string_view::npos ? ruta : ruta.substr(corte + 1);
}

std::string volcar(const Json& j, int sangria) { return j.dump(sangria, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string fecha_iso(std::int64_t segundos_unix) {
  using namespace std::chrono;
  const sys_seconds t{seconds(segundos_unix)};
  const auto dias = floor<days>(t);
  const year_month_day f{dias};
  const hh_mm_ss h{t - dias};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(f.year()),
                static_cast<unsigned>(f.month()), static_cast<unsigned>(f.day()), static_cast<int>(h.hours().count()),
                static_cast<int>(h.minutes().count()), static_cast<int>(h.seconds().count()));
  return buf;
}

std::string_view codigo_de(MotivoSoloAqui m) { return kMotivos[static_cast<std::size_t>(m)]; }

std::optional<MotivoSoloAqui> motivo_de_codigo(std::string_view codigo) {
  for (std::size_t i = 0; i < kMotivos.size(); ++i)
    if (kMotivos[i] == codigo) return static_cast<MotivoSoloAqui>(i);
  return std::nullopt;
}

std::string_view codigo_de(AccionActividad a) { return kAcciones[static_cast<std::size_t>(a)]; }

bool es_nombre_de_copia(std::string_view nombre) {
  // "{name} (conflicto yyyy-mm-dd hhmm[ n]){.ext}"
  constexpr std::string_view kMarca = " (conflicto ";
  auto i = nombre.find(kMarca);
  if (i == std::string_view::npos) return false;
  const std::string_view resto = nombre.substr(i + kMarca.size());
  constexpr std::string_view kForma = "dddd-dd-dd dddd";
  if (resto.size() < kForma.size() + 1) return false;
  for (std::size_t k = 0; k < kForma.size(); ++k) {
    const bool cifra = resto[k] >= '0' && resto[k] <= '9';
    if (kForma[k] == 'd' ? !cifra : resto[k] != kForma[k]) return false;
  }
  return resto.find(')', kForma.size()) != std::string_view::npos;
}

std::vector<ElementoSoloAqui> solo_aqui_de(const Recorrido& recorrido,
                                           const std::function<bool(std::string_view minus)>& carpeta_remota,
                                           const std::vector<CandidatoSubida>& candidatos,
                                           const std::vector<CopiaConflicto>& copias) {
  std::vector<ElementoSoloAqui> out;

  // The topmost folders the service lacks: each listed once, with its files.
  std::unordered_map<std::string, std::size_t> locales;  // lower-case path -> index in `out`, `cuenta`, `listar`
  std::unordered_set<std::string> dentro;                // lower-case paths of folders below them
  std::vector<std::size_t> cuenta;
  std::vector<bool> listar;
  auto padre = [](std::string_view minus) {
    auto corte = minus.rfind('/');
    return corte == std::string_view::npos ? std::string_view() : minus.substr(0, corte);
  };
  for (const auto& c : recorrido.carpetas) {
    std::string m = minusculas(c.ruta);
    const std::string_view p = padre(m);
    if (!p.empty() && (locales.contains(std::string(p)) || dentro.contains(std::string(p)))) {
      dentro.insert(std::move(m));
      continue;
    }
    if (carpeta_remota(m)) continue;
    locales.emplace(std::move(m), out.size());
    // A folder the engine made and the service has since deleted goes with
    // this pass unless something of the user's is left in it.
    listar.push_back(!c.conocida);
    cuenta.push_back(0);
    out.push_back({c.ruta, MotivoSoloAqui::CarpetaLocal, "", std::nullopt});
  }
  // The local-only folder a lower-case file path lies in, if any.
  auto carpeta_local_de = [&](std::string_view minus) -> std::optional<std::size_t> {
    if (locales.empty()) return std::nullopt;
    for (std::string_view p = padre(minus); !p.empty(); p = padre(p))
      if (auto it = locales.find(std::string(p)); it != locales.end()) return it->second;
    return std::nullopt;
  };

  std::unordered_map<std::string, const CandidatoSubida*> por_ruta;
  for (const auto& c : candidatos) por_ruta.emplace(minusculas(c.ruta), &c);
  // Moved aside by this pass: no longer at that path.
  std::unordered_set<std::string> apartados;
  for (const auto& c : copias) apartados.insert(minusculas(c.ruta));
  std::unordered_map<std::string, std::optional<std::int64_t>> fechas;

  for (const auto& f : recorrido.archivos) {
    const std::string m = minusculas(f.ruta);
    if (apartados.contains(m)) {
      fechas.emplace(m, f.fecha);
      continue;
    }
    if (auto i = carpeta_local_de(m)) {
      if (!f.conocido) {
        ++cuenta[*i];
        listar[*i] = true;
      }
      continue;
    }
    if (f.conocido) {
      if (f.es_marcador && !f.en_sync) out.push_back({f.ruta, MotivoSoloAqui::Editado, "", f.fecha});
      continue;
    }
    auto it = por_ruta.find(m);
    if (it == por_ruta.end()) continue;  // no upload planned: a creation there adopts it or keeps a copy
    const CandidatoSubida& c = *it->second;
    switch (c.fin) {
      case FinSubida::Subida:
        break;
      case FinSubida::NombreRechazado:
        out.push_back({f.ruta, MotivoSoloAqui::Nombre, c.texto, f.fecha});
        break;
      case FinSubida::Fallida:
        if (!nombre_permitido_en_windows(nombre_de(f.ruta))) {
          out.push_back({f.ruta, MotivoSoloAqui::Nombre, c.texto, f.fecha});
        } else {
          out.push_back({f.ruta, MotivoSoloAqui::SubidaFallida, c.texto, f.fecha});
        }
        break;
      case FinSubida::EnEspera:
        out.push_back({f.ruta, es_nombre_de_copia(nombre_de(f.ruta)) ? MotivoSoloAqui::Copia : MotivoSoloAqui::EnEspera,
                       "", f.fecha});
        break;
    }
  }
  for (const auto& [m, i] : locales) out[i].detalle = std::to_string(cuenta[i]);
  // Copies made by this pass: the next one uploads them.
  for (const auto& c : copias) {
    auto f = fechas.find(minusculas(c.ruta));
    out.push_back({c.copia, MotivoSoloAqui::Copia, "", f != fechas.end() ? f->second : std::nullopt});
  }
  // Folders the service deleted that this pass empties drop out. (The
  // local folders were put in `out` first, in the order of `listar`.)
  std::vector<ElementoSoloAqui> lista;
  lista.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    if (i >= listar.size() || listar[i]) lista.push_back(std::move(out[i]));
  std::stable_sort(lista.begin(), lista.end(),
                   [](const ElementoSoloAqui& a, const ElementoSoloAqui& b) { return a.ruta < b.ruta; });
  lista.erase(std::unique(lista.begin(), lista.end(),
                          [](const ElementoSoloAqui& a, const ElementoSoloAqui& b) { return a.ruta == b.ruta; }),
              lista.end());
  return lista;
}

std::string texto_solo_aqui(const std::vector<ElementoSoloAqui>& elementos, std::int64_t hora, std::size_t maximo) {
  Json doc;
  doc["actualizado"] = fecha_iso(hora);
  doc["total"] = elementos.size();
  Json lista = Json::array();
  for (std::size_t i = 0; i < elementos.size() && i < maximo; ++i) {
    const auto& e = elementos[i];
    Json j;
    j["ruta"] = e.ruta;
    j["motivo"] = codigo_de(e.motivo);
    j["detalle"] = e.detalle;
    if (e.fecha) j["fecha"] = fecha_iso(*e.fecha);
    lista.push_back(std::move(j));
  }
  doc["elementos"] = std::move(lista);
  return volcar(doc, 2) + "\n";
}

std::vector<ElementoSoloAqui> leer_texto_solo_aqui(std::string_view texto) {
  std::vector<ElementoSoloAqui> out;
  const auto doc = nlohmann::json::parse(texto, nullptr, false);
  if (!doc.is_object() || !doc.contains("elementos") || !doc["elementos"].is_array()) return out;
  for (const auto& j : doc["elementos"]) {
    if (!j.is_object() || !j.contains("ruta") || !j["ruta"].is_string() || !j.contains("motivo") ||
        !j["motivo"].is_string())
      return {};
    auto m = motivo_de_codigo(j["motivo"].get<std::string>());
    if (!m) return {};
    ElementoSoloAqui e{j["ruta"].get<std::string>(), *m, "", std::nullopt};
    if (j.contains("detalle") && j["detalle"].is_string()) e.detalle = j["detalle"].get<std::string>();
    out.push_back(std::move(e));
  }
  return out;
}

bool retener(std::size_t quitados, std::size_t con_contenido, const UmbralesRetencion& u) {
  if (quitados > u.maximo) return true;
  return con_contenido >= u.minimo_para_mitad && quitados * 2 > con_contenido;
}

std::string texto_retenidos(const std::vector<Retenido>& retenidos, std::int64_t hora) {
  Json doc;
  doc["actualizado"] = fecha_iso(hora);
  doc["total"] = retenidos.size();
  Json lista = Json::array();
  for (const auto& r : retenidos) {
    Json j;
    j["ruta"] = r.ruta;
    j["accion"] = r.reemplazar ? "reemplazar" : "borrar";
    lista.push_back(std::move(j));
  }
  doc["elementos"] = std::move(lista);
  return volcar(doc, 2) + "\n";
}

std::string linea_actividad(const Actividad& a, std::int64_t hora) {
  Json j;
  j["hora"] = fecha_iso(hora);
  j["accion"] = codigo_de(a.accion);
  j["ruta"] = a.ruta;
  j["motivo"] = a.motivo;
  if (!a.a.empty()) j["a"] = a.a;
  return volcar(j, -1) + "\n";
}

Hecho anotar_actividad(const std::filesystem::path& carpeta_datos, const std::vector<Actividad>& lineas,
                       std::int64_t hora, std::uintmax_t limite) {
  if (lineas.empty()) return {};
  const auto ruta = carpeta_datos / ARCHIVO_ACTIVIDAD;
  std::error_code ec;
  if (const auto tam = std::filesystem::file_size(ruta, ec); !ec && tam >= limite) {
    if (auto h = mover_reemplazando(ruta, carpeta_datos / ARCHIVO_ACTIVIDAD_ANTERIOR); !h) return h;
  }
  std::string texto;
  for (const auto& l : lineas) texto += linea_actividad(l, hora);
  if (!anexar(ruta, texto)) return fallar(Falla::disco("no se pudo abrir " + utf8_de_ruta(ruta)));
  return {};
}

}  // namespace tovix
