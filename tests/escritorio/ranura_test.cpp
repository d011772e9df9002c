#include "escritorio/ranura.h"

#include <gtest/gtest.h>

namespace tovix {
namespace {

TEST(Ranura, UnManejadorDentroDeOtroEncuentraElRegistroEnUso) {
  Ranura<int> r;
  EXPECT_FALSE(r.tomar());  // empty slot

  r.valor() = 1;
  {
    auto fuera = r.tomar();
    ASSERT_TRUE(fuera);
    *fuera = 2;
    // A message dispatched while the outer handler works.
    EXPECT_FALSE(r.tomar());
    fuera.soltar();
    auto dentro = r.tomar();
    ASSERT_TRUE(dentro);
    EXPECT_EQ(*dentro, 2);
  }
  EXPECT_FALSE(r.en_uso());
  EXPECT_TRUE(r.tomar());
}

}  // namespace
}  // namespace tovix
