// The development service's transfers: uploads whole and in parts, download
// addresses, and the signed storage addresses that serve both.
#include <openssl/crypto.h>

#include "servicio/estado.h"

namespace tovix::dev {

namespace {

// Accepts plain decimal digits with no leading zero, so "0", "007" and "+1" give nothing and each
// number has a single spelling. Ten digits at most keep the sum far below the 64-bit limit, so one
// range check after the loop is enough: "4294967296" is read in full and then refused.
std::optional<std::uint32_t> numero_parte(const std::string& s) {
  if (s.empty() || s.size() > 10 || s[0] == '0') return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xffffffffull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::int64_t ahora_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The signature covers method, path and expiry joined by line breaks, so an address signed for GET
// does not serve a PUT and a changed expiry no longer matches. almacen rebuilds the same
// three-part text to check it: both places must change together.
std::string Servicio::Estado::firmar(const std::string& metodo, const std::string& camino) {
  std::int64_t caduca = ahora_unix() + op.vida_enlaces.count();
  std::string firma = hmac_hex(clave_firma, metodo + "\n" + camino + "\n" + std::to_string(caduca));
  return esquema + "://127.0.0.1:" + std::to_string(puerto) + camino + "?caduca=" + std::to_string(caduca) +
         "&firma=" + firma;
}

Salida Servicio::Estado::pedir_descarga(const Persona& yo, const json& c) {
  if (!es_texto(c, "archivoId")) return con_error(400, "datos");
  std::string id = c["archivoId"];
  if (item(yo, false, id) == nullptr) return con_error(404, "noExiste");
  return con_json(200, json{{"url", firmar("GET", "/almacen/archivos/" + codificar(id))}});
}

Salida Servicio::Estado::crear_subida(const Persona& yo, const json& c) {
  if (!es_texto(c, "carpetaId") || !es_texto(c, "nombre") || !es_texto(c, "tipo") || !c.contains("tamanoBytes") ||
      !c["tamanoBytes"].is_number_unsigned())
    return con_error(400, "datos");
  std::string carpeta = c["carpetaId"], nombre = c["nombre"];
  if (!nombre_valido(nombre)) return con_error(400, "nombre");
  if (item(yo, true, carpeta) == nullptr) return con_error(404, "noExiste");
  if (solo_lectura(yo, carpeta)) return con_error(403, "permiso");
  if (op.plan_lleno) return con_error(402, "planLleno");
  SubidaDev s;
  s.id = id_nuevo("v");
  s.carpeta = carpeta;
  s.nombre = nombre;
  s.tipo = c["tipo"];
  s.correo = yo.correo;
  s.tamano = c["tamanoBytes"].get<std::uint64_t>();
  // The mode is settled here and stored in the upload, so switches turned later do not alter an
  // upload that is already open.
  s.en_partes = op.forzar_partes || s.tamano > op.umbral_partes;
  json r{{"versionId", s.id}};
  if (s.en_partes) {
    // A part size of zero would divide by zero in the next line, so it counts as 1.
    s.tamano_parte = std::max<std::uint64_t>(op.tamano_parte, 1);
    // Rounds up: 10 bytes in parts of 4 give (10 + 3) / 4 = 3 parts. An empty file forced into
    // parts still has one part, of zero bytes.
    std::uint64_t total = std::max<std::uint64_t>(1, (s.tamano + s.tamano_parte - 1) / s.tamano_parte);
    if (total > 0xffffffffull) return con_error(400, "tamano");
    s.total = static_cast<std::uint32_t>(total);
    s.directo = op.partes_directas;
    r["partes"] = {{"tamanoParte", s.tamano_parte}, {"total", s.total}, {"directo", s.directo}};
  } else {
    r["url"] = firmar("PUT", "/almacen/subidas/" + codificar(s.id));
  }
  // Moves the upload away, so everything the answer needs from it is put into r before this line.
  subidas.emplace(s.id, std::move(s));
  return con_json(200, r);
}

// The upload and part number of a part route, or the refusal.
std::variant<SubidaDev*, Salida> Servicio::Estado::parte_de(const std::string& id, const std::string& n_texto,
                                                            bool directo, std::uint32_t& n) {
  auto it = subidas.find(id);
  if (it == subidas.end()) return con_error(404, "noExiste");
  SubidaDev& s = it->second;
  if (s.confirmada) return con_error(409, "confirmada");
  // The caller says which route is asking: firmar_parte passes true and parte_api false, so an
  // upload opened for one way is refused on the other.
  if (!s.en_partes || s.directo != directo) return con_error(400, "modo");
  auto num = numero_parte(n_texto);
  if (!num || *num < 1 || *num > s.total) return con_error(400, "parte");
  n = *num;
  return &s;
}

Salida Servicio::Estado::firmar_parte(const Persona&, const std::string& id, const std::string& n_texto) {
  std::uint32_t n = 0;
  auto r = parte_de(id, n_texto, true, n);
  if (auto* s = std::get_if<Salida>(&r)) return *s;
  return con_json(200,
                  json{{"url", firmar("PUT", "/almacen/subidas/" + codificar(id) + "/partes/" + std::to_string(n))}});
}

// The etag does not depend on the bytes. Sending a part again replaces both its content and its
// etag, and confirmar then accepts only the newest etag.
std::string Servicio::Estado::guardar_parte(SubidaDev& s, std::uint32_t n, Receptor& rec) {
  std::string etag = "\"" + azar_hex(16) + "\"";
  s.recibidas[n] = {etag, rec.armado->terminar()};
  return etag;
}

Salida Servicio::Estado::parte_api(const Persona&, const std::string& id, const std::string& n_texto, Receptor& rec) {
  std::uint32_t n = 0;
  auto r = parte_de(id, n_texto, false, n);
  if (auto* s = std::get_if<Salida>(&r)) return *s;
  Salida s = con_json(200, json{{"etag", guardar_parte(*std::get<SubidaDev*>(r), n, rec)}});
  s.etag = Salida::Etag::Json;
  return s;
}

// Every check comes before the first change, so a refused confirmation leaves the upload open with
// what it has received, and it can be confirmed again later.
Salida Servicio::Estado::confirmar(const Persona& yo, const std::string& id, const json& c) {
  if (!c.is_object()) return con_error(400, "datos");
  std::vector<std::pair<std::uint32_t, std::string>> lista;
  if (c.contains("partes")) {
    if (!c["partes"].is_array()) return con_error(400, "datos");
    for (const json& e : c["partes"]) {
      if (!es_texto(e, "etag") || !e.contains("n") || !e["n"].is_number_unsigned() ||
          e["n"].get<std::uint64_t>() > 0xffffffffull)
        return con_error(400, "datos");
      lista.emplace_back(e["n"].get<std::uint32_t>(), e["etag"].get<std::string>());
    }
  }
  auto it = subidas.find(id);
  if (it == subidas.end()) return con_error(404, "noExiste");
  SubidaDev& s = it->second;
  if (s.confirmada) return con_error(409, "confirmada");
  Contenido contenido;
  if (s.en_partes) {
    if (lista.size() != s.total) return con_error(400, "partes");
    std::vector<Contenido> piezas;
    // The list must run 1, 2, 3 and so on without gaps or repeats, because entry k - 1 has to
    // carry number k. The size check above keeps that index inside the list.
    for (std::uint32_t k = 1; k <= s.total; ++k) {
      auto r = s.recibidas.find(k);
      if (lista[k - 1].first != k || r == s.recibidas.end() || r->second.first != lista[k - 1].second)
        return con_error(400, "partes");
      // Parts before the last must be exactly full and the last takes the rest: 10 bytes in parts
      // of 4 expect 4, 4 and 10 - 8 = 2.
      std::uint64_t esperado = k < s.total ? s.tamano_parte : s.tamano - s.tamano_parte * (s.total - 1);
      if (r->second.second.tamano() != esperado) return con_error(400, "partes");
      piezas.push_back(r->second.second);
    }
    contenido = ArmadoContenido::unir(piezas);
  } else {
    if (!lista.empty()) return con_error(400, "partes");
    if (!s.entero) return con_error(400, "incompleta");
    // Copied, not moved, because the checks below may still refuse and the upload must then keep
    // its content.
    contenido = *s.entero;
  }
  if (contenido.tamano() != s.tamano) return con_error(400, "tamano");
  // Looked up again, since the folder or the right to write in it may have changed after
  // crear_subida.
  Nodo* carpeta = item(yo, true, s.carpeta);
  if (carpeta == nullptr) return con_error(404, "noExiste");
  if (solo_lectura(yo, s.carpeta)) return con_error(403, "permiso");
  // A file of the same name keeps its id and takes the new content; a folder of that name is a
  // conflict.
  Nodo* existente = hermano(s.carpeta, s.nombre);
  std::string archivo;
  if (existente != nullptr) {
    if (existente->carpeta) return con_error(409, "existe");
    existente->contenido = std::move(contenido);
    existente->tipo = s.tipo;
    existente->actualizado = fecha_nueva();
    archivo = existente->id;
  } else {
    archivo = agregar(s.carpeta, s.nombre, false, std::move(contenido), s.tipo, std::nullopt);
  }
  // The entry stays, marked and emptied of its content, so a second confirmation or a late part
  // gets 409 instead of 404.
  s.confirmada = true;
  s.recibidas.clear();
  s.entero.reset();
  ++confirmadas;
  return con_json(200, json{{"id", archivo}});
}

// Takes the mutex itself, twice, so it must be entered without it: std::mutex cannot be locked
// again by the thread that holds it. The first hold covers only the signing; the second covers the
// state for the rest of the request.
Salida Servicio::Estado::almacen(const httplib::Request& req, const Ruta& r, Receptor& rec) {
  if (req.has_header("Authorization")) return con_texto(400, "una sola forma de autorización");
  auto q = parametros(r.consulta);
  if (q.count("caduca") == 0 || q.count("firma") == 0) return con_texto(403, "firma ausente");
  std::string esperada;
  std::int64_t caduca = 0;
  {
    std::lock_guard<std::mutex> l(m);
    esperada = hmac_hex(clave_firma, req.method + "\n" + r.camino + "\n" + q["caduca"]);
  }
  const std::string& firma = q["firma"];
  // CRYPTO_memcmp takes the same time wherever the bytes differ, but it needs equal lengths, so
  // the sizes are compared first.
  if (firma.size() != esperada.size() || CRYPTO_memcmp(firma.data(), esperada.data(), firma.size()) != 0)
    return con_texto(403, "firma no válida");
  try {
    // std::stoll throws on text that is no number or is out of range; the catch turns that into a
    // refusal.
    caduca = std::stoll(q["caduca"]);
  } catch (...) {
    return con_texto(403, "firma no válida");
  }
  // The last second still counts: with caduca 1000 the address serves at 1000 and is refused from
  // 1001.
  if (ahora_unix() > caduca) return con_texto(403, "enlace vencido");

  const auto& p = r.partes;
  std::lock_guard<std::mutex> l(m);
  if (req.method == "GET" && p.size() == 3 && p[1] == "archivos") {
    Nodo* x = nodo(p[2]);
    if (x == nullptr || x->carpeta) return con_texto(404, "no existe");
    if (!x->contenido.legible()) return con_texto(500, "contenido no guardado");
    Salida s;
    s.tipo = x->tipo.empty() ? "application/octet-stream" : x->tipo;
    s.descarga = x->contenido;
    return s;
  }
  if (req.method == "PUT" && p.size() >= 3 && p[1] == "subidas") {
    auto it = subidas.find(p[2]);
    if (it == subidas.end()) return con_texto(404, "no existe");
    SubidaDev& s = it->second;
    if (s.confirmada) return con_texto(409, "subida confirmada");
    if (p.size() == 3) {
      if (s.en_partes) return con_texto(400, "subida en partes");
      // A repeated PUT before the confirmation replaces the earlier content. Its size is compared
      // with the announced one only in confirmar.
      s.entero = rec.armado->terminar();
      Salida out = con_texto(200, "");
      out.cabeceras.emplace_back("ETag", "\"" + azar_hex(16) + "\"");
      out.etag = Salida::Etag::Cabecera;
      return out;
    }
    if (p.size() == 5 && p[3] == "partes") {
      auto n = numero_parte(p[4]);
      // numero_parte cannot return 0, as it refuses a leading zero, so only the upper bound is
      // checked.
      if (!s.en_partes || !s.directo || !n || *n > s.total) return con_texto(400, "parte no válida");
      Salida out = con_texto(200, "");
      out.cabeceras.emplace_back("ETag", guardar_parte(s, *n, rec));
      out.etag = Salida::Etag::Cabecera;
      return out;
    }
  }
  return con_texto(404, "no existe");
}

// Counts uploads, not attempts: confirmar adds one only after its last check.
std::size_t Servicio::subidas_confirmadas() const {
  std::lock_guard<std::mutex> l(e_->m);
  return e_->confirmadas;
}

// -- switches

void Servicio::plan_lleno(bool si) {
  std::lock_guard<std::mutex> l(e_->m);
  // Read only when an upload is created, so one already open can still be confirmed.
  e_->op.plan_lleno = si;
}

void Servicio::forzar_partes(bool si) {
  std::lock_guard<std::mutex> l(e_->m);
  e_->op.forzar_partes = si;
}

void Servicio::partes_directas(bool si) {
  std::lock_guard<std::mutex> l(e_->m);
  e_->op.partes_directas = si;
}

void Servicio::umbral_partes(std::uint64_t bytes) {
  std::lock_guard<std::mutex> l(e_->m);
  // The limit itself still goes whole: with 100, a file of 100 bytes is sent in one piece and one
  // of 101 in parts, unless parts are forced.
  e_->op.umbral_partes = bytes;
}

void Servicio::tamano_parte(std::uint64_t bytes) {
  std::lock_guard<std::mutex> l(e_->m);
  e_->op.tamano_parte = bytes;
}

}  // namespace tovix::dev
