// The marks' and the uploads' proofs' tables and journals, as a kill or a
// damaged disk may leave them: any bytes read as a table or a journal
// without crashing; what is read is written back (the table once the marks
// are saved, every proof through the journal) to files that read the same.
//
// The first byte chooses the file: bit 0 the proofs instead of the marks,
// bit 1 the journal instead of the table; the rest is its content.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/archivos.h"
#include "comun/unicode.h"
#include "exigir.h"
#include "motor/lado_archivos.h"
#include "motor/subidos.h"

using namespace tovix;
namespace fs = std::filesystem;

namespace {

fs::path carpeta(const char* que) {
  std::error_code ec;
  fs::path base = fs::exists("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path p = base / ("tovix-fuzz-diarios-" + std::to_string(::getpid())) / que;
  fs::remove_all(p, ec);
  fs::create_directories(p, ec);
  return p;
}

// The paths the text names, as the readers find them: a table's keys, or
// each journal line's "ruta".
std::vector<std::string> claves_de(std::string_view texto, bool diario) {
  std::vector<std::string> out;
  auto tomar = [&](std::string_view parte) {
    auto v = nlohmann::json::parse(parte, nullptr, false);
    if (!v.is_object()) return;
    if (!diario) {
      for (const auto& [k, x] : v.items()) out.push_back(k);
    } else if (auto r = v.find("ruta"); r != v.end() && r->is_string()) {
      out.push_back(r->get<std::string>());
    }
  };
  if (!diario) {
    tomar(texto);
    return out;
  }
  for (std::size_t inicio = 0, fin; (fin = texto.find('\n', inicio)) != std::string_view::npos; inicio = fin + 1)
    tomar(texto.substr(inicio, fin - inicio));
  return out;
}

void marcas(std::string_view texto, bool diario) {
  const fs::path d = carpeta("marcas");
  (void)escribir_archivo(d / (diario ? "marcas.diario" : "marcas.json"), texto);
  const auto claves = claves_de(texto, diario);
  std::map<std::string, std::optional<Marca>> leidas;
  {
    Marcas m(d / "marcas.json");
    for (const auto& k : claves) leidas[k] = m.ver(k);
  }  // saved as it goes
  {
    Marcas m(d / "marcas.json");
    for (const auto& [k, v] : leidas) EXIGIR(m.ver(k) == v);
  }
  // Each mark again through a journal alone.
  const fs::path e = carpeta("marcas-otra");
  {
    Marcas m(e / "marcas.json");
    for (const auto& [k, v] : leidas)
      if (v && es_utf8_valido(k) && es_utf8_valido(v->id)) m.poner(k, *v);
    std::error_code ec;
    fs::copy_file(e / "marcas.diario", e / "copia.diario", ec);
  }
  std::error_code ec;
  fs::remove(e / "marcas.json", ec);
  fs::rename(e / "copia.diario", e / "marcas.diario", ec);
  Marcas m(e / "marcas.json");
  for (const auto& [k, v] : leidas)
    if (v && es_utf8_valido(k) && es_utf8_valido(v->id)) EXIGIR(m.ver(k) == v);
}

void subidos(std::string_view texto, bool diario) {
  const fs::path d = carpeta("subidos");
  (void)escribir_archivo(d / (diario ? "subidos.diario" : "subidos.json"), texto);
  std::vector<SubidaPropia> esperadas;
  {
    Subidos s(d / "subidos.json");
    for (auto& p : s.todas()) {
      // Keys as a change writes them: lower case, valid text.
      if (!es_utf8_valido(p.ruta) || minusculas(p.ruta) != p.ruta) continue;
      if (!es_utf8_valido(p.en_servicio.id) || !es_utf8_valido(p.en_servicio.version)) continue;
      EXIGIR(p.en_servicio.id.empty() ? p.en_servicio.version.empty() : true);
      if (!p.confirmada) p.en_servicio = {};
      esperadas.push_back(std::move(p));
    }
    for (const auto& p : esperadas) {
      auto v = s.ver(p.ruta);
      EXIGIR(p.confirmada ? v && v->huella == p.huella : !v);
    }
  }
  const fs::path e = carpeta("subidos-otra");
  {
    Subidos s(e / "subidos.json");
    for (const auto& p : esperadas) {
      if (p.confirmada) {
        s.poner(p.ruta, p.huella, p.en_servicio);
      } else {
        s.por_confirmar(p.ruta, p.huella);
      }
    }
  }
  Subidos s(e / "subidos.json");
  EXIGIR(s.todas() == esperadas);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  if (largo == 0) return 0;
  const std::string_view texto(reinterpret_cast<const char*>(datos) + 1, largo - 1);
  const bool diario = (datos[0] & 2) != 0;
  if (datos[0] & 1) {
    subidos(texto, diario);
  } else {
    marcas(texto, diario);
  }
  return 0;
}
