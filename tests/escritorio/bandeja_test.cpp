#include "escritorio/bandeja.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comun/cartero.h"
#include "comun/unicode.h"

namespace tovix {
namespace {

constexpr std::uint32_t BARRA = 0xC123;  // what RegisterWindowMessageW might hand out

TEST(Bandeja, CadaMensajeTieneSuReaccionEnAmbosIdiomas) {
  for (Idioma idioma : {Idioma::Ingles, Idioma::Espanol, static_cast<Idioma>(7)}) {
    const Textos& t = textos(idioma);
    const MensajesFalla& m = mensajes_de_falla(idioma);
    struct Caso {
      std::uint32_t mensaje;
      std::uintptr_t wparam;
      std::intptr_t lparam;
      Reaccion esperada;
    };
    const std::vector<Caso> casos = {
        {MSG_ICONO, 1, 0x0202, {Paso::AbrirCarpeta}},
        {MSG_ICONO, 1, 0x7FFF0202, {Paso::AbrirCarpeta}},  // only the low word counts
        {MSG_ICONO, 1, 0x0205, {Paso::Menu}},
        {MSG_ICONO, 1, 0x007B, {Paso::Menu}},
        {MSG_ICONO, 1, 0x0201, {}},  // button down
        {MSG_ICONO, 1, 0x0203, {}},  // double click
        {MSG_ICONO, 1, 0x0200, {}},  // mouse move
        {MSG_ICONO, 1, 0x0405, {Paso::GloboPulsado}},
        {MSG_ESTADO, 0, 0, {Paso::Tooltip, t.estado_al_dia}},
        {MSG_ESTADO, 1, 0, {Paso::Tooltip, t.estado_sincronizando}},
        {MSG_ESTADO, 2, 0, {Paso::Tooltip, t.estado_sin_internet}},
        {MSG_ESTADO, 3, 0, {Paso::Tooltip, t.estado_con_fallas}},
        {MSG_ESTADO, 4, 0, {Paso::Tooltip, t.estado_no_responde}},
        {MSG_ESTADO, 5, 0, {Paso::Tooltip, t.estado_subidas_en_pausa}},
        {MSG_ESTADO, 6, 0, {Paso::Tooltip, t.estado_en_pausa}},
        {MSG_ESTADO, 7, 0, {Paso::Tooltip, t.estado_disco_lleno}},
        {MSG_ESTADO, 8, 0, {Paso::Tooltip, t.estado_direccion_rechazada}},  // the window names the address
        {MSG_ESTADO, 9, 0, {Paso::Tooltip, t.estado_con_fallas}},
        {MSG_ESTADO, ~std::uintptr_t{0}, 0, {Paso::Tooltip, t.estado_con_fallas}},
        {MSG_SESION_TERMINADA, 0, 0, {Paso::Terminar, {}, MotivoSalida::SesionTerminada}},
        {MSG_CUENTA_LISTA, 0, 0, {Paso::Seguir, {}, MotivoSalida::CuentaLista}},
        {MSG_AVISO_CAMBIO, 0, 0, {Paso::Globo, t.cambio_carpeta_no_lista}},
        {MSG_AVISO_CAMBIO, 1, 0, {Paso::Globo, t.cambio_sin_permiso}},
        {MSG_AVISO_CAMBIO, 2, 0, {Paso::Globo, t.cambio_no_guardado}},
        {MSG_AVISO_CAMBIO, 7, 0, {Paso::Globo, t.cambio_no_guardado}},
        {MSG_MOTIVO_SUBIDAS, 0, 0, {Paso::Globo, m.plan_lleno}},
        {MSG_MOTIVO_SUBIDAS, 1, 0, {}},
        {MSG_MOTIVO_SUBIDAS, 6, 0, {}},
        {BARRA, 0, 0, {Paso::Reponer}},
        {0x000F, 0, 0, {Paso::Defecto}},  // WM_PAINT
        {0x8006, 0, 0, {Paso::Defecto}},  // WM_APP+6 is not ours
    };
    for (const Caso& c : casos) {
      SCOPED_TRACE(testing::Message() << "idioma " << int(idioma) << " mensaje 0x" << std::hex << c.mensaje
                                      << " wparam " << c.wparam << " lparam " << c.lparam);
      EXPECT_EQ(reaccion_bandeja(c.mensaje, c.wparam, c.lparam, t, idioma, BARRA), c.esperada);
    }
  }
}

TEST(Bandeja, SinNumeroDeBarraNingunMensajeReponeElIcono) {
  const Textos& t = textos(Idioma::Ingles);
  EXPECT_EQ(reaccion_bandeja(0, 0, 0, t, Idioma::Ingles, 0).paso, Paso::Defecto);
  EXPECT_EQ(reaccion_bandeja(BARRA, 0, 0, t, Idioma::Ingles, 0).paso, Paso::Defecto);
}

TEST(Bandeja, ElMenuTieneSusElementosEnOrdenYSigueAlArranqueYALaPausa) {
  const Textos& t = textos(Idioma::Espanol);
  for (bool arranque : {false, true}) {
    for (bool pausado : {false, true}) {
      SCOPED_TRACE(testing::Message() << "arranque " << arranque << " pausado " << pausado);
      // The status line, never grayed, opens the window.
      ElementoMenu linea{CMD_VER_SOLO_AQUI, {}};
      linea.texto_propio = "Tovix: al día · última sincronización 10:42";
      std::vector<ElementoMenu> esperado = {
          linea,
          {0, {}, true},
          {1, t.menu_abrir_carpeta},
          {2, t.menu_abrir_web},
          {6, t.menu_sincronizar_ahora, false, false, pausado},  // no passes while paused
          {0, {}, true},
      };
      if (pausado) {
        esperado.push_back({10, t.menu_reanudar});
      } else {
        esperado.push_back({7, t.menu_pausar_hora});
        esperado.push_back({8, t.menu_pausar_manana});
        esperado.push_back({9, t.menu_pausar});
      }
      for (ElementoMenu e : std::vector<ElementoMenu>{{0, {}, true},
                                                      {3, t.menu_arranque, false, arranque},
                                                      {11, t.menu_abrir_registro},
                                                      {4, t.menu_cerrar_sesion},
                                                      {5, t.menu_salir}})
        esperado.push_back(e);
      EXPECT_EQ(menu_bandeja(t, arranque, pausado, "Tovix: al día · última sincronización 10:42"), esperado);
      // When the PC decides start at log-on, only its item changes: grayed.
      for (ElementoMenu& e : esperado)
        if (e.id == 3) e.gris = true;
      EXPECT_EQ(menu_bandeja(t, arranque, pausado, "Tovix: al día · última sincronización 10:42", true), esperado);
    }
  }
}

TEST(Bandeja, LaLineaDeEstadoDiceLaHoraSoloCuandoEstaAlDia) {
  const Textos& en = textos(Idioma::Ingles);
  const Textos& es = textos(Idioma::Espanol);
  struct Caso {
    const Textos* t;
    EstadoBandeja estado;
    const char* hora;
    std::size_t fallidos;
    std::string esperada;
  };
  const Caso casos[] = {
      {&en, EstadoBandeja::AlDia, "10:42", 0, "Tovix: up to date · last sync 10:42"},
      {&es, EstadoBandeja::AlDia, "10:42", 0, "Tovix: al día · última sincronización 10:42"},
      {&en, EstadoBandeja::AlDia, "", 0, "Tovix: up to date"},                         // no pass finished yet
      {&en, EstadoBandeja::ConFallas, "10:42", 0, "Tovix: some files couldn't sync"},  // count unknown
      {&en, EstadoBandeja::ConFallas, "10:42", 3, "Tovix: 3 files couldn't sync · See which"},
      {&en, EstadoBandeja::ConFallas, "10:42", 1, "Tovix: 1 file couldn't sync · See which"},
      {&es, EstadoBandeja::ConFallas, "10:42", 12, "Tovix: 12 archivos no se sincronizaron · Ver cuáles"},
      {&es, EstadoBandeja::ConFallas, "", 1, "Tovix: 1 archivo no se sincronizó · Ver cuáles"},
      // The count belongs to the failed state: a new pass says it is syncing.
      {&en, EstadoBandeja::Sincronizando, "10:42", 3, "Tovix: syncing…"},
      {&en, EstadoBandeja::EnPausa, "10:42", 0, "Tovix: paused"},
      {&es, EstadoBandeja::SinConexion, "10:42", 0, "Tovix: sin internet, reintentando"},
  };
  for (const auto& c : casos) {
    const auto estado = static_cast<std::uintptr_t>(c.estado);
    EXPECT_EQ(linea_de_estado(*c.t, estado, c.hora, c.fallidos), c.esperada);
    // Exactly the lines that name failing files open their list.
    const bool nombra_fallidos = c.esperada.ends_with("See which") || c.esperada.ends_with("Ver cuáles");
    EXPECT_EQ(linea_abre_lista(estado, c.fallidos), nombra_fallidos) << c.esperada;
  }
}

TEST(Bandeja, LoQueEstaSoloAquiNuncaDejaSoloAlDia) {
  const Textos& en = textos(Idioma::Ingles);
  const Textos& es = textos(Idioma::Espanol);
  const auto al_dia = static_cast<std::uintptr_t>(EstadoBandeja::AlDia);
  struct Caso {
    const Textos* t;
    std::uintptr_t estado;
    ResumenSoloAqui resumen;
    std::string tooltip, linea;
    IconoBandeja icono;
  };
  const Caso casos[] = {
      {&en, al_dia, {}, "Tovix: up to date", "Tovix: up to date · last sync 10:42", IconoBandeja::AlDia},
      {&en,
       al_dia,
       {.total = 3},
       "Tovix: up to date · 3 files only on this PC",
       "Tovix: up to date · 3 files only on this PC",
       IconoBandeja::SoloAqui},
      {&en,
       al_dia,
       {.total = 1, .editados = 1},
       "Tovix: up to date · 1 file only on this PC",
       "Tovix: up to date · 1 file only on this PC",
       IconoBandeja::SoloAqui},
      {&es,
       al_dia,
       {.total = 3},
       "Tovix: al día · 3 archivos solo en este equipo",
       "Tovix: al día · 3 archivos solo en este equipo",
       IconoBandeja::SoloAqui},
      {&es,
       al_dia,
       {.total = 1},
       "Tovix: al día · 1 archivo solo en este equipo",
       "Tovix: al día · 1 archivo solo en este equipo",
       IconoBandeja::SoloAqui},
      // Held removals wait for the user whatever else the pass said...
      {&en,
       al_dia,
       {.total = 2, .retenidos = 120},
       "Tovix: 120 files would be removed from this PC",
       "Tovix: 120 files would be removed from this PC · Review",
       IconoBandeja::SoloAqui},
      {&es,
       3,
       {.retenidos = 51},
       "Tovix: se quitarían 51 archivos de este equipo",
       "Tovix: se quitarían 51 archivos de este equipo · Revisar",
       IconoBandeja::SoloAqui},
      {&es,
       6,
       {.retenidos = 1},
       "Tovix: se quitaría 1 archivo de este equipo",
       "Tovix: se quitaría 1 archivo de este equipo · Revisar",
       IconoBandeja::SoloAqui},
      // ...but not over a running pass or an unreachable service.
      {&en, 1, {.total = 3, .retenidos = 120}, "Tovix: syncing…", "Tovix: syncing…", IconoBandeja::Sincronizando},
      {&en,
       2,
       {.retenidos = 120},
       "Tovix: no internet, retrying",
       "Tovix: no internet, retrying",
       IconoBandeja::SinConexion},
      {&en,
       4,
       {.retenidos = 120},
       "Tovix: not responding, retrying",
       "Tovix: not responding, retrying",
       IconoBandeja::SinConexion},
      // Failed files keep the error look and their own line.
      {&en,
       3,
       {.total = 3},
       "Tovix: some files couldn't sync",
       "Tovix: 2 files couldn't sync · See which",
       IconoBandeja::Error},
      {&en, 6, {.total = 3}, "Tovix: paused", "Tovix: paused", IconoBandeja::EnPausa},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.linea);
    EXPECT_EQ(texto_bandeja(*c.t, c.estado, c.resumen), c.tooltip);
    EXPECT_LE(c.tooltip.size(), CAPACIDAD_TIP - 1);
    EXPECT_EQ(linea_de_estado(*c.t, c.estado, "10:42", 2, c.resumen), c.linea);
    EXPECT_EQ(icono_de_estado(c.estado, c.resumen), c.icono);
  }
  EXPECT_EQ(pestana_inicial({.total = 3}), PestanaSoloAqui::SoloAqui);
  EXPECT_EQ(pestana_inicial({.total = 3, .retenidos = 60}), PestanaSoloAqui::Retenidos);
}

TEST(Bandeja, LosGlobosDeLoQueEstaSoloAquiSeDanUnaVez) {
  using G = GloboSoloAqui;
  struct Pasada {
    ResumenSoloAqui resumen;
    G globo;
  };
  struct Caso {
    std::string_view que;
    bool ya_avisado;
    std::vector<Pasada> pasadas;
  };
  const std::vector<Caso> casos = {
      {"the first changed file: one balloon, never again",
       false,
       {{{.total = 1}, G::Ninguno},
        {{.total = 2, .editados = 1, .editado_nuevo = true}, G::Editado},
        {{.total = 2, .editados = 1}, G::Ninguno},
        {{.total = 3, .editados = 2, .editado_nuevo = true}, G::Ninguno}}},
      {"already told in an earlier run", true, {{{.editados = 1, .editado_nuevo = true}, G::Ninguno}}},
      {"held removals are asked about once; a changed file in the same pass waits for the next",
       false,
       {{{.editados = 1, .editado_nuevo = true, .retenidos = 60, .retenidos_nuevos = true}, G::Retenidos},
        {{.editados = 1, .retenidos = 60}, G::Editado},
        {{.editados = 1, .retenidos = 60}, G::Ninguno},
        {{.retenidos = 70, .retenidos_nuevos = true}, G::Retenidos}}},
      {"nothing held: no question", false, {{{.retenidos = 0, .retenidos_nuevos = true}, G::Ninguno}}},
  };
  for (const Caso& c : casos) {
    AvisosSoloAqui avisos{.editado_avisado = c.ya_avisado};
    for (std::size_t i = 0; i < c.pasadas.size(); ++i)
      EXPECT_EQ(globo_tras_pasada(c.pasadas[i].resumen, avisos), c.pasadas[i].globo) << c.que << ", pass " << i;
  }
  for (Idioma idioma : {Idioma::Ingles, Idioma::Espanol}) {
    const Textos& t = textos(idioma);
    const std::string editado = texto_globo(t, G::Editado, {});
    const std::string retenidos = texto_globo(t, G::Retenidos, {.retenidos = 120});
    EXPECT_NE(retenidos.find("120"), std::string::npos) << retenidos;
    EXPECT_EQ(texto_globo(t, G::Ninguno, {}), "");
    // Whole in the balloon's field, and naming where to look.
    for (const std::string& g : {editado, retenidos}) EXPECT_LT(utf16_de_utf8(g).size(), CAPACIDAD_INFO) << g;
    EXPECT_NE(editado.find(idioma == Idioma::Ingles ? "Upload as a new file" : "Subir como archivo nuevo"),
              std::string::npos);
    EXPECT_NE(retenidos.find(t.menu_revisar), std::string::npos);
  }
}

TEST(Bandeja, LasMarcasDeNuevoSeTomanUnaVez) {
  CandadoDatos<ResumenSoloAqui> c;
  *c.tomar() = {.total = 4, .editados = 2, .editado_nuevo = true, .retenidos = 60, .retenidos_nuevos = true};
  const ResumenSoloAqui primero = tomar_resumen(c);
  EXPECT_TRUE(primero.editado_nuevo && primero.retenidos_nuevos);
  const ResumenSoloAqui segundo = tomar_resumen(c);
  EXPECT_EQ(segundo, (ResumenSoloAqui{.total = 4, .editados = 2, .retenidos = 60}));
  // A pass later says new again.
  c.tomar()->retenidos_nuevos = true;
  EXPECT_TRUE(tomar_resumen(c).retenidos_nuevos);
}

TEST(Bandeja, LaListaDeNoSincronizadosTieneUnaLineaPorArchivo) {
  const Textos& es = textos(Idioma::Espanol);
  const std::vector<ArchivoNoSincronizado> archivos = {
      {"Informes/año.xlsx", "la API respondió 403: sinPermiso"},
      {"ocupado.", "disco: nombre\r\nque no cabe"},  // a reason never adds a line
  };
  EXPECT_EQ(lista_no_sincronizados(es, archivos), "\xEF\xBB\xBF" + std::string(es.lista_no_sincronizados) +
                                                      "\r\n\r\n"
                                                      "Informes/año.xlsx: la API respondió 403: sinPermiso\r\n"
                                                      "ocupado.: disco: nombre  que no cabe\r\n");
  EXPECT_EQ(lista_no_sincronizados(es, {}), "\xEF\xBB\xBF" + std::string(es.lista_no_sincronizados) + "\r\n\r\n");
}

TEST(Bandeja, CadaEstadoTieneSuIconoYElLadoSigueAlDpi) {
  const std::pair<std::uintptr_t, IconoBandeja> iconos[] = {
      {static_cast<std::uintptr_t>(EstadoBandeja::AlDia), IconoBandeja::AlDia},
      {static_cast<std::uintptr_t>(EstadoBandeja::Sincronizando), IconoBandeja::Sincronizando},
      {static_cast<std::uintptr_t>(EstadoBandeja::SinConexion), IconoBandeja::SinConexion},
      {static_cast<std::uintptr_t>(EstadoBandeja::SinRespuesta), IconoBandeja::SinConexion},
      {static_cast<std::uintptr_t>(EstadoBandeja::EnPausa), IconoBandeja::EnPausa},
      {static_cast<std::uintptr_t>(EstadoBandeja::ConFallas), IconoBandeja::Error},
      {static_cast<std::uintptr_t>(EstadoBandeja::SubidasEnPausa), IconoBandeja::Error},  // the plan is full
      // A setting to fix, not the offline icon.
      {static_cast<std::uintptr_t>(EstadoBandeja::DireccionRechazada), IconoBandeja::Error},
      {99, IconoBandeja::Error},  // read as failed files, as its tooltip is
  };
  for (auto [estado, icono] : iconos) EXPECT_EQ(icono_de_estado(estado), icono) << "state " << estado;

  const std::pair<unsigned, int> lados[] = {
      {96, 16},  {120, 20}, {144, 24}, {168, 28}, {192, 32},
      {240, 40}, {288, 48}, {384, 64}, {0, 16},  // unknown: 100 %
      {108, 18},                                 // 112.5 %, rounded to the nearest pixel
  };
  for (auto [dpi, lado] : lados) EXPECT_EQ(lado_icono_pequeno(dpi), lado) << "dpi " << dpi;
}

TEST(Bandeja, CadaComandoDelMenuPideSuOrden) {
  const std::vector<std::pair<std::uint32_t, Orden>> casos = {
      {0, Orden::Nada},  // menu dismissed
      {1, Orden::AbrirCarpeta}, {2, Orden::AbrirWeb},       {3, Orden::CambiarArranque},
      {4, Orden::CerrarSesion}, {5, Orden::Salir},          {6, Orden::SincronizarYa},
      {7, Orden::PausarHora},   {8, Orden::PausarManana},   {9, Orden::Pausar},
      {10, Orden::Reanudar},    {11, Orden::AbrirRegistro}, {12, Orden::Nada},  // the old grayed status line
      {13, Orden::VerSoloAqui}, {14, Orden::Nada},          {0xFFFFFFFF, Orden::Nada},
  };
  for (auto [id, orden] : casos) EXPECT_EQ(orden_de_menu(id), orden) << "id " << id;
  // Every item of the menu leads somewhere.
  for (bool pausado : {false, true}) {
    for (const ElementoMenu& e : menu_bandeja(textos(Idioma::Ingles), false, pausado, "x")) {
      if (!e.separador) {
        EXPECT_NE(orden_de_menu(e.id), Orden::Nada) << e.texto;
      }
    }
  }
  EXPECT_EQ(duracion_de(Orden::PausarHora), DuracionPausa::UnaHora);
  EXPECT_EQ(duracion_de(Orden::PausarManana), DuracionPausa::HastaManana);
  EXPECT_EQ(duracion_de(Orden::Pausar), DuracionPausa::HastaReanudar);
  EXPECT_EQ(duracion_de(Orden::Reanudar), std::nullopt);
}

TEST(Bandeja, LosGlobosSinRedNoSeAmontonan) {
  constexpr std::int64_t S = 1000, M = 60 * S;
  struct Intento {
    std::string_view ruta;
    std::int64_t ms;
    bool mostrado;
  };
  struct Caso {
    std::string_view que;
    std::vector<Intento> intentos;
  };
  const std::vector<Caso> casos = {
      {"the first one is shown", {{"C:\\T\\a.pdf", 0, true}}},
      {"the same file again: only once ten minutes have passed",
       {{"C:\\T\\a.pdf", 5 * S, true},
        {"C:\\T\\a.pdf", 6 * S, false},
        {"C:\\T\\a.pdf", 5 * S + 10 * M - 1, false},
        {"C:\\T\\a.pdf", 5 * S + 10 * M, true}}},
      {"a burst of files: one balloon, the next file after the gap",
       {{"C:\\T\\1.jpg", 0, true},
        {"C:\\T\\2.jpg", 10, false},
        {"C:\\T\\3.jpg", 20, false},
        {"C:\\T\\4.jpg", 30 * S - 1, false},
        {"C:\\T\\5.jpg", 30 * S, true},
        {"C:\\T\\6.jpg", 59 * S, false},
        {"C:\\T\\2.jpg", 60 * S, true}}},
      {"a file held back by the gap is not taken as named",
       {{"C:\\T\\a.txt", 0, true}, {"C:\\T\\b.txt", 1 * S, false}, {"C:\\T\\b.txt", 31 * S, true}}},
      {"the same name in another folder is another file",
       {{"C:\\T\\x\\n.txt", 0, true}, {"C:\\T\\y\\n.txt", 30 * S, true}, {"C:\\T\\x\\n.txt", 60 * S, false}}},
      {"a file retried for good is named every ten minutes, no more",
       {{"C:\\T\\r.doc", 0, true},
        {"C:\\T\\r.doc", 1 * M, false},
        {"C:\\T\\r.doc", 9 * M, false},
        {"C:\\T\\r.doc", 10 * M, true},
        {"C:\\T\\r.doc", 11 * M, false},
        {"C:\\T\\r.doc", 20 * M, true}}},
  };
  for (const auto& c : casos) {
    LimiteGlobosSinRed limite;
    for (const auto& i : c.intentos)
      EXPECT_EQ(limite.mostrar(i.ruta, i.ms), i.mostrado) << c.que << ": " << i.ruta << " at " << i.ms;
  }
  // Many files failing for hours, one a second: a balloon every 30 s at most.
  LimiteGlobosSinRed limite;
  int mostrados = 0;
  for (std::int64_t ms = 0; ms < 3 * 60 * M; ms += S)
    mostrados += limite.mostrar("C:\\T\\f" + std::to_string(ms) + ".bin", ms);
  EXPECT_EQ(mostrados, 3 * 60 * 2);
}

TEST(Bandeja, ElGloboNombraElArchivoDeLaRuta) {
  const std::vector<std::pair<std::string_view, std::string_view>> casos = {
      {"C:\\Users\\ana\\Tovix\\informe.pdf", "informe.pdf"},
      {"\\Users\\ana\\Tovix\\a\\b.txt", "b.txt"},
      {"a/b/c.txt", "c.txt"},
      {"solo.txt", "solo.txt"},
      {"C:\\T\\", ""},
  };
  for (const auto& [ruta, nombre] : casos) EXPECT_EQ(nombre_en_ruta(ruta), nombre) << ruta;
}

TEST(Bandeja, LosTextosSeCortanALaCapacidadDelCampo) {
  struct Caso {
    std::string texto;
    std::size_t capacidad;
    std::u16string esperado;
  };
  const std::vector<Caso> casos = {
      {std::string(300, 'a'), CAPACIDAD_INFO, std::u16string(255, u'a')},
      {std::string(255, 'a'), CAPACIDAD_INFO, std::u16string(255, u'a')},
      {std::string(127, 'b'), CAPACIDAD_TIP, std::u16string(127, u'b')},
      {"Tovix: al día", CAPACIDAD_TIP, u"Tovix: al día"},
      // Counted in UTF-16 units: 'é' is one unit, the emoji two.
      {std::string(126, 'x') + "é", CAPACIDAD_TIP, std::u16string(126, u'x') + u"é"},
      {std::string(62, 'x') + "\xF0\x9F\x98\x80", CAPACIDAD_TITULO_INFO, std::u16string(62, u'x') + u"\xD83D"},
      {"", CAPACIDAD_TIP, u""},
  };
  for (const Caso& c : casos) {
    std::vector<char16_t> campo(c.capacidad, u'?');
    std::size_t n = copiar_en_campo(campo, c.texto);
    EXPECT_EQ(n, c.esperado.size());
    EXPECT_EQ(std::u16string(campo.data()), c.esperado);
    EXPECT_EQ(campo[n], u'\0');
  }
  EXPECT_EQ(copiar_en_campo({}, "abc"), 0u);
}

}  // namespace
}  // namespace tovix
