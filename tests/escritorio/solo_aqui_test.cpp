#include "escritorio/solo_aqui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "apoyo/temporal.h"
#include "comun/archivos.h"
#include "comun/unicode.h"

namespace tovix {
namespace {

using prueba::CarpetaTemporal;
using namespace std::string_literals;

constexpr Idioma IN = Idioma::Ingles;
constexpr Idioma ES = Idioma::Espanol;
constexpr std::int64_t HORA = 3600;

TEST(SoloAqui, CadaElementoSeLeeConSuMotivoEnElIdiomaDelUsuario) {
  const std::string json = R"({"actualizado": "2027-01-05T03:10:00Z", "total": 7, "elementos": [
      {"ruta": "Año 2026/Informe.pdf", "motivo": "editado", "fecha": "2027-01-05T02:59:30Z"},
      {"ruta": "Nuevo", "motivo": "carpeta_local", "detalle": "2"},
      {"ruta": "Uno", "motivo": "carpeta_local", "detalle": 1},
      {"ruta": "a/b/con:dos.txt", "motivo": "nombre", "detalle": "nombre no válido"},
      {"ruta": "grande.iso", "motivo": "subida_fallida", "detalle": "la API respondió 413: demasiado"},
      {"ruta": "x.txt", "motivo": "en_espera", "fecha": "no es fecha"},
      {"ruta": "y (conflicto).txt", "motivo": "copia"},
      {"ruta": "z", "motivo": "otra cosa"},
      {"motivo": "editado"}, 3]})";
  struct Fila {
    Idioma idioma;
    std::size_t i;
    MotivoFila motivo;
    std::string nombre, carpeta, texto, fecha;
  };
  const Fila filas[] = {
      {IN, 0, MotivoFila::Editado, "Informe.pdf", "Tovix\\Año 2026",
       "Changed here; changes to synced files aren't uploaded", "2027-01-05 03:59"},
      {ES, 0, MotivoFila::Editado, "Informe.pdf", "Tovix\\Año 2026",
       "Cambió aquí; los cambios en archivos sincronizados no se suben", "2027-01-05 03:59"},
      {IN, 1, MotivoFila::CarpetaLocal, "Nuevo", "Tovix", "A folder made here, 2 files; folders aren't uploaded", ""},
      {ES, 1, MotivoFila::CarpetaLocal, "Nuevo", "Tovix",
       "Una carpeta hecha aquí, 2 archivos; las carpetas no se suben", ""},
      {IN, 2, MotivoFila::CarpetaLocal, "Uno", "Tovix", "A folder made here, 1 file; folders aren't uploaded", ""},
      {IN, 3, MotivoFila::Nombre, "con:dos.txt", "Tovix\\a\\b", "A name Tovix or Windows doesn't accept; rename it",
       ""},
      // The failure's log text is Spanish: the window says it in the user's words.
      {IN, 4, MotivoFila::SubidaFallida, "grande.iso", "Tovix", "The upload failed; Tovix tries again every minute",
       ""},
      {ES, 5, MotivoFila::EnEspera, "x.txt", "Tovix", "En espera: las subidas están en pausa", ""},
      {ES, 6, MotivoFila::Copia, "y (conflicto).txt", "Tovix", "Una copia de conflicto, todavía sin subir", ""},
      {IN, 7, MotivoFila::Otro, "z", "Tovix", "Not in Tovix", ""},
  };
  for (const Fila& f : filas) {
    auto lista = leer_solo_aqui(json, f.idioma, HORA);
    ASSERT_TRUE(lista);
    EXPECT_EQ(lista->total, 8u);  // never fewer than listed
    ASSERT_EQ(lista->filas.size(), 8u);
    const FilaSoloAqui& r = lista->filas[f.i];
    EXPECT_EQ(r.motivo, f.motivo) << f.i;
    EXPECT_EQ(r.nombre, f.nombre) << f.i;
    EXPECT_EQ(r.carpeta, f.carpeta) << f.i;
    EXPECT_EQ(r.texto_motivo, f.texto) << f.i;
    EXPECT_EQ(r.fecha, f.fecha) << f.i;
  }
  auto mas = leer_solo_aqui(R"({"total": 12000, "elementos": [{"ruta": "a", "motivo": "editado"}]})", IN, 0);
  ASSERT_TRUE(mas);
  EXPECT_EQ(mas->total, 12000u);
  for (std::string_view malo : {"", "[]", "{}", "{\"elementos\": 3}", "{\"elementos\": [", "null"})
    EXPECT_FALSE(leer_solo_aqui(malo, IN, 0)) << malo;
}

TEST(SoloAqui, LaActividadVaDeLoMasNuevoALoMasViejo) {
  const std::string actual =
      "{\"hora\":\"2027-01-05T03:00:00Z\",\"accion\":\"creado\",\"ruta\":\"a/uno.txt\",\"motivo\":\"nuevo\"}\n"
      "no es json\n"
      "{\"hora\":\"2027-01-05T03:01:00Z\",\"accion\":\"movido\",\"ruta\":\"a/uno.txt\",\"a\":\"b/uno.txt\"}\n"
      "{\"hora\":\"2027-01-05T03:02:00Z\",\"accion\":\"retenido\",\"ruta\":\"c.txt\"}\n"
      "{\"hora\":\"2027-01-05T03:03:00Z\",\"accion\":\"borr";  // cut short
  const std::string anterior =
      "{\"hora\":\"2027-01-04T23:00:00Z\",\"accion\":\"subido\",\"ruta\":\"viejo.txt\"}\r\n"
      "{\"hora\":\"2027-01-04T23:30:00Z\",\"accion\":\"algo nuevo\",\"ruta\":\"otro.txt\"}\r\n";
  const std::vector<FilaActividad> en = {
      {"2027-01-05 03:02", "Held back: it would remove a file from this PC", "c.txt"},
      {"2027-01-05 03:01", "Moved in Explorer and in Tovix", "a\\uno.txt \u2192 b\\uno.txt"},
      {"2027-01-05 03:00", "Added from Tovix", "a\\uno.txt"},
      {"2027-01-04 23:30", "Changed", "otro.txt"},
      {"2027-01-04 23:00", "Uploaded", "viejo.txt"},
  };
  EXPECT_EQ(leer_actividad(actual, anterior, IN, 0, 100), en);
  EXPECT_EQ(leer_actividad(actual, anterior, IN, 0, 2), std::vector<FilaActividad>(en.begin(), en.begin() + 2));
  const auto es = leer_actividad(actual, "", ES, -3 * HORA, 100);
  ASSERT_EQ(es.size(), 3u);
  EXPECT_EQ(es[2], (FilaActividad{"2027-01-05 00:00", "Llegó de Tovix", "a\\uno.txt"}));
  EXPECT_TRUE(leer_actividad("", "", IN, 0, 100).empty());
  // Every action of the journal has its own words in both languages.
  for (Idioma i : {IN, ES})
    for (std::string_view a :
         {"creado", "reemplazado", "borrado", "copia_conflicto", "subido", "adoptado", "renombrado", "movido",
          "borrado_explorador", "rechazado_explorador", "fijado", "liberado", "retenido"}) {
      const std::string linea = "{\"hora\":\"2027-01-05T03:00:00Z\",\"accion\":\"" + std::string(a) + "\"}";
      const auto f = leer_actividad(linea, "", i, 0, 1);
      ASSERT_EQ(f.size(), 1u);
      EXPECT_NE(f[0].accion, textos_solo_aqui(i).accion_otra) << a;
    }
}

TEST(SoloAqui, LosRetenidosDicenQueLesPasaria) {
  const std::string json = R"({"actualizado": "x", "total": 3, "elementos": [
      {"ruta": "Obras/plano.dwg", "accion": "borrar"}, {"ruta": "precios.xlsx", "accion": "reemplazar"}]})";
  auto en = leer_retenidos(json, IN);
  ASSERT_TRUE(en);
  EXPECT_EQ(en->total, 3u);
  ASSERT_EQ(en->filas.size(), 2u);
  EXPECT_EQ(en->filas[0], (FilaRetenido{"Obras/plano.dwg", false, "plano.dwg", "Tovix\\Obras",
                                        "Would be deleted (it was deleted in Tovix)"}));
  EXPECT_EQ(en->filas[1].cambio, "Would be replaced with the version in Tovix");
  auto es = leer_retenidos(json, ES);
  ASSERT_TRUE(es);
  EXPECT_EQ(es->filas[1].cambio, "Se reemplazaría por la versión de Tovix");
  EXPECT_FALSE(leer_retenidos("[]", IN));
}

TEST(SoloAqui, FechasYSellos) {
  const std::pair<std::int64_t, std::string> casos[] = {
      {0, "1970-01-01 00:00"},
      {1767323045, "2026-01-02 03:04"},
      {951782400, "2000-02-29 00:00"},
      {-60, "1969-12-31 23:59"},
  };
  for (const auto& [s, texto] : casos) EXPECT_EQ(texto_de_fecha(s), texto) << s;
  EXPECT_EQ(sello_de_copia(1767323045), "2026-01-02 0304");
}

TEST(SoloAqui, ElNombreDeLaCopiaEditada) {
  struct Caso {
    std::string_view nombre;
    unsigned intento;
    std::string esperado;
  };
  const Caso casos[] = {
      {"Informe.pdf", 1, "Informe (editado 2027-01-05 0312).pdf"},
      {"Informe.pdf", 2, "Informe (editado 2027-01-05 0312) (2).pdf"},
      {"archivo.tar.gz", 1, "archivo.tar (editado 2027-01-05 0312).gz"},
      {"LEEME", 1, "LEEME (editado 2027-01-05 0312)"},
      {".bashrc", 3, ".bashrc (editado 2027-01-05 0312) (3)"},
      {"año ñandú.docx", 1, "año ñandú (editado 2027-01-05 0312).docx"},
  };
  for (const Caso& c : casos) EXPECT_EQ(nombre_editado(c.nombre, "2027-01-05 0312", c.intento), c.esperado);
}

TEST(SoloAqui, SoloRutasQueQuedanDentroDeLaCarpeta) {
  for (std::string_view bien : {"a.txt", "Año 2026/Informe.pdf", "a/b/c", "..a/b.."})
    EXPECT_TRUE(ruta_relativa_segura(bien)) << bien;
  for (std::string_view mal : {"", "/etc/passwd", "a//b", "a/", "../x", "a/../../x", "./a", "C:/x", "a\\..\\x"})
    EXPECT_FALSE(ruta_relativa_segura(mal)) << mal;
  EXPECT_TRUE(dentro_de("/h/ana/Tovix/a", "/h/ana/Tovix"));
  EXPECT_TRUE(dentro_de("/h/ana/tovix", "/h/ana/Tovix/"));
  EXPECT_TRUE(dentro_de("/h/ana/Tovix/x/../y", "/h/ana/Tovix"));
  EXPECT_FALSE(dentro_de("/h/ana/Tovix (copia 2027-01-05 0312)", "/h/ana/Tovix"));
  EXPECT_FALSE(dentro_de("/h/ana/Tovix/../otra", "/h/ana/Tovix"));
}

// Bytes that a text copy would change: every byte value, CR LF, NUL.
std::string bytes_raros(std::size_t n, unsigned semilla) {
  std::mt19937 g(semilla);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g() & 0xFF);
  return s + "\r\n\0\x1a"s;
}

TEST(SoloAqui, SubirComoNuevoCopiaAlLadoConContadorYSinTocarElOriginal) {
  CarpetaTemporal tmp;
  const fs::path sync = tmp.ruta() / "Tovix", datos = tmp.ruta() / "datos";
  const std::string contenido = bytes_raros(300'000, 1);
  ASSERT_TRUE(crear_carpetas(sync / "Año 2026"));
  ASSERT_TRUE(escribir_archivo(sync / ruta_de_utf8("Año 2026/Informe.pdf"), contenido));
  const std::string sello = "2027-01-05 0312";
  for (const std::string esperado :
       {"Año 2026/Informe (editado 2027-01-05 0312).pdf", "Año 2026/Informe (editado 2027-01-05 0312) (2).pdf",
        "Año 2026/Informe (editado 2027-01-05 0312) (3).pdf"}) {
    auto r = copiar_como_nuevo(sync, "Año 2026/Informe.pdf", sello, datos);
    ASSERT_TRUE(r) << r.error().texto();
    EXPECT_EQ(*r, esperado);
    EXPECT_EQ(leer_archivo(sync / ruta_de_utf8(*r)).value_or(""), contenido);
  }
  EXPECT_EQ(leer_archivo(sync / ruta_de_utf8("Año 2026/Informe.pdf")).value_or(""), contenido);
  // Nothing half-written was ever left in the sync folder, nor after.
  std::size_t en_sync = 0;
  for (auto& e : fs::recursive_directory_iterator(sync)) en_sync += e.is_regular_file();
  EXPECT_EQ(en_sync, 4u);
  EXPECT_TRUE(fs::is_empty(datos));
  for (std::string_view mala : {"../fuera.txt", "Año 2026", "no-existe.txt", ""})
    EXPECT_FALSE(copiar_como_nuevo(sync, mala, sello, datos)) << mala;
  EXPECT_FALSE(fs::exists(tmp.ruta() / "fuera (editado 2027-01-05 0312).txt"));
}

TEST(SoloAqui, GuardarUnaCopiaDejaLosBytesFueraDeLaCarpeta) {
  CarpetaTemporal tmp;
  const fs::path perfil = tmp.ruta(), sync = perfil / "Tovix";
  std::vector<std::string> rutas;
  std::vector<std::string> contenidos;
  for (int i = 0; i < 30; ++i) {
    const std::string r = "Obra " + std::to_string(i % 3) + "/plano " + std::to_string(i) + ".dwg";
    ASSERT_TRUE(crear_carpetas((sync / ruta_de_utf8(r)).parent_path()));
    contenidos.push_back(bytes_raros(static_cast<std::size_t>(i) * 7000, static_cast<unsigned>(i)));
    ASSERT_TRUE(escribir_archivo(sync / ruta_de_utf8(r), contenidos.back()));
    rutas.push_back(r);
  }
  ASSERT_TRUE(crear_carpetas(sync / "Vacía por dentro/sub"));
  ASSERT_TRUE(escribir_archivo(sync / "Vacía por dentro/sub/x.bin", "\0\1\2"s));
  rutas.push_back("Vacía por dentro");                                            // a held folder: the files below it
  rutas.push_back("ya no está.txt");                                              // gone meanwhile: nothing to keep
  ASSERT_TRUE(fs::create_directories(perfil / "Tovix (copia 2027-01-05 0312)"));  // taken

  auto r = guardar_copia(sync, perfil, rutas, "2027-01-05 0312");
  ASSERT_TRUE(r) << r.error().texto();
  EXPECT_EQ(*r, perfil / "Tovix (copia 2027-01-05 0312) (2)");
  EXPECT_FALSE(dentro_de(*r, sync));
  for (std::size_t i = 0; i < contenidos.size(); ++i)
    EXPECT_EQ(leer_archivo(*r / ruta_de_utf8(rutas[i])).value_or("?"), contenidos[i]) << rutas[i];
  EXPECT_EQ(leer_archivo(*r / "Vacía por dentro/sub/x.bin").value_or("?"), "\0\1\2"s);
  std::size_t copiados = 0;
  for (auto& e : fs::recursive_directory_iterator(*r)) copiados += e.is_regular_file();
  EXPECT_EQ(copiados, 31u);  // no temporary file left behind

  // Never inside the sync folder, and never through a path leading out of it.
  EXPECT_FALSE(guardar_copia(sync, sync, rutas, "s"));
  EXPECT_FALSE(guardar_copia(sync, sync / "Obra 1", rutas, "s"));
  EXPECT_FALSE(fs::exists(sync / "Tovix (copia s)"));
  const std::vector<std::string> afuera = {"Obra 0/plano 0.dwg", "../../etc/passwd"};
  EXPECT_FALSE(guardar_copia(sync, perfil, afuera, "t"));
  EXPECT_FALSE(fs::exists(perfil / "Tovix (copia t)"));
}

// A measurer with a fixed advance per character: enough to check the
// layout's arithmetic at any DPI.
class MedidorFijo final : public Medidor {
 public:
  explicit MedidorFijo(int dpi) : dpi_(dpi) {}
  int ancho(std::string_view texto, bool) const override {
    return escalar(7, dpi_) * static_cast<int>(utf16_de_utf8(texto).size());
  }
  int alto(std::string_view texto, bool titulo, int ancho) const override {
    const int por_linea = std::max(1, ancho / std::max(1, escalar(7, dpi_)));
    const int n = static_cast<int>(utf16_de_utf8(texto).size());
    return escalar(titulo ? 28 : 18, dpi_) * std::max(1, (n + por_linea - 1) / por_linea);
  }

 private:
  int dpi_;
};

TEST(SoloAqui, LaVentanaCabeSinChoquesEnCadaEscalaEIdioma) {
  for (Idioma idioma : {IN, ES})
    for (int dpi : {96, 120, 144, 192}) {
      const MedidorFijo medidor(dpi);
      for (auto [ancho, alto] :
           {std::pair{ANCHO_SOLO_AQUI, ALTO_SOLO_AQUI}, std::pair{ANCHO_MINIMO_SOLO_AQUI, ALTO_MINIMO_SOLO_AQUI}}) {
        const int w = escalar(ancho, dpi), h = escalar(alto, dpi);
        const DisposicionSoloAqui d = disponer_solo_aqui(idioma, medidor, dpi, w, h);
        for (auto pestana : {PestanaSoloAqui::SoloAqui, PestanaSoloAqui::Actividad, PestanaSoloAqui::Retenidos}) {
          SCOPED_TRACE(testing::Message() << "idioma " << int(idioma) << " dpi " << dpi << " " << w << "x" << h
                                          << " tab " << int(pestana));
          std::vector<Rectangulo> vistos;
          for (std::size_t i = 0; i < NUM_PIEZAS_SOLO_AQUI; ++i)
            if (visible_en_pestana(static_cast<PiezaSoloAqui>(i), pestana)) vistos.push_back(d.piezas[i]);
          for (std::size_t i = 0; i < vistos.size(); ++i) {
            const Rectangulo& a = vistos[i];
            EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.ancho <= w && a.y + a.alto <= h && a.ancho > 0 && a.alto > 0)
                << i;
            for (std::size_t j = i + 1; j < vistos.size(); ++j) {
              const Rectangulo& b = vistos[j];
              EXPECT_FALSE(a.x < b.x + b.ancho && b.x < a.x + a.ancho && a.y < b.y + b.alto && b.y < a.y + a.alto)
                  << i << " and " << j;
            }
          }
          // The columns fill the list and none is left without room.
          const auto columnas = columnas_de(textos_solo_aqui(idioma), pestana, d[PiezaSoloAqui::ListaSoloAqui].ancho,
                                            dpi, medidor.ancho(MUESTRA_FECHA, false));
          int suma = 0;
          for (const Columna& c : columnas) {
            EXPECT_GE(c.ancho, escalar(60, dpi)) << c.titulo;
            // A date is never cut.
            const TextosSoloAqui& t = textos_solo_aqui(idioma);
            if (c.titulo == t.columna_fecha || c.titulo == t.columna_hora) {
              EXPECT_GE(c.ancho, medidor.ancho(MUESTRA_FECHA, false)) << c.titulo;
            }
            suma += c.ancho;
          }
          EXPECT_EQ(suma, d[PiezaSoloAqui::ListaSoloAqui].ancho - escalar(24, dpi));
        }
        // Each button's text fits it.
        const TextosSoloAqui& t = textos_solo_aqui(idioma);
        for (auto [p, texto] : {std::pair{PiezaSoloAqui::SubirNuevo, t.boton_subir_nuevo},
                                std::pair{PiezaSoloAqui::CopiaAplicar, t.boton_copia_aplicar},
                                std::pair{PiezaSoloAqui::Cerrar, t.boton_cerrar}})
          EXPECT_GE(d[p].ancho, medidor.ancho(texto, false)) << texto;
        // The text above the list holds the longest of its texts.
        const std::string largo = intro_de(t, PestanaSoloAqui::SoloAqui, 10'000, 123'456);
        EXPECT_GE(d[PiezaSoloAqui::Intro].alto, medidor.alto(largo, false, d[PiezaSoloAqui::Intro].ancho)) << largo;
      }
    }
}

TEST(SoloAqui, ElTextoDeCadaPestana) {
  const TextosSoloAqui& t = textos_solo_aqui(IN);
  EXPECT_EQ(intro_de(t, PestanaSoloAqui::SoloAqui, 0, 0), t.vacio_solo_aqui);
  EXPECT_EQ(intro_de(t, PestanaSoloAqui::SoloAqui, 3, 3), t.intro_solo_aqui);
  EXPECT_EQ(intro_de(t, PestanaSoloAqui::SoloAqui, 10'000, 10'250),
            std::string(t.intro_solo_aqui) + " \u2026and 250 more not listed here.");
  EXPECT_EQ(intro_de(t, PestanaSoloAqui::Actividad, 0, 0), t.vacio_actividad);
  EXPECT_EQ(intro_de(t, PestanaSoloAqui::Retenidos, 0, 0), t.vacio_retenidos);
  EXPECT_EQ(intro_de(t, PestanaSoloAqui::Retenidos, 60, 60), t.intro_retenidos);
  EXPECT_EQ(argumentos_seleccionar(L"C:\\users\\ana\\Tovix\\a b.txt"), L"/select,\"C:\\users\\ana\\Tovix\\a b.txt\"");
}

}  // namespace
}  // namespace tovix
