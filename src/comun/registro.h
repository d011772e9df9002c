#pragma once
// The log: one line "{seconds} {message}\n" appended to tovix.log in the
// data folder, rotated to tovix.log.1 past 1,000,000 bytes. Never fails.
//
// The parts of the program write through a Registro handed to them; each
// program's composition root decides where the lines go (the data folder's
// log), and tests keep them in memory.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tovix {

// Where log lines go. Must be safe to call from any thread.
using Registro = std::function<void(std::string_view mensaje)>;

inline constexpr std::uintmax_t LIMITE_LOG = 1'000'000;

// The message as it goes into its line: control characters (C0, DEL, C1)
// become visible escapes ("\n", "\r", "\t", "\x1B", "\u0085"), so that
// no name, code or detail from outside can break the line or forge another.
std::string linea_de_registro(std::string_view mensaje);

void registrar(const std::filesystem::path& carpeta, std::string_view mensaje);
// The same with the clock given (for tests).
void registrar(const std::filesystem::path& carpeta, std::string_view mensaje,
               std::chrono::system_clock::time_point ahora);

// A Registro writing to carpeta/tovix.log.
Registro registro_en(std::filesystem::path carpeta);

// The program's log, for the parts of the Windows shell that outlive any one
// session (crash handler, tray, Explorer callbacks). Set by the composition
// root before any thread starts; lines written while none is set are lost.
// Returns the one it replaces (tests put it back).
Registro poner_registro_del_programa(Registro registro);

// Writes to the program's log.
void registrar(std::string_view mensaje);

// The description of an exception for the crash line.
std::string describir_excepcion(const std::exception_ptr& e);

// Runs `cuerpo`, turning an escaping exception into one crash line in the
// program's log so that the calling thread ends quietly and the process
// goes on.
void sin_escapes(const std::function<void()>& cuerpo);

}  // namespace tovix
