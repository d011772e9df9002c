#include "cliente/proxy.h"

#include <algorithm>
#include <cctype>

namespace tovix {
namespace {

char bajo(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool igual_sin_caja(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return bajo(x) == bajo(y); });
}

// Splits at any of `separadores`, dropping empty pieces.
std::vector<std::string_view> partir(std::string_view s, std::string_view separadores) {
  std::vector<std::string_view> r;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t j = s.find_first_of(separadores, i);
    const std::size_t fin = j == std::string_view::npos ? s.size() : j;
    if (fin > i) r.push_back(s.substr(i, fin - i));
    i = fin + 1;
  }
  return r;
}

// '*' matches any run of characters; the rest compares without ASCII case.
// Linear in practice: on a mismatch only the last '*' takes one more character.
bool encaja(std::string_view patron, std::string_view texto) {
  std::size_t p = 0, t = 0, estrella = std::string_view::npos, desde = 0;
  while (t < texto.size()) {
    if (p < patron.size() && patron[p] == '*') {
      estrella = p++;
      desde = t;
    } else if (p < patron.size() && bajo(patron[p]) == bajo(texto[t])) {
      ++p;
      ++t;
    } else if (estrella != std::string_view::npos) {
      p = estrella + 1;
      t = ++desde;
    } else {
      return false;
    }
  }
  while (p < patron.size() && patron[p] == '*') ++p;
  return p == patron.size();
}

}  // namespace

std::vector<RutaProxy> rutas_de_pac(std::string_view respuesta) {
  std::vector<RutaProxy> r;
  for (auto entrada : partir(respuesta, ";")) {
    auto palabras = partir(entrada, " \t");
    if (palabras.empty()) continue;
    if (igual_sin_caja(palabras[0], "DIRECT")) {
      r.emplace_back();
    } else if ((igual_sin_caja(palabras[0], "PROXY") || igual_sin_caja(palabras[0], "HTTPS")) && palabras.size() == 2) {
      r.emplace_back(palabras[1]);
    }
  }
  if (r.empty()) r.emplace_back();
  return r;
}

std::vector<RutaProxy> proxies_de_lista(std::string_view lista, std::string_view esquema) {
  std::vector<RutaProxy> r;
  for (auto entrada : partir(lista, "; \t")) {
    const auto igual = entrada.find('=');
    if (igual == std::string_view::npos)
      r.emplace_back(entrada);
    else if (igual_sin_caja(entrada.substr(0, igual), esquema) && igual + 1 < entrada.size())
      r.emplace_back(entrada.substr(igual + 1));
  }
  return r;
}

RutaProxy proxy_de_lista(std::string_view lista, std::string_view esquema) {
  auto r = proxies_de_lista(lista, esquema);
  return r.empty() ? RutaProxy() : r.front();
}

bool sin_proxy_para(std::string_view excepciones, std::string_view anfitrion) {
  for (auto entrada : partir(excepciones, ";, \t")) {
    if (igual_sin_caja(entrada, "<local>")) {
      if (anfitrion.find('.') == std::string_view::npos) return true;
      continue;
    }
    if (auto esquema = entrada.find("://"); esquema != std::string_view::npos) entrada.remove_prefix(esquema + 3);
    // A port in the entry ("host:443"), but not the colons of an IPv6 address.
    if (auto dos = entrada.rfind(':'); dos != std::string_view::npos && entrada.find(':') == dos)
      entrada = entrada.substr(0, dos);
    if (encaja(entrada, anfitrion)) return true;
  }
  return false;
}

std::vector<RutaProxy> rutas_manuales(const AjustesProxy& ajustes, std::string_view esquema,
                                      std::string_view anfitrion) {
  if (!igual_sin_caja(esquema, "https")) return {RutaProxy()};
  RutaProxy p = proxy_de_lista(ajustes.lista, esquema);
  if (p.empty() || sin_proxy_para(ajustes.excepciones, anfitrion)) return {RutaProxy()};
  return {p};
}

std::optional<std::vector<RutaProxy>> CacheProxy::buscar(std::string_view anfitrion, Momento ahora) const {
  const std::lock_guard l(m_);
  auto it = entradas_.find(anfitrion);
  if (it == entradas_.end() || ahora >= it->second.hasta) return std::nullopt;
  return it->second.rutas;
}

void CacheProxy::guardar(std::string_view anfitrion, std::vector<RutaProxy> rutas, Momento ahora) {
  const std::lock_guard l(m_);
  entradas_.insert_or_assign(std::string(anfitrion), Entrada{std::move(rutas), ahora + VIGENCIA});
}

}  // namespace tovix
