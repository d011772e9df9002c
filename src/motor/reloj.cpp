#include "motor/reloj.h"

#include <thread>

namespace tovix {

const Reloj& reloj_real() {
  static const Reloj r{
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      [] {
        return static_cast<std::int64_t>(
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
      }};
  return r;
}

}  // namespace tovix
