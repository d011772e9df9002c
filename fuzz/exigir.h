#pragma once
// A broken property in a fuzz target: say which, then stop so the fuzzer
// keeps the input.
#include <cstdio>
#include <cstdlib>

#define EXIGIR(condicion)                                                                \
  do {                                                                                   \
    if (!(condicion)) {                                                                  \
      std::fprintf(stderr, "%s:%d: no se cumple: %s\n", __FILE__, __LINE__, #condicion); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)
