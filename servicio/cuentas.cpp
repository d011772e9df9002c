// The development service's accounts: people, sessions and the sign-in steps.

#include "servicio/estado.h"

namespace tovix::dev {

// Sign-in turns an e-mail and password into a bearer token, at once or, for a person with MFA
// codes, through a challenge that confirmar_mfa exchanges for one. Tokens and challenges store the
// lower-case e-mail rather than the person, so persona looks the account up afresh on later calls.
// de_token, entrar and confirmar_mfa lock m themselves; the other Estado methods here leave that
// to their caller, as the Servicio wrappers show. Only A-Z are folded when e-mails are compared.
std::string minusculas_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The caller must not hold m, which is not recursive. The scheme is matched with its case and
// single space, so "bearer x" yields nothing.
std::optional<std::string> Servicio::Estado::de_token(const std::string& autorizacion) {
  const std::string prefijo = "Bearer ";
  if (autorizacion.rfind(prefijo, 0) != 0) return std::nullopt;
  std::lock_guard<std::mutex> l(m);
  auto it = tokens.find(autorizacion.substr(prefijo.size()));
  if (it == tokens.end()) return std::nullopt;
  return it->second;
}

// The result points into personas, so it is good only while m stays held and agregar_persona has
// not changed the vector.
const Persona* Servicio::Estado::persona(const std::string& correo) const {
  std::string c = minusculas_ascii(correo);
  for (const Persona& x : personas)
    if (minusculas_ascii(x.correo) == c) return &x;
  return nullptr;
}

json Servicio::Estado::cuenta(const Persona& x, std::optional<std::string> token) const {
  json orgs = json::array();
  for (const auto& [eid, rol] : x.empresas) {
    auto it = empresas.find(eid);
    // A membership whose company is not in empresas is left out of the answer instead of failing
    // it.
    if (it == empresas.end()) continue;
    orgs.push_back(
        {{"id", eid}, {"nombre", it->second.nombre}, {"rol", rol}, {"carpetaRaizId", it->second.carpeta_raiz_id}});
  }
  json j{{"usuario", {{"id", x.id}, {"nombre", x.nombre}, {"correo", x.correo}}}, {"organizaciones", orgs}};
  if (token) j["token"] = *token;
  return j;
}

// Adds a token of 48 hex characters and leaves the person's earlier tokens working.
std::string Servicio::Estado::emitir(const std::string& correo) {
  std::string t = azar_hex(24);
  tokens[t] = minusculas_ascii(correo);
  return t;
}

Salida Servicio::Estado::entrar(const json& c) {
  if (!es_texto(c, "correo") || !es_texto(c, "clave")) return con_error(400, "datos");
  std::string correo = c["correo"], clave = c["clave"];
  if (correo.empty() || clave.empty()) return con_error(400, "datos");
  std::lock_guard<std::mutex> l(m);
  const Persona* x = persona(correo);
  if (x == nullptr || x->clave != clave) return con_error(401, "credenciales");
  if (!x->codigos_mfa.empty()) {
    std::string d = azar_hex(16);
    desafios[d] = Desafio{minusculas_ascii(x->correo), 0};
    return con_json(200, json{{"mfa", true}, {"desafio", d}});
  }
  return con_json(200, cuenta(*x, emitir(x->correo)));
}

Salida Servicio::Estado::confirmar_mfa(const json& c) {
  if (!es_texto(c, "desafio") || !es_texto(c, "codigo")) return con_error(400, "datos");
  std::lock_guard<std::mutex> l(m);
  auto it = desafios.find(c["desafio"].get<std::string>());
  if (it == desafios.end()) return con_error(401, "sesion");
  const Persona* x = persona(it->second.correo);
  if (x == nullptr) {
    desafios.erase(it);
    return con_error(401, "sesion");
  }
  const std::string codigo = c["codigo"];
  if (std::find(x->codigos_mfa.begin(), x->codigos_mfa.end(), codigo) != x->codigos_mfa.end()) {
    // Erasing on success makes a challenge good for one sign-in.
    desafios.erase(it);
    return con_json(200, cuenta(*x, emitir(x->correo)));
  }
  // The failure is counted before the test: with intentos_mfa at 3, two wrong codes answer 400 and
  // the third drops the challenge with 429.
  if (++it->second.fallos >= op.intentos_mfa) {
    desafios.erase(it);
    return con_error(429, "intentos");
  }
  return con_error(400, "codigoMfa");
}

std::optional<std::string> Servicio::Estado::rol_en_empresa(const Persona& yo, const std::string& empresa) const {
  for (const auto& [eid, rol] : yo.empresas)
    if (eid == empresa) return rol;
  return std::nullopt;
}

void Servicio::Estado::agregar_persona(const Persona& x) {
  std::string c = minusculas_ascii(x.correo);
  // Removing the same e-mail first keeps it unique in personas, so adding a known person replaces
  // them.
  std::erase_if(personas, [&](const Persona& y) { return minusculas_ascii(y.correo) == c; });
  personas.push_back(x);
}

// -- sessions

std::string Servicio::token(const std::string& correo) {
  std::lock_guard<std::mutex> l(e_->m);
  if (e_->persona(correo) == nullptr) return {};
  return e_->emitir(correo);
}

void Servicio::revocar_tokens() {
  std::lock_guard<std::mutex> l(e_->m);
  e_->tokens.clear();
}

void Servicio::caducar_desafios() {
  std::lock_guard<std::mutex> l(e_->m);
  e_->desafios.clear();
}

void Servicio::agregar_persona(const Persona& persona) {
  std::lock_guard<std::mutex> l(e_->m);
  e_->agregar_persona(persona);
}

}  // namespace tovix::dev
