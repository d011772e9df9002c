#pragma once
// Resumable multipart uploads: the record of an upload in progress, kept in
// a file of its own and updated after every part, and the part workers.
//
// The life of an upload, across this file, subidas.h and subidos.h over
// two passes: README.md, "The life of an upload".
#include <cstdint>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cliente/api.h"
#include "comun/falla.h"
#include "motor/lado_local.h"
#include "motor/reloj.h"
#include "motor/subidas.h"

namespace tovix {

struct Pendiente {
  std::string version_id;
  std::uint64_t tamano_parte = 0;
  std::uint32_t total = 0;
  bool directo = false;
  std::map<std::uint32_t, std::string> hechas;  // part number -> etag
  std::uint64_t creado = 0;                     // seconds since 1970
  // The file's size and write time when the upload was created: a file that
  // changed since must not be resumed (its parts would mix two contents).
  // Absent in records written before it was kept: those count as changed.
  std::optional<Huella> archivo;
  friend bool operator==(const Pendiente&, const Pendiente&) = default;
};

// A record older than this is ignored (6 days).
inline constexpr std::int64_t kEdadMaximaPendiente = 518400;

std::uint64_t fnv1a64(std::string_view bytes);
// The record's file name: FNV-1a of folder, lower-case path and size.
std::string nombre_pendiente(const Subida& s);

// Compact JSON, members in fixed order, `hechas` in numeric order.
std::string texto_pendiente(const Pendiente& p);
std::optional<Pendiente> leer_pendiente(std::string_view texto);

// A usable record for the candidate: readable, valid, younger than the
// limit, and made for the file as it is now (same size and write time).
std::optional<Pendiente> buscar_pendiente(const Subida& s, const LadoLocal& lado, const Reloj& reloj);
Pendiente nuevo_pendiente(const PedidoSubida& pedido, const Reloj& reloj, std::optional<Huella> archivo = {});

// Most parts a plan may have: far above what any real upload needs, low
// enough that the list of parts costs nothing.
inline constexpr std::uint32_t kPartesMaximas = 10000;

// Why plan `p` cannot be the plan of a file of `tamano` bytes: too many
// parts, no part for a non-empty file, parts of 0 bytes, parts that fall
// short of the size or a whole part beyond it. Empty when it fits. Checked
// before anything is sized from the plan's numbers.
std::string plan_incoherente(const Pendiente& p, std::uint64_t tamano);

// How many part workers: up to 4 while 4 parts stay within 64 MiB, one for
// parts above 64 MiB, never more than the parts to send.
std::size_t trabajadores_de_partes(std::uint64_t tamano_parte, std::size_t por_enviar);
// Length of part n (1-based) of a file of `tamano` bytes.
std::uint64_t largo_de_parte(const Pendiente& p, std::uint64_t tamano, std::uint32_t n);

// Sends the missing parts, then confirms every etag in order, unless the
// file changed since the record was made (then it fails, and the record is
// deleted so that the next pass starts over). The record's file is kept on
// other failures (for a later pass), deleted on success and on a 404 or 409
// from the service. `antes_de_confirmar` runs just before the confirmation
// is sent; when it fails, nothing is confirmed and that is the failure.
Hecho subir_por_partes(const Subida& s, Pendiente p, const ApiMotor& cliente, const LadoLocal& lado, Cupo& cupo,
                       const Reloj& reloj, const std::function<Hecho()>& antes_de_confirmar = {});

}  // namespace tovix
