#pragma once
// Time as the engine sees it: a sleeper for the retry backoff and the wall
// clock for the age of pending-upload records. Tests pass their own.
#include <chrono>
#include <cstdint>
#include <functional>

namespace tovix {

struct Reloj {
  std::function<void(std::chrono::milliseconds)> dormir;
  // Whole seconds since 1970-01-01 UTC; negative when the clock is earlier.
  std::function<std::int64_t()> segundos_unix;
};

const Reloj& reloj_real();

}  // namespace tovix
