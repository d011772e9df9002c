/*
 * Turns made-up registry values into settings and compares the result, with no real registry:
 * leer_politicas gets its values from a callable that maps a name to an optional value, so a map
 * or a recording lambda can stand in for the key. One test checks what is accepted, the other
 * which names are asked for.
 */
#include "comun/politicas.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tovix {
namespace {

// A registry key as a map; names are compared exactly, as the table names them.
LectorPolitica lector(std::map<std::string, DatoPolitica> valores) {
  // The map is moved into the closure, so the reader owns its values and outlives the argument it
  // was made from.
  return [valores = std::move(valores)](std::string_view nombre) -> std::optional<DatoPolitica> {
    auto it = valores.find(std::string(nombre));
    if (it == valores.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Politicas, CadaValorSeLeeSoloConSuTipoYUnValorValido) {
  struct Caso {
    std::map<std::string, DatoPolitica> clave;
    std::optional<std::string> direccion;
    bool sin_arranque;
  };
  // A rejected value reads the same as an absent one: 2 or "1" leaves sin_arranque false, just as
  // an empty key does.
  const std::vector<Caso> casos = {
      {{}, std::nullopt, false},
      {{{"ServiceAddress", "https://tovix.ejemplo.test"}}, "https://tovix.ejemplo.test", false},
      {{{"ServiceAddress", ""}}, std::nullopt, false},  // empty: the build's default
      {{{"ServiceAddress", 1u}}, std::nullopt, false},  // a number where text goes
      {{{"DisableStartWithWindows", 1u}}, std::nullopt, true},
      {{{"DisableStartWithWindows", 0u}}, std::nullopt, false},
      {{{"DisableStartWithWindows", 2u}}, std::nullopt, false},   // neither on nor off
      {{{"DisableStartWithWindows", "1"}}, std::nullopt, false},  // text where a number goes
      {{{"disablestartwithwindows", 1u}, {"Otro", 1u}}, std::nullopt, false},
      {{{"ServiceAddress", "http://127.0.0.1:9"}, {"DisableStartWithWindows", 1u}}, "http://127.0.0.1:9", true},
  };
  for (const Caso& c : casos) {
    const Politicas p = leer_politicas(lector(c.clave));
    EXPECT_EQ(p.direccion, c.direccion);
    EXPECT_EQ(p.sin_arranque, c.sin_arranque);
  }
}

TEST(Politicas, SoloSePreguntanLosValoresDeLaTabla) {
  std::vector<std::string> preguntados;
  (void)leer_politicas([&](std::string_view nombre) -> std::optional<DatoPolitica> {
    preguntados.emplace_back(nombre);
    // Nothing is ever found, so a lookup that stopped at the first missing value would leave the
    // list short.
    return std::nullopt;
  });
  std::vector<std::string> tabla;
  for (const ValorPolitica& v : VALORES_POLITICA) tabla.emplace_back(v.nombre);
  // Comparing vectors also fixes the order and the number of lookups.
  EXPECT_EQ(preguntados, tabla);
}

}  // namespace
}  // namespace tovix
