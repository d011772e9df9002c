/*
 * Checks how proxy settings turn into an ordered list of routes to try, where an empty string
 * stands for a direct connection. Tables of cases cover a PAC script's answer, a manual list and
 * its exceptions, and rutas_manuales is then checked as the combination of the last two. The cache
 * test passes its own times in, so expiry is checked without sleeping.
 */
#include "cliente/proxy.h"

#include <gtest/gtest.h>

namespace tovix {
namespace {

using V = std::vector<RutaProxy>;

TEST(Proxy, RespuestasDeUnScriptPac) {
  struct Caso {
    const char* respuesta;
    V rutas;
  };
  // Keywords match in either case and with spaces around them, and the order of the answer is
  // kept. A skipped SOCKS entry leaves no direct route in its place: with a usable proxy after it,
  // the result is that proxy alone. Direct is filled in only when no entry is left.
  const Caso casos[] = {
      {"PROXY a:8080; DIRECT", {"a:8080", ""}},
      {"DIRECT", {""}},
      {"PROXY a:8080;PROXY b:3128", {"a:8080", "b:3128"}},
      {"  proxy  a:8080 ;  direct ", {"a:8080", ""}},
      {"HTTPS seguro:443; DIRECT", {"seguro:443", ""}},
      {"SOCKS s:1080; PROXY a:8080", {"a:8080"}},  // SOCKS cannot carry the request: skipped
      {"SOCKS s:1080", {""}},                      // nothing usable: direct
      {"", {""}},
      {"PROXY", {""}},  // a proxy without its address is nothing
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.respuesta);
    EXPECT_EQ(rutas_de_pac(c.respuesta), c.rutas);
  }
}

TEST(Proxy, ListaManualPorEsquema) {
  struct Caso {
    const char* lista;
    const char* esquema;
    const char* proxy;
  };
  // An entry with a scheme counts just for that scheme, and one without a scheme serves https too:
  // "ftp=f:21 b:3128" asked for https passes over f:21 and gives b:3128. An empty result means
  // direct.
  const Caso casos[] = {
      {"a:8080", "https", "a:8080"},
      {"http=a:80;https=b:443", "https", "b:443"},
      {"http=a:80;https=b:443", "http", "a:80"},
      {"HTTPS=b:443", "https", "b:443"},
      {"http=a:80", "https", ""},  // only for http: https goes direct
      {"ftp=f:21 b:3128", "https", "b:3128"},
      {"", "https", ""},
      {"https=", "https", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.lista) + " / " + c.esquema);
    EXPECT_EQ(proxy_de_lista(c.lista, c.esquema), c.proxy);
  }
}

TEST(Proxy, ListaConVariosProxiesEnOrden) {
  EXPECT_EQ(proxies_de_lista("a:8080; b:3128", "https"), (V{"a:8080", "b:3128"}));
  EXPECT_EQ(proxies_de_lista("http=a:80;https=b:443;c:3128", "https"), (V{"b:443", "c:3128"}));
  // Here an empty list gives no routes at all, not a direct one; rutas_manuales is what turns that
  // into {""}.
  EXPECT_EQ(proxies_de_lista("", "https"), V{});
}

TEST(Proxy, ListaDeExcepciones) {
  struct Caso {
    const char* excepciones;
    const char* anfitrion;
    bool directo;
  };
  const Caso casos[] = {
      {"<local>", "intranet", true},
      {"<local>", "api.tovix.app", false},
      {"*.empresa.test", "archivos.empresa.test", true},
      {"*.empresa.test", "empresa.test", false},
      {"*.EMPRESA.test", "Archivos.Empresa.TEST", true},
      {"10.*;192.168.*", "10.1.2.3", true},
      {"10.*;192.168.*", "110.1.2.3", false},
      {"api.tovix.app", "api.tovix.app", true},
      {"https://api.tovix.app:443", "api.tovix.app", true},
      {"a.test, b.test  c.test", "c.test", true},
      {"*tovix*", "api.tovix.app", true},
      {"", "api.tovix.app", false},
      {"*", "cualquiera.test", true},
      {"api.tovix.app", "api.tovix.app.mal.test", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.excepciones) + " / " + c.anfitrion);
    EXPECT_EQ(sin_proxy_para(c.excepciones, c.anfitrion), c.directo);
  }
}

TEST(Proxy, SoloHttpsPasaPorElProxyYLasExcepcionesMandan) {
  AjustesProxy a;
  a.lista = "proxy.empresa.test:8080";
  a.excepciones = "<local>;*.interno.test";
  EXPECT_EQ(rutas_manuales(a, "https", "api.tovix.app"), V{"proxy.empresa.test:8080"});
  EXPECT_EQ(rutas_manuales(a, "https", "datos.interno.test"), V{""});
  EXPECT_EQ(rutas_manuales(a, "https", "intranet"), V{""});
  // Plain http goes only to this machine, and never with a proxy in between.
  EXPECT_EQ(rutas_manuales(a, "http", "127.0.0.1"), V{""});
  EXPECT_EQ(rutas_manuales(AjustesProxy{}, "https", "api.tovix.app"), V{""});
}

TEST(Proxy, LaCacheGuardaCadaAnfitrionUnRato) {
  CacheProxy cache;
  const auto t0 = CacheProxy::Momento{} + std::chrono::hours(1);
  EXPECT_EQ(cache.buscar("api.tovix.app", t0), std::nullopt);
  cache.guardar("api.tovix.app", {"a:8080", ""}, t0);
  // An entry lives from t0 up to, but not including, t0 + VIGENCIA.
  EXPECT_EQ(cache.buscar("api.tovix.app", t0 + CacheProxy::VIGENCIA - std::chrono::seconds(1)), (V{"a:8080", ""}));
  EXPECT_EQ(cache.buscar("api.tovix.app", t0 + CacheProxy::VIGENCIA), std::nullopt);
  EXPECT_EQ(cache.buscar("almacen.tovix.app", t0), std::nullopt);  // per host
}

}  // namespace
}  // namespace tovix
