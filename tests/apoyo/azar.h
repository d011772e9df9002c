#pragma once
// The tests' random generator: splitmix64, the same sequence from the same
// seed on every platform, so a seed printed by a failing run replays it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovix::prueba {

struct Azar {
  std::uint64_t s;
  std::uint64_t operator()() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // In [0, n); 0 when n is 0.
  std::size_t hasta(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>((*this)() % n); }
  bool prob(int porciento) { return hasta(100) < static_cast<std::size_t>(porciento); }
  template <class T>
  const T& uno(const std::vector<T>& v) {
    return v[hasta(v.size())];
  }
};

}  // namespace tovix::prueba
