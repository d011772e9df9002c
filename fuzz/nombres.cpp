// The rules that name and place the user's items: which names Windows can
// hold, the names of conflict copies, and what a creation does with the
// item it finds at its path. Any input gives an answer; a copy of a name
// Windows can hold is one it can hold too, is never longer than a name can
// be, keeps the name's extension when it leaves room and never holds a
// "/"; a file that is not one of the engine's placeholders is adopted only
// with a proof that matches it, and only a placeholder is ever deleted to
// make room.
//
// Input: 8 bytes of seconds, a byte of flags and counter, 16 bytes of entry
// facts, then the name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "comun/unicode.h"
#include "exigir.h"
#include "motor/lado_reglas.h"
#include "motor/nombres.h"

using namespace tovix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  constexpr std::size_t kCabecera = 8 + 1 + 16;
  if (largo < kCabecera) return 0;
  std::int64_t segundos;
  std::memcpy(&segundos, datos, 8);
  const std::uint8_t banderas = datos[8];
  const std::uint8_t* hechos = datos + 9;
  const std::string nombre(reinterpret_cast<const char*>(datos) + kCabecera, largo - kCabecera);

  // Windows names.
  const bool permitido = nombre_permitido_en_windows(nombre);
  if (!permitido) EXIGIR(!texto_nombre_no_permitido(nombre).empty());

  // Conflict copies. Dates far from now only need to be some text.
  segundos = static_cast<std::int64_t>(static_cast<std::uint64_t>(segundos) % (std::uint64_t{1} << 40));
  const bool con_extension = banderas & 1;
  const unsigned n = (banderas >> 1) + 1u;
  const std::string copia = nombre_conflicto(nombre, segundos, n, con_extension);
  EXIGIR(copia == nombre_conflicto(nombre, segundos, n, con_extension));
  // (Names come from the disk as valid text: invalid units are U+FFFD.)
  if (es_utf8_valido(nombre)) EXIGIR(copia != nombre && copia.find(" (conflicto ") != std::string::npos);
  if (nombre.find('/') == std::string::npos) EXIGIR(copia.find('/') == std::string::npos);
  if (es_utf8_valido(nombre)) EXIGIR(es_utf8_valido(copia));
  if (permitido && utf16_de_utf8(copia).size() <= 255) EXIGIR(nombre_permitido_en_windows(copia));
  // Never longer than a name can be; the extension kept when it leaves room.
  if (es_utf8_valido(nombre)) EXIGIR(utf16_de_utf8(copia).size() <= 255);
  if (const auto punto = nombre.rfind('.'); es_utf8_valido(nombre) && con_extension && punto != std::string::npos &&
                                            punto > 0 && utf16_de_utf8(nombre.substr(punto)).size() <= 200)
    EXIGIR(copia.ends_with(nombre.substr(punto)));
  EXIGIR(copia != nombre_conflicto(nombre, segundos, n + 1, con_extension));

  // What a creation does with the item already there.
  EntradaLocal hay;
  hay.nombre = nombre;
  hay.clase = static_cast<ClaseEntrada>(hechos[0] % 4);
  hay.tamano = hechos[1] % 4;
  hay.modificado = hechos[2] % 4;
  hay.es_marcador = hechos[3] & 1;
  if (hechos[3] & 2) hay.identidad = std::string(1, static_cast<char>('a' + hechos[4] % 3));
  hay.en_sync = hechos[3] & 4;
  hay.con_contenido = hechos[3] & 8;
  const bool quiere_carpeta = hechos[5] & 1;
  const bool conocida = hechos[5] & 2;
  const Nodo nodo{nombre, std::string(1, static_cast<char>('a' + hechos[6] % 3)), quiere_carpeta, hechos[7] % 4u, "v"};
  std::optional<Huella> subida;
  if (hechos[8] & 1) subida = Huella{hechos[9] % 4u, hechos[10] % 4};
  const Ocupado o = decidir_ocupado(quiere_carpeta, hay, nodo, subida, conocida);
  const bool probado =
      subida && subida->tamano == hay.tamano && subida->modificado == hay.modificado && hay.tamano == nodo.tamano;
  if (!quiere_carpeta && hay.clase == ClaseEntrada::Archivo && !hay.es_marcador)
    EXIGIR(o == Ocupado::Apartar || (o == Ocupado::Adoptar && probado));
  if (o == Ocupado::Reemplazar) EXIGIR(hay.clase == ClaseEntrada::Archivo && hay.es_marcador && hay.identidad);
  if (hay.clase == ClaseEntrada::Enlace || hay.clase == ClaseEntrada::Otro)
    EXIGIR(o == Ocupado::Apartar || o == Ocupado::Rechazar);
  if (o == Ocupado::Adoptar) EXIGIR((hay.clase == ClaseEntrada::Carpeta) == quiere_carpeta);
  return 0;
}
