#pragma once
// The few things of the operating system that portable code needs.
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace tovix {

// An environment variable as UTF-8; absent when unset or not valid Unicode.
std::optional<std::string> leer_entorno(const char* nombre);

// The system's folder for temporary files.
std::filesystem::path carpeta_temporal();

// The system's text for the last error of the calling thread
// (errno on Linux, GetLastError on Windows).
std::string texto_ultimo_error();

// `t` broken down in the system's time zone (a zeroed time when the system
// cannot).
std::tm hora_local(std::time_t t);

}  // namespace tovix
