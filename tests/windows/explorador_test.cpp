// The Explorer side's decisions: which taken paths a placeholder adopts,
// and which notifications never reach the service.
#include "windows/explorador.h"

#include <gtest/gtest.h>

namespace tovix {
namespace {

using T = Existente::Tipo;

TEST(Adopcion, SoloLoQueCoincideConElNodo) {
  const Nodo archivo{"a/informe.pdf", "f-1", false, 300, "v1"};
  const Nodo carpeta{"a", "c-1", true, 0, {}};
  struct Caso {
    const char* que;
    bool quiere_carpeta;
    Existente hay;
    Adopcion esperada;
  } casos[] = {
      {"an uploaded file of the node's size", false, {T::Archivo, false, std::nullopt, 300}, Adopcion::Convertir},
      {"a plain file of another size", false, {T::Archivo, false, std::nullopt, 299}, Adopcion::Rechazar},
      {"an empty file where the node is empty too", false, {T::Archivo, false, std::nullopt, 0}, Adopcion::Rechazar},
      {"the node's own placeholder", false, {T::Archivo, true, std::string("f-1"), 300}, Adopcion::MarcarEnSync},
      {"its placeholder even when the size moved on",
       false,
       {T::Archivo, true, std::string("f-1"), 7},
       Adopcion::MarcarEnSync},
      {"another item's placeholder of the same size",
       false,
       {T::Archivo, true, std::string("f-2"), 300},
       Adopcion::Rechazar},
      {"an identity that differs only in case", false, {T::Archivo, true, std::string("F-1"), 300}, Adopcion::Rechazar},
      {"a placeholder whose identity cannot be read, by size",
       false,
       {T::Archivo, true, std::nullopt, 300},
       Adopcion::Convertir},
      {"a folder where a file goes", false, {T::Carpeta, false, std::nullopt, 0}, Adopcion::Rechazar},
      {"a link where a file goes", false, {T::Otro, false, std::nullopt, 300}, Adopcion::Rechazar},
      {"a plain folder", true, {T::Carpeta, false, std::nullopt, 0}, Adopcion::Convertir},
      {"the folder's own placeholder", true, {T::Carpeta, true, std::string("c-1"), 0}, Adopcion::MarcarEnSync},
      {"another folder's placeholder", true, {T::Carpeta, true, std::string("c-9"), 0}, Adopcion::Rechazar},
      {"a file where a folder goes", true, {T::Archivo, false, std::nullopt, 0}, Adopcion::Rechazar},
      {"a junction where a folder goes", true, {T::Otro, false, std::nullopt, 0}, Adopcion::Rechazar},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(decidir_adopcion(c.quiere_carpeta, c.hay, c.quiere_carpeta ? carpeta : archivo), c.esperada) << c.que;
  }
}

TEST(Avisos, LoPropioYLoAjenoAlRaizPasanSinServicio) {
  constexpr std::uint32_t yo = 4242;
  struct Caso {
    const char* que;
    std::uint32_t flags;
    std::optional<std::uint32_t> pid;
    bool pasa;
  };
  const Caso renombrados[] = {
      {"the user's rename inside the root", RENOMBRADO_ORIGEN_DENTRO | RENOMBRADO_DESTINO_DENTRO, 1000, false},
      {"the user's move out of the root", RENOMBRADO_ORIGEN_DENTRO, 1000, false},
      {"a move in from outside the root", RENOMBRADO_DESTINO_DENTRO, 1000, true},
      {"our own rename", RENOMBRADO_ORIGEN_DENTRO | RENOMBRADO_DESTINO_DENTRO, yo, true},
      {"no process given is not ours", RENOMBRADO_ORIGEN_DENTRO, std::nullopt, false},
  };
  for (const auto& c : renombrados) EXPECT_EQ(pasar_renombrado(c.flags, c.pid, yo), c.pasa) << c.que;
  const Caso borrados[] = {
      {"the user's delete", 0, 1000, false},
      {"the user's delete of a folder", 0x1, 1000, false},
      {"an undelete", BORRADO_ES_RECUPERACION, 1000, true},
      {"our own delete", 0x1, yo, true},
      {"no process given is not ours", 0, std::nullopt, false},
  };
  for (const auto& c : borrados) EXPECT_EQ(pasar_borrado(c.flags, c.pid, yo), c.pasa) << c.que;
}

}  // namespace
}  // namespace tovix
