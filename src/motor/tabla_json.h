#pragma once
// The small record files of the plain-file side (marks, uploaded files): one
// JSON object whose keys are lower-cased relative paths and whose values are
// records. A missing file reads as empty, and so does one that is not such
// an object (one nested past the bound below included); one that is there
// but cannot be read, or is larger than the bound, is a failure (taken as
// empty, every record in it would be forgotten). An entry its decoder
// refuses is skipped, so one bad record never loses the others.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "cliente/decodificar.h"
#include "comun/archivos.h"

namespace tovix {

// A table far larger than any real tree's would need, and records nested
// no deeper than a few levels (a deeper document is not one of ours).
inline constexpr std::uintmax_t kLimiteTablaJson = std::uintmax_t{1} << 30;
inline constexpr std::size_t kHonduraTablaJson = 8;

// `texto` parsed as JSON, or a discarded value when it nests deeper than
// `hondura` (checked before anything is built) or is not JSON.
inline nlohmann::json json_propio(std::string_view texto, std::size_t hondura = kHonduraTablaJson) {
  if (json_mas_hondo_que(texto, hondura)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(texto, nullptr, false);
}

// `decodificar(const nlohmann::json& valor) -> std::optional<T>` for each entry.
template <class T, class F>
Resultado<std::map<std::string, T>> leer_tabla_json(const std::filesystem::path& archivo, F decodificar) {
  std::map<std::string, T> tabla;
  auto texto = leer_archivo_si_existe(archivo, kLimiteTablaJson);
  if (!texto) return fallar(texto.error());
  if (!*texto) return tabla;
  auto doc = json_propio(**texto);
  if (!doc.is_object()) return tabla;
  for (const auto& [k, v] : doc.items()) {
    if (!v.is_object()) continue;
    std::optional<T> registro = decodificar(v);
    if (registro) tabla[k] = std::move(*registro);
  }
  return tabla;
}

// Appends `s` as a JSON string with the bytes the JSON library writes for
// it (no spaces, non-ASCII as is, bytes that are not UTF-8 as U+FFFD).
void escribir_cadena_json(std::string& out, std::string_view s);
// The same for text known to be UTF-8 (or whose bytes are to go as they
// are): only the quotation mark, the backslash and control characters are
// escaped. Runs without escapes (nearly all text) are appended whole.
void escribir_cadena_json_tal_cual(std::string& out, std::string_view s);

// Replaces the file whole through its ".tmp" sibling with the table as one
// JSON object. Each record is either `a_json(const T&) -> nlohmann::json`
// or written by `a_json(std::string& out, const T&)` itself, appending the
// bytes the JSON library would write for it. The text goes out entry by
// entry through a small buffer (the bytes of one document dumped whole),
// so a large table is never built twice in memory.
template <class T, class F>
Hecho guardar_tabla_json(const std::filesystem::path& archivo, const std::map<std::string, T>& tabla, F a_json) {
  constexpr std::size_t kTrozo = 1 << 20;
  auto tmp = archivo;
  tmp.replace_extension(".tmp");
  return escribir_reemplazando_por_partes(archivo, tmp, [&](const SalidaPorPartes& salida) {
    std::string trozo = "{";
    bool primero = true;
    for (const auto& [k, v] : tabla) {
      if (!primero) trozo += ',';
      primero = false;
      escribir_cadena_json(trozo, k);
      trozo += ':';
      if constexpr (std::is_invocable_v<F&, std::string&, const T&>) {
        a_json(trozo, v);
      } else {
        trozo += a_json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      }
      if (trozo.size() >= kTrozo) {
        if (!salida(trozo)) return;
        trozo.clear();
      }
    }
    trozo += '}';
    salida(trozo);
  });
}

// Replays a journal beside a table: one JSON object per line, each with the
// lower-cased path it changes in "ruta"; `aplicar(const std::string& ruta,
// const nlohmann::json& linea)` for each such line, in order (any other line
// is skipped). A last line cut short by a process killed while writing it
// is ended on disk at once, or the next line appended would run into it and
// be lost with it on the following replay. Returns the journal's lines,
// that one included (0 when there is no journal); a journal that is there
// but cannot be read is a failure.
template <class F>
Resultado<std::size_t> repasar_diario(const std::filesystem::path& diario, F aplicar) {
  auto leido = leer_archivo_si_existe(diario, kLimiteTablaJson);
  if (!leido) return fallar(leido.error());
  if (!*leido) return std::size_t{0};
  const std::string* texto = &**leido;
  std::size_t lineas = 0, inicio = 0;
  for (std::size_t fin; (fin = texto->find('\n', inicio)) != std::string::npos; inicio = fin + 1) {
    ++lineas;
    auto linea = json_propio(std::string_view(*texto).substr(inicio, fin - inicio));
    auto ruta = linea.is_object() ? linea.find("ruta") : linea.end();
    if (ruta != linea.end() && ruta->is_string()) aplicar(ruta->template get<std::string>(), linea);
  }
  if (inicio < texto->size()) {
    if (auto h = anexar_a_disco(diario, "\n"); !h) return fallar(h.error());
    ++lineas;
  }
  return lineas;
}

}  // namespace tovix
