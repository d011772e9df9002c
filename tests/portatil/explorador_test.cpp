// The Explorer side's decisions: which notifications never reach the
// service.
#include "portatil/explorador.h"

#include <gtest/gtest.h>

namespace tovix {
namespace {

// A true result lets the notification pass without the service. Both functions take the flags, the
// process that caused the change, if given, and our own process number.
TEST(Avisos, LoPropioYLoAjenoAlRaizPasanSinServicio) {
  constexpr std::uint32_t yo = 4242;
  struct Caso {
    const char* que;
    std::uint32_t flags;
    std::optional<std::uint32_t> pid;
    bool pasa;
  };
  // A rename passes when its source is outside the root or when the process is ours. A missing
  // process must count as the user's, or a real change would be skipped.
  const Caso renombrados[] = {
      {"the user's rename inside the root", RENOMBRADO_ORIGEN_DENTRO | RENOMBRADO_DESTINO_DENTRO, 1000, false},
      {"the user's move out of the root", RENOMBRADO_ORIGEN_DENTRO, 1000, false},
      {"a move in from outside the root", RENOMBRADO_DESTINO_DENTRO, 1000, true},
      {"our own rename", RENOMBRADO_ORIGEN_DENTRO | RENOMBRADO_DESTINO_DENTRO, yo, true},
      {"no process given is not ours", RENOMBRADO_ORIGEN_DENTRO, std::nullopt, false},
  };
  for (const auto& c : renombrados) EXPECT_EQ(pasar_renombrado(c.flags, c.pid, yo), c.pasa) << c.que;
  // Deletes have no inside or outside flags here: an undelete or our own process passes.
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
