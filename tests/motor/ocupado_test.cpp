// Cases the whole-engine simulation met where a pass never settled: what a
// creation does with the item already at its path, and what the listing
// offers for upload.
#include <gtest/gtest.h>

#include "apoyo/temporal.h"
#include "motor/lado_archivos.h"
#include "motor/lado_reglas.h"

namespace tovix {
namespace {

EntradaLocal marcador(std::string id, bool en_sync, ClaseEntrada clase = ClaseEntrada::Archivo) {
  EntradaLocal e;
  e.nombre = "docs";
  e.clase = clase;
  e.tamano = clase == ClaseEntrada::Archivo ? 23 : 0;
  e.modificado = clase == ClaseEntrada::Archivo ? 1021 : 0;
  e.es_marcador = true;
  e.identidad = std::move(id);
  e.en_sync = en_sync;
  e.con_contenido = true;
  return e;
}

EntradaLocal con_tamano(EntradaLocal e, std::uint64_t tamano) {
  e.tamano = tamano;
  return e;
}
EntradaLocal sin_contenido(EntradaLocal e) {
  e.con_contenido = false;
  return e;
}

EntradaLocal sin_datos(std::uint64_t tamano) {
  EntradaLocal e;
  e.nombre = "docs";
  e.clase = ClaseEntrada::Archivo;
  e.tamano = tamano;
  e.sin_datos = true;
  e.con_contenido = false;
  return e;
}

TEST(Ocupado, LoQueSeHaceConLoQueYaEsta) {
  const Nodo archivo{"docs", "nuevo", false, 23, "v1"};
  const Nodo carpeta{"docs", "nuevo", true, 0, ""};
  const Huella subida{23, 1021};
  struct Fila {
    const char* que;
    bool quiere_carpeta;
    EntradaLocal hay;
    std::optional<Huella> subida;
    Ocupado esperado;
    bool conocida = false;  // the state holds the path
  } filas[] = {
      // An edited placeholder kept as a conflict copy is still a placeholder
      // of the old item; once this program uploaded it, unchanged, the
      // service holds its bytes and the new placeholder may take its place.
      // Set aside again, it would be uploaded again on every pass.
      {"copia de un marcador editado, subida", false, marcador("viejo", false), subida, Ocupado::Reemplazar},
      {"marcador editado, no subido", false, marcador("viejo", false), std::nullopt, Ocupado::Apartar},
      {"marcador editado, cambiado tras subirlo", false, marcador("viejo", false), Huella{23, 999}, Ocupado::Apartar},
      {"marcador del mismo id", false, marcador("nuevo", true), std::nullopt, Ocupado::Adoptar},
      // The state lost it (a power cut before the save) and the service has
      // a new version meanwhile: the bytes here are of an older one, marked
      // in sync, so nothing of the user's; adopted, they would stand for
      // the new version for good.
      {"marcador del mismo id con los bytes de otra versión", false, con_tamano(marcador("nuevo", true), 30),
       std::nullopt, Ocupado::Reemplazar},
      // Without its bytes here, its size is still the old version's: kept,
      // opening it would fail for want of bytes, pass after pass.
      {"marcador del mismo id sin contenido, de otro tamaño", false,
       sin_contenido(con_tamano(marcador("nuevo", true), 30)), std::nullopt, Ocupado::Reemplazar},
      {"marcador de otro id", false, marcador("viejo", true), std::nullopt, Ocupado::Reemplazar},
      // A folder the service deleted, kept for the user's files in it: a new
      // service folder of that name must not fail on every pass; the kept
      // one goes aside with what it holds.
      {"carpeta marcador de otro id", true, marcador("viejo", true, ClaseEntrada::Carpeta), std::nullopt,
       Ocupado::Apartar},
      {"carpeta marcador del mismo id", true, marcador("nuevo", true, ClaseEntrada::Carpeta), std::nullopt,
       Ocupado::Adoptar},
      // The engine's folder at a path the state holds, which the service
      // replaced by another there: its content is brought in line path by
      // path, so it stays as it is.
      {"carpeta marcador de otro id en el estado", true, marcador("viejo", true, ClaseEntrada::Carpeta), std::nullopt,
       Ocupado::Conservar, true},
      {"marcador de otro id en el estado", false, marcador("viejo", true), std::nullopt, Ocupado::Reemplazar, true},
      // A plain file holding no data at all of the node's size: this side's
      // placeholder whose mark a power cut lost. Of another size it may be
      // anyone's.
      {"archivo sin datos del tamaño del nodo", false, sin_datos(23), std::nullopt, Ocupado::Adoptar},
      {"archivo sin datos de otro tamaño", false, sin_datos(24), std::nullopt, Ocupado::Apartar},
  };
  for (const auto& f : filas)
    EXPECT_EQ(decidir_ocupado(f.quiere_carpeta, f.hay, f.quiere_carpeta ? carpeta : archivo, f.subida, f.conocida),
              f.esperado)
        << f.que;
}

// A placeholder whose content is on the service, left out of the state (the
// power went before the state was saved) and then gone from the service,
// has nothing of the user's: offered for upload it could never be read, and
// the service would get an upload created on every pass.
TEST(Ocupado, UnMarcadorSinContenidoNoSeOfreceParaSubir) {
  prueba::CarpetaTemporal t;
  const auto raiz = t / "Tovix";
  std::filesystem::create_directory(raiz);
  auto marcas = std::make_shared<Marcas>();
  {
    LadoArchivos lado(raiz, {}, t / "subidas", marcas);
    ASSERT_TRUE(lado.crear_archivo_local("informe.txt", Nodo{"informe.txt", "a1", false, 10, "v1"}));
  }
  prueba::escribir(raiz / "nuevo.txt", "del usuario");
  LadoArchivos lado(raiz, {}, t / "subidas", marcas);
  auto nuevos = lado.listar_nuevos();
  ASSERT_TRUE(nuevos) << nuevos.error().texto();
  EXPECT_EQ(*nuevos, (std::vector<ArchivoNuevo>{{"nuevo.txt", 11}}));
}

}  // namespace
}  // namespace tovix
