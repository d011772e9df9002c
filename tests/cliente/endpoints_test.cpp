// Folder, change, download and upload endpoints against the development service.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "apoyo/banco.h"

namespace tovix {
namespace {

using dev::Accion;
using dev::Contenido;
using json = nlohmann::json;
using prueba::Banco;

TEST(Carpetas, VerCarpeta) {
  Banco b;
  Cliente c = b.con_sesion();
  const std::string vacia = b.servicio.crear_carpetas("Vacía");
  b.servicio.crear_carpetas("Año 2026/Sub");
  const std::string archivo =
      b.servicio.poner_archivo("Año 2026/Informe.pdf", Contenido::de_bytes("12345"), "application/pdf");

  auto raiz = c.ver_carpeta(dev::Servicio::RAIZ);
  ASSERT_TRUE(raiz) << raiz.error().texto();
  EXPECT_EQ(raiz->id, dev::Servicio::RAIZ);
  // Three folders exist, but "Sub" lies inside "Año 2026", so the root lists two.
  EXPECT_EQ(raiz->carpetas.size(), 2u);

  // The call that created "Año 2026/Sub" did not keep the parent's id, so it is looked up by path.
  const std::string anio = b.servicio.buscar("Año 2026")->id;
  auto vista = c.ver_carpeta(anio);
  ASSERT_TRUE(vista) << vista.error().texto();
  ASSERT_EQ(vista->archivos.size(), 1u);
  EXPECT_EQ(vista->archivos[0].id, archivo);
  EXPECT_EQ(vista->archivos[0].nombre, "Informe.pdf");
  EXPECT_EQ(vista->archivos[0].tamanoBytes, 5u);
  EXPECT_EQ(vista->archivos[0].tipo, "application/pdf");
  ASSERT_EQ(vista->carpetas.size(), 1u);
  EXPECT_EQ(vista->carpetas[0].nombre, "Sub");

  auto nada = c.ver_carpeta(vacia);
  // An empty folder is a successful answer with two empty lists, not a failure.
  ASSERT_TRUE(nada);
  EXPECT_TRUE(nada->carpetas.empty() && nada->archivos.empty());
}

// Ids reach the service as one path segment each, whatever they hold.
TEST(Carpetas, LosIdsNoSalenDeSuSegmento) {
  Banco b;
  Cliente c = b.con_sesion();
  // Sent raw, "/" would split the segment, ".." would climb a level, "?" would start a query and
  // "#" a fragment. The ñ goes out as its two UTF-8 bytes, %C3%B1.
  const std::pair<std::string, std::string> casos[] = {
      {"a/b", "/v1/carpetas/a%2Fb"},
      {"..", "/v1/carpetas/%2E%2E"},
      {"x?y=1#z", "/v1/carpetas/x%3Fy%3D1%23z"},
      {"año", "/v1/carpetas/a%C3%B1o"},
  };
  for (const auto& [id, ruta] : casos) {
    // Clearing on each round makes the single request at index 0 belong to the current id.
    b.servicio.borrar_pedidos();
    auto r = c.ver_carpeta(id);
    ASSERT_FALSE(r);
    // No such folders exist, so a refusal is expected; the Api type shows that the service
    // answered and the request did arrive.
    EXPECT_EQ(r.error().tipo, TipoFalla::Api);
    ASSERT_EQ(b.servicio.pedidos().size(), 1u);
    EXPECT_EQ(b.servicio.pedidos()[0].ruta, ruta);
  }
  // An ordinary id with unusual characters is found again by the service.
  const std::string raro = b.servicio.agregar_carpeta(dev::Servicio::RAIZ, "Rara", std::string("id con/barra"));
  auto vista = c.ver_carpeta(raro);
  ASSERT_TRUE(vista) << vista.error().texto();
  // The id comes back with its space and slash, so what the client encodes is decoded to the same
  // text.
  EXPECT_EQ(vista->id, "id con/barra");
}

TEST(Cambios, RutasYCuerpos) {
  Banco b;
  Cliente c = b.con_sesion();
  const std::string carpeta = b.servicio.crear_carpetas("F");
  const std::string destino = b.servicio.crear_carpetas("Destino");
  const std::string archivo = b.servicio.poner_archivo("F/a.txt", Contenido::de_bytes("a"));

  ASSERT_TRUE(c.renombrar(true, carpeta, "Informes"));
  ASSERT_TRUE(c.renombrar(false, archivo, "b.txt"));
  // The file leaves its folder before that folder goes to the trash; in the other order it would
  // go along, and the path check at the end would fail.
  ASSERT_TRUE(c.mover(false, archivo, destino));
  ASSERT_TRUE(c.mandar_a_papelera(true, carpeta));

  const auto p = b.servicio.pedidos();
  // Four calls give four requests, so each index below matches one call in order.
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].metodo, "PATCH");
  EXPECT_EQ(p[0].ruta, "/v1/carpetas/" + carpeta);
  EXPECT_EQ(p[0].json(), (json{{"nombre", "Informes"}}));
  EXPECT_EQ(p[1].ruta, "/v1/archivos/" + archivo);
  EXPECT_EQ(p[1].json(), (json{{"nombre", "b.txt"}}));
  EXPECT_EQ(p[2].metodo, "POST");
  EXPECT_EQ(p[2].ruta, "/v1/archivos/" + archivo + "/mover");
  EXPECT_EQ(p[2].json(), (json{{"destinoId", destino}}));
  EXPECT_EQ(p[3].ruta, "/v1/carpetas/" + carpeta + "/papelera");
  // An operation without parameters still sends an empty JSON object as its body.
  EXPECT_EQ(p[3].json(), json::object());

  EXPECT_EQ(b.servicio.ruta_de(archivo), "Destino/b.txt");
  EXPECT_TRUE(b.servicio.en_papelera(carpeta));
  // The service's refusal comes back with its code.
  EXPECT_EQ(c.renombrar(true, "no-existe", "x").error().tipo, TipoFalla::Api);
}

// The client is built with limites_cortos() because ErroresDelAlmacen has to wait until the stall
// limit runs out. It is also built from the bench, so b must be declared first.
struct Descargas : ::testing::Test {
  Banco b;
  Cliente c = b.con_sesion(prueba::limites_cortos());

  // Stores a file and returns its download address. The check inside is an EXPECT because a fatal
  // ASSERT cannot be used in a function that returns a value; on failure the caller gets an empty
  // address and its own checks fail next.
  std::string enlace_de(const std::string& ruta, Contenido contenido) {
    const std::string id = b.servicio.poner_archivo(ruta, std::move(contenido));
    auto e = c.pedir_descarga(id);
    EXPECT_TRUE(e) << e.error().texto();
    return e ? e->url : std::string();
  }
};

TEST_F(Descargas, BajarEnteroYPorTrozos) {
  // This is 3145745 bytes; the odd 17 keep the size from being a round number of blocks, so a lost
  // tail would show.
  const Contenido contenido = Contenido::de_patron(3 * 1024 * 1024 + 17, 7);
  const std::string url = enlace_de("grande.bin", contenido);
  // The request for the address is dropped, so the header checks below look at the downloads
  // alone.
  b.servicio.borrar_pedidos();

  auto entero = c.bajar(url);
  ASSERT_TRUE(entero) << entero.error().texto();
  EXPECT_EQ(dev::sha256_hex(*entero), contenido.huella());

  std::string juntado;
  int trozos = 0;
  // A string_view does not own its bytes, so the sink copies each piece before it returns.
  ASSERT_TRUE(c.bajar_a(url, [&](std::string_view t) -> Hecho {
    juntado.append(t);
    ++trozos;
    return {};
  }));
  EXPECT_EQ(juntado, *entero);
  // More than one call shows that the body is handed over in pieces instead of as one block at the
  // end.
  EXPECT_GT(trozos, 1);

  // Storage addresses travel without the session token.
  for (const auto& p : b.servicio.pedidos()) {
    EXPECT_EQ(p.metodo, "GET");
    EXPECT_FALSE(p.cabecera("Authorization"));
    EXPECT_FALSE(p.cabecera("Content-Type"));
  }
  // An empty file downloads as an empty string, not as an error.
  EXPECT_TRUE(c.bajar(enlace_de("vacío.bin", Contenido())).value().empty());
}

TEST_F(Descargas, ElSumideroPuedeDetenerLaBajada) {
  const std::string url = enlace_de("grande.bin", Contenido::de_patron(4 * 1024 * 1024, 3));
  std::size_t recibido = 0;
  auto r = c.bajar_a(url, [&](std::string_view t) -> Hecho {
    recibido += t.size();
    // The failure comes with the piece that takes the count past 100000, so somewhat more than
    // that may have been received.
    if (recibido > 100'000) return fallar(Falla::disco("disco lleno"));
    return {};
  });
  ASSERT_FALSE(r);
  // The sink's own failure comes back unchanged, so the caller can tell a full disk from a network
  // problem.
  EXPECT_EQ(r.error(), Falla::disco("disco lleno"));
  EXPECT_LT(recibido, 4u * 1024 * 1024);
  EXPECT_TRUE(c.bajar(url));  // the pool recovers
}

TEST_F(Descargas, ErroresDelAlmacen) {
  const std::string url = enlace_de("a.bin", Contenido::de_bytes("abc"));
  // The 302 is in the list because a redirect counts as a failed download here and is not
  // followed.
  for (int estado : {403, 404, 500, 302}) {
    // Each round removes the previous answer first, so the status tested is the one just set.
    b.servicio.quitar_averias();
    b.servicio.averiar("GET", "/almacen/", {Accion::responder_texto(estado, "<Error>no</Error>", "application/xml")});
    bool llamado = false;
    auto r = c.bajar_a(url, [&](std::string_view) -> Hecho {
      llamado = true;
      return {};
    });
    // The code is the same for the four statuses and does not come from the XML body; the status
    // tells them apart.
    EXPECT_EQ(r.error(), Falla::api("noExiste", static_cast<std::uint16_t>(estado)));
    EXPECT_FALSE(llamado);  // an error body is never read
  }
  // A body that stops arriving fails after the stall limit, with what came so far delivered.
  b.servicio.quitar_averias();
  // The file holds "abc" and the body stalls after two bytes, so the sink ends up with "ab".
  b.servicio.averiar("GET", "/almacen/", {Accion::atascar_cuerpo(2)});
  std::string llego;
  auto r = c.bajar_a(url, [&](std::string_view t) -> Hecho {
    llego.append(t);
    return {};
  });
  // This comes before the ASSERT because a fatal failure leaves the test at once and would leave
  // the stall in place.
  b.servicio.soltar_atascos();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo, TipoFalla::TiempoAgotado) << r.error().texto();
  EXPECT_EQ(llego, "ab");
  // A connection cut mid-answer is classified like any failure without an answer.
  b.servicio.quitar_averias();
  b.servicio.averiar("GET", "/almacen/", {Accion::cortar()});
  // The same broken connection gets its type from the network state: with no profile it is
  // reported as no internet.
  b.red->estado = EstadoRed::SinPerfil;
  EXPECT_EQ(c.bajar(url).error().tipo, TipoFalla::SinInternet);
}

// ---- uploads

TEST(Subidas, EnteroConConfirmacion) {
  Banco b;
  Cliente c = b.con_sesion();
  // The size is 2097155 bytes, below what makes the service plan parts by default, as the checks
  // on url and partes confirm.
  const std::string datos = dev::patron(5, 0, 2 * 1024 * 1024 + 3);
  auto pedido = c.crear_subida(dev::Servicio::RAIZ, "nuevo.pdf", datos.size(), "application/pdf");
  ASSERT_TRUE(pedido) << pedido.error().texto();
  ASSERT_TRUE(pedido->url);
  ASSERT_FALSE(pedido->partes);
  ASSERT_TRUE(c.subir_entero(*pedido->url, "application/pdf", datos));
  // An empty list of parts is how a whole upload is confirmed; it goes out as an empty object,
  // without a "partes" member.
  ASSERT_TRUE(c.confirmar_subida(pedido->versionId, {}));

  const auto p = b.servicio.pedidos();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].ruta, "/v1/subidas");
  EXPECT_EQ(p[0].json(), (json{{"carpetaId", dev::Servicio::RAIZ},
                               {"nombre", "nuevo.pdf"},
                               {"tamanoBytes", datos.size()},
                               {"tipo", "application/pdf"}}));
  // The JSON library compares numbers by value across types, so 2097155.0 would pass the check
  // above; the type needs its own check.
  EXPECT_TRUE(p[0].json()["tamanoBytes"].is_number_unsigned());
  EXPECT_EQ(p[1].metodo, "PUT");
  EXPECT_EQ(p[1].cabecera("Content-Type"), "application/pdf");
  EXPECT_FALSE(p[1].cabecera("Authorization"));
  // Without an Expect header the body is sent without first waiting for a 100 Continue.
  EXPECT_FALSE(p[1].cabecera("Expect"));
  EXPECT_EQ(p[1].tamano_cuerpo, datos.size());
  EXPECT_EQ(p[2].ruta, "/v1/subidas/" + pedido->versionId + "/confirmar");
  EXPECT_EQ(p[2].json(), json::object());

  auto subido = b.servicio.buscar("nuevo.pdf");
  ASSERT_TRUE(subido);
  EXPECT_EQ(b.servicio.contenido(subido->id)->huella(), dev::sha256_hex(datos));
}

TEST(Subidas, EnteroVacioYRechazado) {
  Banco b;
  Cliente c = b.con_sesion();
  auto pedido = c.crear_subida(dev::Servicio::RAIZ, "vacío.txt", 0, "text/plain");
  ASSERT_TRUE(pedido && pedido->url);
  b.servicio.borrar_pedidos();
  ASSERT_TRUE(c.subir_entero(*pedido->url, "text/plain", ""));
  const auto p = b.servicio.pedidos();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].tamano_cuerpo, 0u);
  // An empty body still states its length, so the storage can tell an empty file from a missing
  // length.
  EXPECT_EQ(p[0].cabecera("Content-Length"), "0");
  EXPECT_EQ(p[0].cabecera("Content-Type"), "text/plain");

  b.servicio.averiar("PUT", "/almacen/", {Accion::responder_texto(403, "<Error/>", "application/xml")});
  // As with downloads, the code is the client's own and the status is the storage's; the XML is
  // not used.
  EXPECT_EQ(c.subir_entero(*pedido->url, "text/plain", "x").error(), Falla::api("noLlego", 403));
  // The storage's own trouble keeps its status: the upload list retries it.
  b.servicio.averiar("PUT", "/almacen/", {Accion::error(503, "ocupado")});
  EXPECT_EQ(c.subir_entero(*pedido->url, "text/plain", "x").error(), Falla::api("noLlego", 503));

  b.servicio.plan_lleno(true);
  // A full plan is refused when the upload is created, before there is an address to send anything
  // to.
  EXPECT_EQ(c.crear_subida(dev::Servicio::RAIZ, "b", 1, "t").error(), Falla::api("planLleno", 402));
}

// Runs each test in two modes. With true, a part is first signed and then put straight to storage;
// with false, it is sent through the API.
struct PorPartes : ::testing::TestWithParam<bool> {
  Banco b;
  Cliente c = b.con_sesion();
  void SetUp() override {
    // Parts are forced regardless of size, so the ten-byte uploads below get a plan as well.
    b.servicio.forzar_partes(true);
    b.servicio.tamano_parte(64 * 1024);
    b.servicio.partes_directas(GetParam());
  }
};

// Both modes: parts sent out of order, confirmed in the order given.
TEST_P(PorPartes, SubirYConfirmar) {
  const bool directo = GetParam();
  // With parts of 64 KiB, 150 KiB split into 64, 64 and 22, hence a total of 3.
  const std::string datos = dev::patron(9, 0, 150 * 1024);
  auto pedido = c.crear_subida(dev::Servicio::RAIZ, "partido.bin", datos.size(), "application/octet-stream");
  ASSERT_TRUE(pedido) << pedido.error().texto();
  ASSERT_TRUE(pedido->partes);
  const Partes plan = *pedido->partes;
  ASSERT_EQ(plan.total, 3u);
  ASSERT_EQ(plan.directo, directo);

  b.servicio.borrar_pedidos();
  std::vector<ParteHecha> hechas;
  for (std::uint32_t n : {3u, 1u, 2u}) {
    // Part numbers start at 1. Part 3 begins at 2 * 65536 = 131072, and substr cuts it to the
    // 22528 bytes that remain.
    const std::size_t desde = (n - 1) * plan.tamanoParte;
    auto etag = c.subir_parte(pedido->versionId, n, std::string_view(datos).substr(desde, plan.tamanoParte), directo);
    ASSERT_TRUE(etag) << etag.error().texto();
    EXPECT_FALSE(etag->empty());
    hechas.push_back({n, *etag});
  }
  // The list goes in the order given (this service wants them ascending).
  EXPECT_EQ(c.confirmar_subida(pedido->versionId, hechas).error(), Falla::api("partes", 400));
  json esperado = json::array();
  for (const auto& h : hechas) esperado.push_back({{"n", h.n}, {"etag", h.etag}});
  // The refused confirmation is the latest request, and its body lists the parts as 3, 1, 2: the
  // client does not sort them.
  EXPECT_EQ(b.servicio.pedidos().back().json(), (json{{"partes", esperado}}));
  std::sort(hechas.begin(), hechas.end(), [](const auto& x, const auto& y) { return x.n < y.n; });
  // A refused confirmation does not end the upload; the same version can be confirmed again with
  // the list in order.
  auto confirmada = c.confirmar_subida(pedido->versionId, hechas);
  ASSERT_TRUE(confirmada) << confirmada.error().texto();

  const auto p = b.servicio.pedidos();
  const std::string base = "/v1/subidas/" + pedido->versionId + "/partes/3";
  if (directo) {
    // Three parts take a signing and a PUT each, and the two confirmations make eight. Through the
    // API there is no signing, which gives five.
    ASSERT_EQ(p.size(), 8u);
    // Part 3 was sent first, so the first requests are its own.
    EXPECT_EQ(p[0].ruta, base + "/firmar");
    EXPECT_EQ(p[0].json(), json::object());
    EXPECT_TRUE(p[1].ruta.starts_with("/almacen/"));
    EXPECT_FALSE(p[1].cabecera("Content-Type"));
    EXPECT_FALSE(p[1].cabecera("Authorization"));
    // The storage etag comes back as sent, quotes included.
    EXPECT_EQ(hechas[2].etag.front(), '"');
    // After the sort, index 2 holds part 3.
    EXPECT_EQ(hechas[2].etag.back(), '"');
  } else {
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[0].ruta, base);
    EXPECT_EQ(p[0].metodo, "PUT");
    EXPECT_EQ(p[0].cabecera("Content-Type"), "application/octet-stream");
    EXPECT_TRUE(p[0].cabecera("Authorization"));
  }
  EXPECT_EQ(p.back().json()["partes"][0]["n"], 1);
  auto subido = b.servicio.buscar("partido.bin");
  ASSERT_TRUE(subido);
  // Matching content shows that the parts were joined by number and not in the order of arrival.
  EXPECT_EQ(b.servicio.contenido(subido->id)->huella(), dev::sha256_hex(datos));
}

// What counts as a usable etag, in both modes.
TEST_P(PorPartes, HuellaDeLaParte) {
  const bool directo = GetParam();
  auto pedido = c.crear_subida(dev::Servicio::RAIZ, "h.bin", 10, "t");
  ASSERT_TRUE(pedido && pedido->partes);
  struct Caso {
    Accion accion;
    std::optional<std::string> etag;  // absent: "without a print"
  };
  // These two hold in both modes: an answer without an etag fails, and a tab inside one is kept as
  // it came.
  std::vector<Caso> casos = {
      {Accion::sin_etag(), std::nullopt},
      {Accion::etag_invalido("\"con\ttab\""), "\"con\ttab\""},
  };
  if (directo) {
    // Header values: visible ASCII and tab only.
    casos.push_back({Accion::etag_invalido("\"ab\x01\""), std::nullopt});
    // The \xC3\xB1 here is ñ in UTF-8, and bytes above ASCII make the whole etag unusable. The
    // case below holds both ends of the visible range, "!" and "~", with a space between.
    casos.push_back({Accion::etag_invalido("\"a\xC3\xB1\""), std::nullopt});
    casos.push_back({Accion::etag_invalido("\"x~ !\""), "\"x~ !\""});
  }
  // The fault matches by method and path. In direct mode it hits the PUT to storage, and the
  // signing, a POST under /v1/subidas/, still works.
  const std::string ruta = directo ? "/almacen/" : "/v1/subidas/";
  for (const auto& caso : casos) {
    b.servicio.quitar_averias();
    b.servicio.averiar("PUT", ruta, {caso.accion});
    auto r = c.subir_parte(pedido->versionId, 1, "0123456789", directo);
    if (caso.etag) {
      ASSERT_TRUE(r) << r.error().texto();
      EXPECT_EQ(*r, *caso.etag);
    } else {
      ASSERT_FALSE(r);
      // The part did arrive, but the confirmation has to list its etag, so an upload without one
      // counts as failed.
      EXPECT_EQ(r.error(), Falla::ilegible("la parte llegó sin huella"));
    }
  }
  // An API part answered 200 with an empty body has no print either.
  if (!directo) {
    b.servicio.quitar_averias();
    b.servicio.averiar("PUT", ruta, {Accion::responder_texto(200, "")});
    EXPECT_EQ(c.subir_parte(pedido->versionId, 1, "0123456789", false).error(),
              Falla::ilegible("la parte llegó sin huella"));
  }
}

TEST_P(PorPartes, Rechazos) {
  const bool directo = GetParam();
  auto pedido = c.crear_subida(dev::Servicio::RAIZ, "r.bin", 10, "t");
  ASSERT_TRUE(pedido && pedido->partes);
  if (directo) {
    // A failed signing is returned as it came, and nothing goes to storage.
    b.servicio.averiar("POST", "/v1/subidas/", {Accion::error(404, "noExiste")});
    b.servicio.borrar_pedidos();
    // The file has no part 7; the answer is scripted, and the number serves to show that it
    // reaches the path.
    EXPECT_EQ(c.subir_parte(pedido->versionId, 7, "x", true).error(), Falla::api("noExiste", 404));
    // One request means that the failed signing was neither repeated nor followed by a PUT.
    ASSERT_EQ(b.servicio.pedidos().size(), 1u);
    EXPECT_EQ(b.servicio.pedidos()[0].ruta, "/v1/subidas/" + pedido->versionId + "/partes/7/firmar");
    // Signing has to work again before the storage refusal can be reached.
    b.servicio.quitar_averias();
    b.servicio.averiar("PUT", "/almacen/", {Accion::responder_texto(403, "")});
    EXPECT_EQ(c.subir_parte(pedido->versionId, 1, "x", true).error(), Falla::api("noLlego", 403));
  } else {
    // The two answers are used up in order, one per call. The 429 carries a code, which is kept;
    // the 503 has an empty body, so the client supplies "servidor".
    b.servicio.averiar("PUT", "/v1/subidas/", {Accion::error(429, "despacio"), Accion::responder_texto(503, "")});
    b.servicio.borrar_pedidos();
    EXPECT_EQ(c.subir_parte(pedido->versionId, 7, "x", false).error(), Falla::api("despacio", 429));
    EXPECT_EQ(c.subir_parte(pedido->versionId, 7, "x", false).error(), Falla::api("servidor", 503));
    EXPECT_EQ(b.servicio.pedidos()[0].ruta, "/v1/subidas/" + pedido->versionId + "/partes/7");
  }
}

// Bool() gives false and true. GoogleTest accepts only letters, digits and underscores in these
// suffixes, which is why the words are joined with underscores.
INSTANTIATE_TEST_SUITE_P(Modos, PorPartes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "directas" : "por_la_api"; });

}  // namespace
}  // namespace tovix
