/*
 * Drives hydration from a download source to a recorder that stands where Windows would be, and
 * compares the exact sequence of transfers and failed completions. The fake service hands out its
 * body in pieces, hydration gathers them into chunks aligned to 4 KiB, and the recorder notes each
 * chunk together with how much had been downloaded by then. Hooks on both sides let a test move a
 * clock, cancel or wait in the middle of a download. The last tests replace the fake with the real
 * client talking to a development service. The log is kept in memory, so the failure texts are
 * checked too.
 */
#include "portatil/hidratacion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "apoyo/banco.h"
#include "apoyo/registro_memoria.h"
#include "apoyo/temporal.h"

namespace tovix {
namespace {

using prueba::CarpetaTemporal;

// Builds the same bytes for the same length, so an expected range can be cut from it. The i / 251
// term shifts the pattern as it goes, which helps to expose a chunk taken from the wrong offset:
// byte 0 is 'a', byte 1 is 'h' and byte 251 is 'q'.
std::string contenido_de(std::uint64_t n) {
  std::string s(n, '\0');
  for (std::uint64_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// The service seen by hydration: a download address and a body handed out
// in pieces, optionally cut after some bytes.
class ApiFalsa : public ApiMotor {
 public:
  std::string contenido;
  std::size_t pieza = 1000;
  std::optional<Falla> falla_enlace;
  std::optional<std::uint64_t> cortar_en;  // the connection breaks after this many bytes
  // Mutable because the interface's methods are const, and atomic because one instance serves two
  // downloads at once in DosLecturasALaVez.
  mutable std::atomic<int> pedidos = 0;
  mutable std::atomic<std::uint64_t> entregado = 0;  // bytes handed out by the last download
  std::function<void()> al_empezar;
  std::function<void()> al_pieza;  // before each piece is handed out

  // Hydration has no use for listing or uploading, so these answer with a failure and a call made
  // by mistake shows up in the test.
  Resultado<VistaCarpeta> ver_carpeta(const std::string&) const override { return fallar(Falla::disco("no")); }
  Resultado<PedidoSubida> crear_subida(const std::string&, const std::string&, std::uint64_t,
                                       const std::string&) const override {
    return fallar(Falla::disco("no"));
  }
  Hecho subir_entero(const std::string&, const std::string&, std::string_view) const override {
    return fallar(Falla::disco("no"));
  }
  Resultado<std::string> subir_parte(const std::string&, std::uint32_t, std::string_view, bool) const override {
    return fallar(Falla::disco("no"));
  }
  Hecho confirmar_subida(const std::string&, const std::vector<ParteHecha>&) const override {
    return fallar(Falla::disco("no"));
  }
  Resultado<Enlace> pedir_descarga(const std::string& id) const override {
    // Counted before the failure is returned, so a refused address is still one request. A count
    // of 0 proves that hydration gave up before asking.
    ++pedidos;
    if (falla_enlace) return fallar(*falla_enlace);
    return Enlace{"https://almacen.example/" + id};
  }
  Resultado<std::string> bajar(const std::string&) const override { return contenido; }
  Hecho bajar_a(const std::string& url, const Sumidero& s) const override {
    // Only f1 has a body. Any other identity gets its address and then fails here with a 404,
    // which is how a test reaches a failure after the address was granted.
    if (url != "https://almacen.example/f1") return fallar(Falla::api("noExiste", 404));
    if (al_empezar) al_empezar();
    // The body ends at the cut or at its own size, whichever comes first. With a cut at 4106 and
    // pieces of 1000, four whole pieces go out and then one of 106.
    std::uint64_t limite = std::min<std::uint64_t>(contenido.size(), cortar_en.value_or(contenido.size()));
    for (std::uint64_t hecho = 0; hecho < limite;) {
      auto n = std::min<std::uint64_t>(pieza, limite - hecho);
      auto trozo = std::string_view(contenido).substr(hecho, n);
      if (al_pieza) al_pieza();
      hecho += n;
      // Updated before the sink runs, because a transfer made inside that call reads this counter
      // to record how much had arrived.
      entregado = hecho;
      auto r = s(trozo);
      if (r.falla()) return fallar(*r.falla());
      // The sink having enough is a success, and it returns before the cut below is considered. A
      // window that is covered in time therefore does not see the broken connection.
      if (r.es_basta()) return {};
    }
    // Reached also with a cut at 0, where the loop hands out nothing and the download fails
    // without a single byte.
    if (cortar_en) return fallar(Falla::sin_internet("se cortó"));
    return {};
  }
};

// One call received by the recorder, either a transfer or a failed completion, with its range in
// the file.
struct Operacion {
  bool datos;  // transfer, else a failed completion
  std::uint64_t desplazamiento, largo;
  std::uint64_t entregado_entonces;  // bytes the service had handed out at that moment
  std::uint32_t estado = 0;          // a failed completion's status
  // Leaves out entregado_entonces, so expected operations written with 0 there still equal
  // recorded ones that carry a real count.
  friend bool operator==(const Operacion& a, const Operacion& b) {
    return a.datos == b.datos && a.desplazamiento == b.desplazamiento && a.largo == b.largo && a.estado == b.estado;
  }
};

// Plays the part of Windows: it records the calls in order, joins the transferred bytes and can
// refuse one transfer. The api pointer is not owned and may be null, in which case the downloaded
// count is recorded as 0.
class SumideroGrabador : public SumideroTransferencia {
 public:
  explicit SumideroGrabador(const ApiFalsa* api = nullptr) : api_(api) {}
  std::vector<Operacion> ops;
  std::string recibido;  // the bytes transferred, from the first transfer's offset on
  std::uint64_t desde = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progreso;  // (total, hecho) as reported
  std::optional<std::size_t> rechazar_transferencia;              // index of the transfer Windows refuses
  std::function<void()> al_transferir;

  Hecho transferir(std::uint64_t d, std::string_view datos) override {
    // Recorded before the refusal is decided, so a refused transfer appears in ops while its bytes
    // never reach recibido.
    ops.push_back({true, d, datos.size(), api_ ? api_->entregado.load() : 0});
    // The index starts at 0 and advances only while a refusal is configured, so it has to be set
    // before the hydration starts. A value of 1 refuses the second transfer.
    if (rechazar_transferencia && *rechazar_transferencia == transferencias_++)
      return fallar(Falla::disco("La operación de nube no es válida."));
    if (recibido.empty()) desde = d;
    // Transfers must be contiguous: each starts where the bytes received so far end. A gap, an
    // overlap or a change of order fails here.
    EXPECT_EQ(d, desde + recibido.size());
    recibido.append(datos);
    // Runs after the operation and its bytes are stored, so a hook that looks at ops.size()
    // already counts the current transfer.
    if (al_transferir) al_transferir();
    return {};
  }
  Hecho completar_con_falla(std::uint64_t d, std::uint64_t largo, std::uint32_t estado) override {
    ops.push_back({false, d, largo, 0, estado});
    return {};
  }
  void informar_progreso(std::uint64_t total, std::uint64_t hecho) override { progreso.emplace_back(total, hecho); }

 private:
  const ApiFalsa* api_;
  std::size_t transferencias_ = 0;
};

Operacion dato(std::uint64_t d, std::uint64_t l) { return {true, d, l, 0}; }
Operacion falla(std::uint64_t d, std::uint64_t l) { return {false, d, l, 0, ESTADO_FALLIDO}; }
// The service could not be reached: Windows hears the network status.
Operacion sin_red(std::uint64_t d, std::uint64_t l) { return {false, d, l, 0, ESTADO_SIN_RED}; }

class Hidratacion : public ::testing::Test {
 protected:
  CarpetaTemporal datos;
  prueba::RegistroEnMemoria registro;
  // Takes its log sink from registro, which therefore has to be declared first. Both last for the
  // whole test, so the log gathers the lines of every case in a loop.
  OpcionesHidratacion opciones{registro.sumidero()};
  std::string log() { return registro.texto(); }
};

TEST_F(Hidratacion, TrozosAlineadosParaCadaTamano) {
  for (std::uint64_t trozo : {4096u, 12288u, 1024u * 1024u}) {
    // Sizes on each side of the alignment and of the chunk, where an error by one byte would show.
    // For a chunk of 4096 the largest is 12289, expected as three transfers of 4096 and one of 1.
    std::vector<std::uint64_t> tamanos = {0,     1,         4095,          4096,      4097,         trozo - 1,
                                          trozo, trozo + 1, 3 * trozo - 1, 3 * trozo, 3 * trozo + 1};
    for (std::uint64_t tamano : tamanos) {
      // Neither piece size is a multiple of 4096, so pieces and chunks do not line up. The small
      // one needs several pieces to fill a chunk, while the large one holds several of the smaller
      // chunks at once.
      for (std::size_t pieza : {std::size_t{1000}, std::size_t{65536 + 3}}) {
        SCOPED_TRACE("trozo " + std::to_string(trozo) + " tamano " + std::to_string(tamano) + " pieza " +
                     std::to_string(pieza));
        ApiFalsa api;
        api.contenido = contenido_de(tamano);
        api.pieza = pieza;
        SumideroGrabador s(&api);
        opciones.tamano_trozo = trozo;
        ASSERT_TRUE(hidratar_con(&api, false, "f1", PedidoHidratacion::entero(tamano), s, opciones));
        EXPECT_EQ(s.recibido, api.contenido);
        ASSERT_FALSE(s.ops.empty());  // even an empty file gets its answer
        for (std::size_t i = 0; i < s.ops.size(); ++i) {
          const auto& op = s.ops[i];
          ASSERT_TRUE(op.datos);
          EXPECT_EQ(op.desplazamiento % ALINEACION_TRANSFERENCIA, 0u);
          // Every transfer but the last must be a whole chunk; the last one takes what is left,
          // possibly nothing for an empty file.
          if (i + 1 < s.ops.size()) {
            EXPECT_EQ(op.largo, trozo);
          } else {
            EXPECT_EQ(op.desplazamiento + op.largo, tamano);  // the last ends at the end of the file
            EXPECT_LE(op.largo, trozo);
          }
          // Streamed: each chunk goes out as soon as the piece completing it arrives.
          EXPECT_LT(op.entregado_entonces, op.desplazamiento + op.largo + pieza);
        }
      }
    }
  }
  EXPECT_EQ(log(), "");
}

TEST_F(Hidratacion, ElTrozoSeRedondeaA4KiB) {
  // The requested size is rounded up to a multiple of 4096, and 0 becomes one block instead of a
  // chunk that never fills. The file of 20000 bytes is longer than each effective size, so the
  // first transfer shows it.
  for (auto [pedido, efectivo] : {std::pair<std::uint64_t, std::uint64_t>{0, 4096}, {1, 4096}, {5000, 8192}}) {
    ApiFalsa api;
    api.contenido = contenido_de(20000);
    SumideroGrabador s;
    opciones.tamano_trozo = pedido;
    ASSERT_TRUE(hidratar_con(&api, false, "f1", PedidoHidratacion::entero(20000), s, opciones));
    EXPECT_EQ(s.ops.front().largo, efectivo) << pedido;
    EXPECT_EQ(s.recibido, api.contenido);
  }
}

TEST_F(Hidratacion, ContenidoDeOtroTamanoSeTransfiereComoLlego) {
  opciones.tamano_trozo = 4096;
  struct Caso {
    std::uint64_t placeholder, bajado;
    std::vector<Operacion> esperado;
    bool ok;
  };
  const Caso casos[] = {
      // Longer: the file's size of it goes (Windows refuses bytes past the
      // end), the last chunk ending at the end of the file.
      {10000, 12000, {dato(0, 4096), dato(4096, 4096), dato(8192, 1808)}, true},
      {0, 5, {dato(0, 0)}, true},
      // Shorter: what came up to an aligned boundary is transferred (an
      // unaligned transfer that does not end the file would be refused), the
      // rest of the file fails at once.
      {10000, 5000, {dato(0, 4096), falla(4096, 5904)}, false},
      {10000, 8192, {dato(0, 4096), dato(4096, 4096), falla(8192, 1808)}, false},
      {10000, 0, {falla(0, 10000)}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.placeholder) + " / " + std::to_string(c.bajado));
    ApiFalsa api;
    api.contenido = contenido_de(c.bajado);
    SumideroGrabador s;
    auto r = hidratar_con(&api, false, "f1", PedidoHidratacion::entero(c.placeholder), s, opciones);
    EXPECT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(s.ops, c.esperado);
    // Only the transferred part may have been received. For 5000 bytes of an expected 10000 that
    // is 4096; the other 904 are dropped and the completion fails the range from 4096 to 10000.
    std::uint64_t dado = 0;
    for (const auto& op : c.esperado)
      if (op.datos) dado += op.largo;
    EXPECT_EQ(s.recibido, api.contenido.substr(0, dado));
  }
  EXPECT_NE(log().find("no se pudo bajar el archivo: respuesta que no se entiende: llegaron 5000 bytes de 10000\n"),
            std::string::npos);
}

TEST_F(Hidratacion, FallaAMitadCompletaElRestoConFalla) {
  opciones.tamano_trozo = 4096;
  struct Caso {
    std::uint64_t cortar_en;
    std::vector<Operacion> esperado;
  };
  const Caso casos[] = {
      {0, {sin_red(0, 20000)}},
      {4095, {sin_red(0, 20000)}},
      // Bytes after the last whole chunk are dropped: an unaligned transfer
      // that does not end the file would be refused.
      {4096 + 10, {dato(0, 4096), sin_red(4096, 20000 - 4096)}},
      {3 * 4096, {dato(0, 4096), dato(4096, 4096), dato(8192, 4096), sin_red(12288, 20000 - 12288)}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cortar_en);
    ApiFalsa api;
    api.contenido = contenido_de(20000);
    api.cortar_en = c.cortar_en;
    SumideroGrabador s;
    auto r = hidratar_con(&api, false, "f1", PedidoHidratacion::entero(20000), s, opciones);
    ASSERT_FALSE(r);
    // The caller gets the original failure unchanged, while the sink hears only the network status
    // for the range not yet given.
    EXPECT_EQ(r.error(), Falla::sin_internet("se cortó"));
    EXPECT_EQ(s.ops, c.esperado);
  }
  EXPECT_NE(log().find(" no se pudo bajar el archivo: sin internet: se cortó\n"), std::string::npos);
}

TEST_F(Hidratacion, WindowsRechazaUnaTransferencia) {
  opciones.tamano_trozo = 4096;
  ApiFalsa api;
  api.contenido = contenido_de(20000);
  SumideroGrabador s(&api);
  s.rechazar_transferencia = 1;
  auto r = hidratar_con(&api, false, "f1", PedidoHidratacion::entero(20000), s, opciones);
  ASSERT_FALSE(r);
  // The refused range was never accepted, so the failed completion starts at its offset, 4096, and
  // not after it. Starting at 8192 would leave 4096 bytes of the request unanswered.
  EXPECT_EQ(s.ops, (std::vector<Operacion>{dato(0, 4096), dato(4096, 4096), falla(4096, 20000 - 4096)}));
  // The second chunk is full at the ninth piece of 1000, so the refusal has to end the download
  // well before the file does.
  EXPECT_LT(api.entregado, 20000u);  // the download stopped
  EXPECT_NE(log().find(" el Explorador no aceptó el contenido: La operación de nube no es válida.\n"),
            std::string::npos);
  // A refusal by Windows has its own message and must not be logged as a failed download as well.
  EXPECT_EQ(log().find("no se pudo bajar"), std::string::npos);
}

// The window is the request widened to 4 KiB blocks and then cut at the file size. Asking for 100
// bytes at 19000 of 20000 gives a start of 16384; the end, 19100, rounds up to 20480 and is cut to
// 20000.
TEST(VentanaHidratacion, DelPedidoAlineadaAlArchivo) {
  struct Caso {
    PedidoHidratacion pedido;  // tamano, desplazamiento, largo
    Ventana ventana;
  };
  // In the last row the offset plus the length does not fit in 64 bits, yet the window must still
  // end at the file size.
  const Caso casos[] = {
      {{20000, 0, 20000}, {0, 20000}},       // the whole file
      {{20000, 0, 1}, {0, 4096}},            // the end rounded up
      {{20000, 5000, 100}, {4096, 8192}},    // the start rounded down
      {{20000, 8192, 4096}, {8192, 12288}},  // already aligned
      {{20000, 16000, 100}, {12288, 16384}},
      {{20000, 19000, 100}, {16384, 20000}},  // cut at the end of the file
      {{20000, 12288, 50000}, {12288, 20000}},
      {{20000, 4096, 0}, {4096, 4096}},      // nothing asked
      {{20000, 30000, 10}, {16384, 20000}},  // past the end: the file's last block
      {{0, 0, 0}, {0, 0}},
      {{5, 0, 5}, {0, 5}},
      {{1ull << 40, (1ull << 40) - 1, ~0ull}, {(1ull << 40) - 4096, 1ull << 40}},  // no overflow
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.pedido.tamano) + " " + std::to_string(c.pedido.desplazamiento) + "+" +
                 std::to_string(c.pedido.largo));
    EXPECT_EQ(ventana_de(c.pedido), c.ventana);
  }
}

// Chunks are counted from the start of the window, not of the file. A request for 9000 bytes at
// 10000 has the window 8192 to 20480, so it goes out as one chunk of 8192 and a last one of 4096.
TEST_F(Hidratacion, SirveElRangoPedido) {
  opciones.tamano_trozo = 8192;
  struct Caso {
    PedidoHidratacion pedido;
    std::optional<std::uint64_t> cortar_en;
    std::vector<Operacion> esperado;
    std::uint64_t bajado_como_mucho;  // the download stops once the window is covered
  };
  // In the last row the window runs from 8192 to 32768. The cut at 20000 comes after one chunk, so
  // the 3616 bytes beyond 16384 are dropped and the remaining 16384 bytes fail.
  const Caso casos[] = {
      {{40000, 5000, 100}, std::nullopt, {dato(4096, 4096)}, 8192 + 1000},
      {{40000, 10000, 9000}, std::nullopt, {dato(8192, 8192), dato(16384, 4096)}, 20480 + 1000},
      {{40000, 39000, 100}, std::nullopt, {dato(36864, 3136)}, 40000},
      // A failure fails what was asked and not yet given, no more.
      {{40000, 10000, 9000}, 8192 + 3000, {sin_red(8192, 12288)}, 8192 + 3000},
      {{40000, 10000, 20000}, 20000, {dato(8192, 8192), sin_red(16384, 16384)}, 20000},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.pedido.desplazamiento) + "+" + std::to_string(c.pedido.largo));
    ApiFalsa api;
    api.contenido = contenido_de(c.pedido.tamano);
    api.cortar_en = c.cortar_en;
    SumideroGrabador s;
    auto r = hidratar_con(&api, false, "f1", c.pedido, s, opciones);
    EXPECT_EQ(r.has_value(), !c.cortar_en);
    EXPECT_EQ(s.ops, c.esperado);
    // The download starts at byte 0 even when the window does not, so the received bytes are
    // compared from the first transfer's offset. This proves that the bytes before the window were
    // skipped.
    EXPECT_EQ(s.recibido, api.contenido.substr(s.desde, s.recibido.size()));
    // The piece that covers the end of the window may overshoot it, hence the margin of one piece
    // of 1000.
    EXPECT_LE(api.entregado, c.bajado_como_mucho);
  }
}

TEST_F(Hidratacion, InformaElProgreso) {
  ApiFalsa api;
  api.contenido = contenido_de(3 * PASO_PROGRESO + 100);
  api.pieza = 4096;
  SumideroGrabador s;
  ASSERT_TRUE(hidratar_con(&api, false, "f1", PedidoHidratacion::entero(api.contenido.size()), s, opciones));
  const std::uint64_t total = api.contenido.size();
  ASSERT_GE(s.progreso.size(), 3u);
  // The last report must reach the total, even though the final 100 bytes are less than a step.
  EXPECT_EQ(s.progreso.back(), std::make_pair(total, total));
  for (std::size_t i = 0; i < s.progreso.size(); ++i) {
    EXPECT_EQ(s.progreso[i].first, total);
    if (i > 0) {
      // Reports are at least PASO_PROGRESO apart so that small pieces do not flood Windows with
      // them. The last may come sooner, but it must still advance.
      EXPECT_GE(s.progreso[i].second, s.progreso[i - 1].second + (i + 1 < s.progreso.size() ? PASO_PROGRESO : 1));
    }
  }
}

// A clock the test moves: each piece of the download takes `paso`.
struct RelojFalso {
  std::chrono::steady_clock::time_point t{};
  // The function holds a pointer to this clock, so the clock must outlive any hydration that reads
  // it. A change to t is seen at the next reading.
  RelojHidratacion funcion() {
    return [this] { return t; };
  }
};

TEST_F(Hidratacion, UnaCorrienteLentaSeEntregaAlineadaSinEsperarElTrozo) {
  RelojFalso reloj;
  opciones.ahora = reloj.funcion();
  // Once this long has passed without a transfer, the aligned part of what is pending goes out
  // even if the chunk is not full.
  opciones.pausa_entrega = std::chrono::seconds(5);
  ApiFalsa api;
  api.contenido = contenido_de(30000);
  api.pieza = 3000;
  // Each piece arrives two seconds after the one before.
  api.al_pieza = [&] { reloj.t += std::chrono::seconds(2); };
  SumideroGrabador s;
  ASSERT_TRUE(hidratar_con(&api, false, "f1", PedidoHidratacion::entero(30000), s, opciones));
  // Pieces at 2 s, 4 s, 6 s: 9000 bytes pending after 6 s, 8192 of them go.
  ASSERT_GE(s.ops.size(), 3u);
  // The pause is not over at 4 s and is over at 6 s. Of the 9000 bytes pending then, two blocks of
  // 4096 go and 808 wait for the next transfer.
  EXPECT_EQ(s.ops[0], dato(0, 8192));
  for (const auto& op : s.ops) {
    EXPECT_EQ(op.desplazamiento % ALINEACION_TRANSFERENCIA, 0u);
    // Only a transfer that reaches the end of the file may have an unaligned length.
    if (op.desplazamiento + op.largo != 30000) {
      EXPECT_EQ(op.largo % ALINEACION_TRANSFERENCIA, 0u);
    }
  }
  EXPECT_EQ(s.recibido, api.contenido);

  // A fast stream waits for whole chunks.
  api.al_pieza = nullptr;
  SumideroGrabador rapida;
  ASSERT_TRUE(hidratar_con(&api, false, "f1", PedidoHidratacion::entero(30000), rapida, opciones));
  // The clock no longer moves, so the pause never ends. The default chunk is larger than the file,
  // and everything goes in one transfer at the end.
  EXPECT_EQ(rapida.ops, std::vector<Operacion>{dato(0, 30000)});
}

TEST_F(Hidratacion, CanceladaNoEntregaNadaMas) {
  opciones.tamano_trozo = 4096;
  HidratacionesEnCurso en_curso;
  ApiFalsa api;
  api.contenido = contenido_de(40000);
  SumideroGrabador s(&api);
  {
    // A turn registers a hydration under its number for as long as the object lives. The second
    // one is there to show that cancelling 77 leaves 78 alone.
    HidratacionesEnCurso::Turno turno(en_curso, 77);
    HidratacionesEnCurso::Turno otro(en_curso, 78);
    // Hydration watches this signal, which cancelar sets from inside the transfer hook while the
    // download is still running.
    opciones.cancelada = turno.senal();
    // Windows cancels the fetch once the second chunk is in.
    s.al_transferir = [&] {
      if (s.ops.size() == 2) {
        EXPECT_EQ(en_curso.cancelar(77), 1u);
      }
    };
    auto r = hidratar_con(&api, false, "f1", PedidoHidratacion::entero(40000), s, opciones);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), falla_cancelada());
    EXPECT_FALSE(otro.senal()->load());  // only that fetch
  }
  // A cancelled fetch gets no answer for its remaining range, unlike the other failures, where the
  // rest is completed with an error.
  EXPECT_EQ(s.ops, (std::vector<Operacion>{dato(0, 4096), dato(4096, 4096)}));  // no failed completion either
  EXPECT_LT(api.entregado, 40000u);                                             // the download stopped
  // Leaving the block destroyed both turns, so there is nothing left to cancel under that number.
  EXPECT_EQ(en_curso.cancelar(77), 0u);                                         // no longer in progress
  EXPECT_NE(log().find("no se pudo bajar el archivo: "), std::string::npos);

  // The end of a session stops every hydration in progress.
  HidratacionesEnCurso::Turno a(en_curso, 1), b(en_curso, 2);
  en_curso.cancelar_todas();
  EXPECT_TRUE(a.senal()->load() && b.senal()->load());
}

TEST_F(Hidratacion, FallasAntesDeBajar) {
  CandadoRW<std::shared_ptr<ApiFalsa>> cliente;
  struct Caso {
    std::string identidad;
    bool con_cliente;
    std::optional<Falla> falla_enlace;
    std::string en_log;
    int pedidos;
    std::uint32_t estado;  // what Windows hears
  };
  // Failures of the connection, including no session, no response and a timeout, are told to
  // Windows as the network status. An answer from the service, an unreadable one or a bad identity
  // gives the general failure.
  const Caso casos[] = {
      {"f1\xff", true, std::nullopt, "no se pudo bajar el archivo: disco: la identidad del archivo no es UTF-8", 0,
       ESTADO_FALLIDO},
      {"f1", false, std::nullopt, "no se pudo bajar el archivo: sin internet: sin sesión\n", 0, ESTADO_SIN_RED},
      {"f1", true, Falla::api("noExiste", 404), "no se pudo bajar el archivo: la API respondió 404: noExiste\n", 1,
       ESTADO_FALLIDO},
      {"f2", true, std::nullopt, "no se pudo bajar el archivo: la API respondió 404: noExiste\n", 1, ESTADO_FALLIDO},
      {"f1", true, Falla::sin_internet("sin red"), "no se pudo bajar el archivo: sin internet: sin red\n", 1,
       ESTADO_SIN_RED},
      {"f1", true, Falla::no_responde("503"), "no se pudo bajar el archivo: ", 1, ESTADO_SIN_RED},
      {"f1", true, Falla::tiempo_agotado("trabado"), "no se pudo bajar el archivo: ", 1, ESTADO_SIN_RED},
      {"f1", true, Falla::ilegible("x"), "no se pudo bajar el archivo: ", 1, ESTADO_FALLIDO},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.en_log);
    auto api = std::make_shared<ApiFalsa>();
    api->contenido = "hola";
    api->falla_enlace = c.falla_enlace;
    // An empty client slot stands for having no session. Hydration must notice it before asking
    // for anything, so that row expects 0 requests.
    cliente.reemplazar(c.con_cliente ? api : nullptr);
    SumideroGrabador s;
    EXPECT_FALSE(hidratar(cliente, c.identidad, PedidoHidratacion::entero(7000), s, opciones));
    // Nothing was transferred, so a single failed completion has to cover the whole request of
    // 7000 bytes from offset 0.
    EXPECT_EQ(s.ops, (std::vector<Operacion>{{false, 0, 7000, 0, c.estado}}));
    EXPECT_EQ(api->pedidos, c.pedidos);
    EXPECT_NE(log().find(c.en_log), std::string::npos) << log();
  }
}

TEST_F(Hidratacion, CandadoRotoEsUnaFalla) {
  CandadoRW<std::shared_ptr<ApiFalsa>> cliente;
  auto api = std::make_shared<ApiFalsa>();
  api->contenido = "hola";
  cliente.reemplazar(api);
  try {
    // The exception leaves the block while the write guard is held, and that is what marks the
    // lock as broken.
    auto e = cliente.escribir();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(cliente.roto());
  SumideroGrabador s;
  auto r = hidratar(cliente, "f1", PedidoHidratacion::entero(4), s, opciones);
  ASSERT_FALSE(r);
  // A broken lock becomes an ordinary failure instead of an exception. The client inside is not
  // used, and Windows still gets its answer for the whole range.
  EXPECT_EQ(r.error().tipo, TipoFalla::Disco);
  EXPECT_EQ(api->pedidos, 0);
  EXPECT_EQ(s.ops, std::vector<Operacion>{falla(0, 4)});
  EXPECT_NE(log().find("no se pudo bajar el archivo: disco: "), std::string::npos);
}

TEST_F(Hidratacion, DosLecturasALaVez) {
  // Both downloads must be inside the service at the same time: each waits
  // for the other, which only works when the client slot is shared.
  CandadoRW<std::shared_ptr<ApiFalsa>> cliente;
  std::mutex m;
  std::condition_variable cv;
  int dentro = 0;
  bool juntas = true;
  auto api = std::make_shared<ApiFalsa>();
  api->contenido = contenido_de(9000);
  api->al_empezar = [&] {
    std::unique_lock l(m);
    ++dentro;
    cv.notify_all();
    // The time limit turns a deadlock into a failed test: if the slot were exclusive, the first
    // download would give up after 30 s and clear juntas. The flag is written under the mutex and
    // read after both threads have been joined.
    if (!cv.wait_for(l, std::chrono::seconds(30), [&] { return dentro == 2; })) juntas = false;
  };
  cliente.reemplazar(api);
  std::string a, b;
  // Each thread has its own recorder and result string; the client slot, the service and the
  // options are shared.
  auto correr = [&](std::string* recibido) {
    SumideroGrabador s;
    EXPECT_TRUE(hidratar(cliente, "f1", PedidoHidratacion::entero(9000), s, opciones));
    *recibido = s.recibido;
  };
  std::thread t1(correr, &a), t2(correr, &b);
  t1.join();
  t2.join();
  EXPECT_TRUE(juntas);
  EXPECT_EQ(a, api->contenido);
  EXPECT_EQ(b, api->contenido);
}

// Against the development service, with the real client.
class HidratacionServicio : public ::testing::Test {
 protected:
  // The base members exist before this body runs, so the client can be built on the service's
  // address. Members are destroyed in reverse order, which removes the client slot before banco.
  explicit HidratacionServicio(const Limites& limites = {}) {
    cliente.reemplazar(std::make_shared<Cliente>(banco.servicio.base(), banco.servicio.token(),
                                                 transporte_de_plataforma(limites), banco.red));
  }
  std::string log() { return registro.texto(); }
  prueba::Banco banco;
  CandadoRW<std::shared_ptr<Cliente>> cliente;
  CarpetaTemporal datos;
  prueba::RegistroEnMemoria registro;
  OpcionesHidratacion opciones{registro.sumidero()};
};

TEST_F(HidratacionServicio, BajaEnTrozosDelContenidoReal) {
  const std::uint64_t mib = 1024 * 1024;
  for (std::uint64_t tamano : {std::uint64_t{0}, std::uint64_t{5000}, 3 * mib + 1}) {
    SCOPED_TRACE(tamano);
    auto contenido = dev::Contenido::de_patron(tamano, 7);
    auto id = banco.servicio.poner_archivo("a" + std::to_string(tamano) + ".bin", contenido);
    SumideroGrabador s;
    ASSERT_TRUE(hidratar(cliente, id, PedidoHidratacion::entero(tamano), s, opciones));
    EXPECT_EQ(dev::sha256_hex(s.recibido), contenido.huella());
    std::vector<Operacion> esperado;
    // The default chunk is 1 MiB, so 3 MiB + 1 byte is expected as three whole chunks and a last
    // one of 1 byte. The loop adds nothing for size 0, whose single empty transfer is added below.
    for (std::uint64_t d = 0; d < tamano; d += mib) esperado.push_back(dato(d, std::min(mib, tamano - d)));
    if (tamano == 0) esperado.push_back(dato(0, 0));
    EXPECT_EQ(s.ops, esperado);
  }
  EXPECT_EQ(log(), "");
}

TEST_F(HidratacionServicio, ArchivoQueYaNoEstaEnElServicio) {
  auto id = banco.servicio.poner_archivo("a.txt", dev::Contenido::de_bytes("hola"));
  // Deleting it after taking its identity gives a well-formed identity that the service no longer
  // knows.
  ASSERT_TRUE(banco.servicio.borrar(id));
  SumideroGrabador s;
  auto r = hidratar(cliente, id, PedidoHidratacion::entero(4), s, opciones);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Falla::api("noExiste", 404));
  EXPECT_EQ(s.ops, std::vector<Operacion>{falla(0, 4)});
  EXPECT_NE(log().find(" no se pudo bajar el archivo: la API respondió 404: noExiste\n"), std::string::npos) << log();

  // Identity bytes that are not UTF-8 never reach the service.
  banco.servicio.borrar_pedidos();
  EXPECT_FALSE(hidratar(cliente, "\xc3(", PedidoHidratacion::entero(4), s, opciones));
  EXPECT_TRUE(banco.servicio.pedidos().empty());
}

class HidratacionCortada : public HidratacionServicio {
 protected:
  // Short transport limits keep the wait for a stalled body brief.
  HidratacionCortada() : HidratacionServicio(prueba::limites_cortos()) {}
};

TEST_F(HidratacionCortada, LaDescargaSeTrabaAMitad) {
  const std::uint64_t mib = 1024 * 1024;
  const std::uint64_t tamano = 3 * mib;
  auto id = banco.servicio.poner_archivo("grande.bin", dev::Contenido::de_patron(tamano, 3));
  // The body stops after two whole chunks and 100 bytes, without closing the connection cleanly at
  // the end of the file.
  banco.servicio.averiar("GET", "/almacen/", {dev::Accion::atascar_cuerpo(2 * mib + 100)});
  SumideroGrabador s;
  auto r = hidratar(cliente, id, PedidoHidratacion::entero(tamano), s, opciones);
  ASSERT_FALSE(r);
  // The 100 bytes after the second chunk are not transferred. The failed completion starts at 2
  // MiB and covers the last 1 MiB, with the network status because the service stopped sending.
  EXPECT_EQ(s.ops, (std::vector<Operacion>{dato(0, mib), dato(mib, mib), sin_red(2 * mib, mib)}));
  EXPECT_EQ(s.recibido, dev::Contenido::de_patron(tamano, 3).bytes().substr(0, 2 * mib));
  EXPECT_NE(log().find(" no se pudo bajar el archivo: " + r.error().texto() + "\n"), std::string::npos) << log();
}

}  // namespace
}  // namespace tovix
