#pragma once
// The log: one line "{seconds} {message}\n" appended to tovix.log in the
// data folder, rotated to tovix.log.1 past 1,000,000 bytes. Never fails.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovix {

inline constexpr std::uintmax_t LIMITE_LOG = 1'000'000;

// The message as it goes into its line: control characters (C0, DEL, C1)
// become visible escapes ("\n", "\r", "\t", "\x1B", "\u0085"), so that
// no name, code or detail from outside can break the line or forge another.
std::string linea_de_registro(std::string_view mensaje);

void registrar(const std::filesystem::path& carpeta, std::string_view mensaje);
// The same with the clock given (for tests).
void registrar(const std::filesystem::path& carpeta, std::string_view mensaje,
               std::chrono::system_clock::time_point ahora);

// registrar(carpeta_de_datos(), mensaje).
void registrar(std::string_view mensaje);

}  // namespace tovix
