#pragma once
#include <span>

namespace tovix {
// The program's built-in icon file (the same images as the exe's icon resource).
std::span<const unsigned char> icono_incorporado();
}  // namespace tovix
