#include "escritorio/solo_aqui.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "comun/archivos.h"
#include "comun/calendario.h"
#include "comun/fechas.h"
#include "comun/unicode.h"
#include "escritorio/textos.h"

namespace tovix {

namespace {

using json = nlohmann::json;

std::string cadena(const json& o, const char* clave) {
  auto it = o.find(clave);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string con_barras_de_windows(std::string_view ruta) {
  std::string s(ruta);
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// Local text of a stored UTC time, or empty when it cannot be read.
std::string fecha_local(std::string_view iso, std::int64_t desfase) {
  auto t = tiempo_de_archivo(iso);
  if (!t) return {};
  return texto_de_fecha(*t / TICS_POR_SEGUNDO - SEGUNDOS_1601_A_1970 + desfase);
}

std::string texto_motivo(const TextosSoloAqui& t, MotivoFila m, std::string_view detalle) {
  switch (m) {
    case MotivoFila::Editado:
      return std::string(t.motivo_editado);
    case MotivoFila::CarpetaLocal: {
      // The detail is the number of files in it; an unreadable one reads as 0.
      std::size_t n = 0;
      for (char c : detalle) {
        if (c < '0' || c > '9') break;
        n = n * 10 + static_cast<std::size_t>(c - '0');
      }
      return texto_contado(t.motivo_carpeta_uno, t.motivo_carpeta_varios, n);
    }
    case MotivoFila::Nombre:
      return std::string(t.motivo_nombre);
    case MotivoFila::SubidaFallida:
      // The detail is the log's Spanish text: the log is where it belongs.
      return std::string(t.motivo_subida_fallida);
    case MotivoFila::EnEspera:
      return std::string(t.motivo_en_espera);
    case MotivoFila::Copia:
      return std::string(t.motivo_copia);
    case MotivoFila::Otro:
      break;
  }
  return std::string(t.motivo_otro);
}

std::string_view texto_accion(const TextosSoloAqui& t, std::string_view a) {
  const std::pair<std::string_view, std::string_view> tabla[] = {
      {"creado", t.accion_creado},
      {"reemplazado", t.accion_reemplazado},
      {"borrado", t.accion_borrado},
      {"copia_conflicto", t.accion_copia_conflicto},
      {"subido", t.accion_subido},
      {"adoptado", t.accion_adoptado},
      {"renombrado", t.accion_renombrado},
      {"movido", t.accion_movido},
      {"borrado_explorador", t.accion_borrado_explorador},
      {"rechazado_explorador", t.accion_rechazado_explorador},
      {"fijado", t.accion_fijado},
      {"liberado", t.accion_liberado},
      {"retenido", t.accion_retenido},
  };
  for (auto [clave, texto] : tabla)
    if (a == clave) return texto;
  return t.accion_otra;
}

std::string fecha_con(std::int64_t s, const char* formato) {
  std::int64_t dias = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  const std::int64_t resto = s - dias * 86400;
  const FechaCivil f = fecha_civil(dias);
  const int a = static_cast<int>(f.a), m = f.m, d = f.d;
  char b[48];
  std::snprintf(b, sizeof b, formato, a, m, d, static_cast<int>(resto / 3600), static_cast<int>(resto / 60 % 60));
  return b;
}

json objeto(std::string_view texto) {
  json j = json::parse(texto.begin(), texto.end(), nullptr, false);
  return j.is_object() ? j : json();
}

std::size_t total_de(const json& j, std::size_t listados) {
  auto it = j.find("total");
  if (it != j.end() && it->is_number_unsigned()) return std::max(listados, it->get<std::size_t>());
  return listados;
}

}  // namespace

MotivoFila motivo_de_texto(std::string_view m) {
  if (m == "editado") return MotivoFila::Editado;
  if (m == "carpeta_local") return MotivoFila::CarpetaLocal;
  if (m == "nombre") return MotivoFila::Nombre;
  if (m == "subida_fallida") return MotivoFila::SubidaFallida;
  if (m == "en_espera") return MotivoFila::EnEspera;
  if (m == "copia") return MotivoFila::Copia;
  return MotivoFila::Otro;
}

NombreYCarpeta nombre_y_carpeta(std::string_view ruta, std::string_view raiz) {
  const auto barra = ruta.rfind('/');
  if (barra == std::string_view::npos) return {std::string(ruta), std::string(raiz)};
  std::string carpeta(raiz);
  carpeta.append("\\").append(con_barras_de_windows(ruta.substr(0, barra)));
  return {std::string(ruta.substr(barra + 1)), std::move(carpeta)};
}

Resultado<ListaSoloAqui> leer_solo_aqui(std::string_view texto, Idioma idioma, std::int64_t desfase) {
  const json j = objeto(texto);
  auto elementos = j.is_object() ? j.find("elementos") : j.end();
  if (!j.is_object() || elementos == j.end() || !elementos->is_array())
    return fallar(Falla::ilegible("solo-aqui.json no es la lista esperada"));
  const TextosSoloAqui& t = textos_solo_aqui(idioma);
  ListaSoloAqui lista;
  for (const json& e : *elementos) {
    if (!e.is_object()) continue;
    FilaSoloAqui f;
    f.ruta = cadena(e, "ruta");
    if (f.ruta.empty()) continue;
    f.motivo = motivo_de_texto(cadena(e, "motivo"));
    auto [nombre, carpeta] = nombre_y_carpeta(f.ruta, t.carpeta_raiz);
    f.nombre = std::move(nombre);
    f.carpeta = std::move(carpeta);
    std::string detalle = cadena(e, "detalle");
    if (detalle.empty() && e.contains("detalle") && e["detalle"].is_number_unsigned())
      detalle = std::to_string(e["detalle"].get<std::size_t>());
    f.texto_motivo = texto_motivo(t, f.motivo, detalle);
    f.fecha = fecha_local(cadena(e, "fecha"), desfase);
    lista.filas.push_back(std::move(f));
  }
  lista.total = total_de(j, lista.filas.size());
  return lista;
}

std::vector<FilaActividad> leer_actividad(std::string_view actual, std::string_view anterior, Idioma idioma,
                                          std::int64_t desfase, std::size_t maximo) {
  const TextosSoloAqui& t = textos_solo_aqui(idioma);
  std::vector<FilaActividad> filas;
  for (std::string_view texto : {actual, anterior}) {
    while (!texto.empty() && filas.size() < maximo) {
      // The last line first; a line cut short by a power cut is just unreadable.
      std::size_t fin = texto.size();
      while (fin > 0 && (texto[fin - 1] == '\n' || texto[fin - 1] == '\r')) --fin;
      const auto salto = texto.substr(0, fin).rfind('\n');
      const std::size_t inicio = salto == std::string_view::npos ? 0 : salto + 1;
      const std::string_view linea = texto.substr(inicio, fin - inicio);
      texto = texto.substr(0, inicio);
      if (linea.empty()) continue;
      const json j = objeto(linea);
      if (!j.is_object()) continue;
      FilaActividad f;
      f.hora = fecha_local(cadena(j, "hora"), desfase);
      f.accion = std::string(texto_accion(t, cadena(j, "accion")));
      f.archivo = con_barras_de_windows(cadena(j, "ruta"));
      if (const std::string a = cadena(j, "a"); !a.empty())
        f.archivo.append(" \u2192 ").append(con_barras_de_windows(a));
      filas.push_back(std::move(f));
    }
  }
  return filas;
}

Resultado<ListaRetenidos> leer_retenidos(std::string_view texto, Idioma idioma) {
  const json j = objeto(texto);
  auto elementos = j.is_object() ? j.find("elementos") : j.end();
  if (!j.is_object() || elementos == j.end() || !elementos->is_array())
    return fallar(Falla::ilegible("retenidos.json no es la lista esperada"));
  const TextosSoloAqui& t = textos_solo_aqui(idioma);
  ListaRetenidos lista;
  for (const json& e : *elementos) {
    if (!e.is_object()) continue;
    FilaRetenido f;
    f.ruta = cadena(e, "ruta");
    if (f.ruta.empty()) continue;
    f.reemplazar = cadena(e, "accion") == "reemplazar";
    auto [nombre, carpeta] = nombre_y_carpeta(f.ruta, t.carpeta_raiz);
    f.nombre = std::move(nombre);
    f.carpeta = std::move(carpeta);
    f.cambio = std::string(f.reemplazar ? t.cambio_reemplazar : t.cambio_borrar);
    lista.filas.push_back(std::move(f));
  }
  lista.total = total_de(j, lista.filas.size());
  return lista;
}

std::string texto_de_fecha(std::int64_t s) { return fecha_con(s, "%04d-%02d-%02d %02d:%02d"); }
std::string sello_de_copia(std::int64_t s) { return fecha_con(s, "%04d-%02d-%02d %02d%02d"); }

bool ruta_relativa_segura(std::string_view ruta) {
  if (ruta.empty() || ruta.find('\\') != std::string_view::npos || ruta.find(':') != std::string_view::npos ||
      ruta.find('\0') != std::string_view::npos)
    return false;
  for (std::size_t p = 0;;) {
    const auto q = ruta.find('/', p);
    const std::string_view parte = ruta.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p);
    if (parte.empty() || parte == "." || parte == "..") return false;
    if (q == std::string_view::npos) return true;
    p = q + 1;
  }
}

std::string nombre_editado(std::string_view nombre, std::string_view sello, unsigned intento) {
  auto punto = nombre.rfind('.');
  if (punto == 0) punto = std::string_view::npos;
  std::string s(nombre.substr(0, punto));
  s.append(" (editado ").append(sello).append(")");
  if (intento >= 2) s.append(" (").append(std::to_string(intento)).append(")");
  if (punto != std::string_view::npos) s.append(nombre.substr(punto));
  return s;
}

namespace {

// Copies one file byte for byte through `tmp`, then into place at `destino`.
Hecho copiar_bytes(const fs::path& origen, const fs::path& destino, const fs::path& tmp) {
  Hecho lectura;
  auto escrito = escribir_reemplazando_por_partes(tmp, fs::path(tmp).concat(".parte"), [&](const SalidaPorPartes& s) {
    lectura = leer_archivo_por_partes(origen, [&](std::string_view parte) { return s(parte); });
  });
  if (!lectura || !escrito) {
    borrar_archivo(tmp);
    return lectura ? escrito : lectura;
  }
  if (tmp == destino) return {};
  auto movido = mover_reemplazando(tmp, destino);
  if (!movido) borrar_archivo(tmp);
  return movido;
}

bool existe(const fs::path& p) {
  std::error_code e;
  return fs::symlink_status(p, e).type() != fs::file_type::not_found;
}

}  // namespace

Resultado<std::string> copiar_como_nuevo(const fs::path& carpeta_sincronizada, std::string_view ruta,
                                         std::string_view sello, const fs::path& carpeta_temporal) {
  if (!ruta_relativa_segura(ruta)) return fallar(Falla::disco("ruta no válida: " + std::string(ruta)));
  const fs::path origen = carpeta_sincronizada / ruta_de_utf8(ruta);
  std::error_code e;
  if (!fs::is_regular_file(origen, e)) return fallar(Falla::disco("no es un archivo: " + std::string(ruta)));
  const auto barra = ruta.rfind('/');
  const std::string_view padre = barra == std::string_view::npos ? std::string_view() : ruta.substr(0, barra + 1);
  const std::string_view nombre = barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
  for (unsigned intento = 1; intento < 1000; ++intento) {
    std::string nueva(padre);
    nueva.append(nombre_editado(nombre, sello, intento));
    const fs::path destino = carpeta_sincronizada / ruta_de_utf8(nueva);
    if (existe(destino)) continue;
    if (auto c = crear_carpetas(carpeta_temporal); !c) return fallar(c.error());
    if (auto c = copiar_bytes(origen, destino, carpeta_temporal / "copia-nueva.tmp"); !c) return fallar(c.error());
    return nueva;
  }
  return fallar(Falla::disco("sin nombre libre para la copia de " + std::string(ruta)));
}

bool dentro_de(const fs::path& ruta, const fs::path& carpeta) {
  const std::string r = minusculas(utf8_de_ruta(ruta.lexically_normal()));
  std::string c = minusculas(utf8_de_ruta(carpeta.lexically_normal()));
  while (!c.empty() && (c.back() == '/' || c.back() == '\\')) c.pop_back();
  if (!r.starts_with(c)) return false;
  return r.size() == c.size() || r[c.size()] == '/' || r[c.size()] == '\\';
}

Resultado<fs::path> guardar_copia(const fs::path& carpeta_sincronizada, const fs::path& destino_padre,
                                  std::span<const std::string> rutas, std::string_view sello) {
  const std::string base = "Tovix (copia " + std::string(sello) + ")";
  fs::path destino;
  for (unsigned intento = 1;; ++intento) {
    if (intento >= 1000) return fallar(Falla::disco("sin nombre libre para la copia"));
    destino = destino_padre / ruta_de_utf8(intento == 1 ? base : base + " (" + std::to_string(intento) + ")");
    if (!existe(destino)) break;
  }
  if (dentro_de(destino, carpeta_sincronizada))
    return fallar(Falla::disco("la copia quedaría dentro de la carpeta sincronizada"));
  for (const std::string& r : rutas)
    if (!ruta_relativa_segura(r)) return fallar(Falla::disco("ruta no válida: " + r));
  if (auto c = crear_carpetas(destino); !c) return fallar(c.error());

  auto copiar_uno = [&](const fs::path& origen, const fs::path& hacia) -> Hecho {
    if (auto c = crear_carpetas(hacia.parent_path()); !c) return c;
    return copiar_bytes(origen, hacia, fs::path(hacia).concat(".tmp"));
  };
  for (const std::string& r : rutas) {
    const fs::path origen = carpeta_sincronizada / ruta_de_utf8(r);
    const fs::path hacia = destino / ruta_de_utf8(r);
    std::error_code e;
    const auto tipo = fs::symlink_status(origen, e).type();
    if (tipo == fs::file_type::not_found) continue;
    if (tipo == fs::file_type::directory) {
      for (auto it = fs::recursive_directory_iterator(origen, e); !e && it != fs::recursive_directory_iterator();
           it.increment(e)) {
        if (!it->is_regular_file(e)) continue;
        if (auto c = copiar_uno(it->path(), hacia / it->path().lexically_relative(origen)); !c)
          return fallar(c.error());
      }
      if (e) return fallar(Falla::disco(r + ": " + e.message()));
      continue;
    }
    if (tipo != fs::file_type::regular) continue;
    if (auto c = copiar_uno(origen, hacia); !c) return fallar(c.error());
  }
  return destino;
}

DisposicionSoloAqui disponer_solo_aqui(Idioma idioma, const Medidor& medidor, int dpi, int ancho, int alto) {
  using P = PiezaSoloAqui;
  const TextosSoloAqui& t = textos_solo_aqui(idioma);
  auto s = [dpi](int largo) { return escalar(largo, dpi); };
  const int m = s(12);
  const int w = std::max(0, ancho - 2 * m);
  const int linea = medidor.alto("Ag", false, w);
  DisposicionSoloAqui d;
  int y = m;
  const int pestanas = std::max(s(28), linea + s(12));
  d[P::Pestanas] = {m, y, w, pestanas};
  y += pestanas + s(8);
  int intro = linea;
  for (auto texto : {t.intro_solo_aqui, t.vacio_solo_aqui, t.intro_actividad, t.vacio_actividad, t.intro_retenidos,
                     t.vacio_retenidos})
    intro = std::max(intro, medidor.alto(texto, false, w));
  // The ledger's text with its "and N more" tail, N as wide as it can be.
  intro = std::max(intro, medidor.alto(intro_de(t, PestanaSoloAqui::SoloAqui, 10'000, 1'000'000), false, w));
  d[P::Intro] = {m, y, w, intro};
  y += intro + s(6);

  // The buttons: each as wide as its text, Close on the right.
  const int boton_alto = std::max(s(30), linea + s(14));
  const int abajo = alto - m - boton_alto;
  auto ancho_boton = [&](std::string_view texto) {
    return std::min(w, std::max(s(88), medidor.ancho(texto, false) + 2 * s(12)));
  };
  int x = m;
  for (auto [p, texto] : {std::pair{P::Mostrar, t.boton_mostrar}, std::pair{P::SubirNuevo, t.boton_subir_nuevo}}) {
    const int a = ancho_boton(texto);
    d[p] = {x, abajo, a, boton_alto};
    x += a + s(8);
  }
  x = m;
  for (auto [p, texto] : {std::pair{P::Aplicar, t.boton_aplicar}, std::pair{P::CopiaAplicar, t.boton_copia_aplicar}}) {
    const int a = ancho_boton(texto);
    d[p] = {x, abajo, a, boton_alto};
    x += a + s(8);
  }
  const int cerrar = ancho_boton(t.boton_cerrar);
  d[P::Cerrar] = {m + w - cerrar, abajo, cerrar, boton_alto};

  // The notice line: two lines of text above the buttons.
  int aviso = 2 * linea;
  for (auto texto : {t.copia_fallida, t.aplicando, t.copias_fallidas, t.lectura_fallida, t.solo_editados})
    aviso = std::max(aviso, medidor.alto(texto, false, w));
  d[P::Aviso] = {m, abajo - s(6) - aviso, w, aviso};
  const int lista = std::max(s(60), abajo - s(6) - aviso - s(6) - y);
  for (P p : {P::ListaSoloAqui, P::ListaActividad, P::ListaRetenidos}) d[p] = {m, y, w, lista};
  return d;
}

bool visible_en_pestana(PiezaSoloAqui pieza, PestanaSoloAqui pestana) {
  using P = PiezaSoloAqui;
  switch (pieza) {
    case P::ListaSoloAqui:
    case P::SubirNuevo:
      return pestana == PestanaSoloAqui::SoloAqui;
    case P::ListaActividad:
      return pestana == PestanaSoloAqui::Actividad;
    case P::Mostrar:
      return pestana != PestanaSoloAqui::Retenidos;
    case P::ListaRetenidos:
    case P::Aplicar:
    case P::CopiaAplicar:
      return pestana == PestanaSoloAqui::Retenidos;
    default:
      return true;
  }
}

std::vector<Columna> columnas_de(const TextosSoloAqui& t, PestanaSoloAqui pestana, int ancho, int dpi,
                                 int ancho_fecha) {
  // The date (or time) column as wide as a date and its header; the others
  // share the rest in hundredths, the last taking what rounding left, less
  // room for a vertical scroll bar.
  const int util = std::max(0, ancho - escalar(24, dpi));
  std::string_view fecha;
  std::vector<std::pair<std::string_view, int>> partes;
  switch (pestana) {
    case PestanaSoloAqui::SoloAqui:
      fecha = t.columna_fecha;
      partes = {{t.columna_nombre, 28}, {t.columna_carpeta, 20}, {t.columna_motivo, 52}};
      break;
    case PestanaSoloAqui::Actividad:
      fecha = t.columna_hora;
      partes = {{t.columna_accion, 42}, {t.columna_archivo, 58}};
      break;
    case PestanaSoloAqui::Retenidos:
      partes = {{t.columna_nombre, 34}, {t.columna_carpeta, 30}, {t.columna_cambio, 36}};
      break;
  }
  const int de_fecha = fecha.empty() ? 0 : std::min(ancho_fecha + escalar(16, dpi), util / 4);
  const int resto = util - de_fecha;
  std::vector<Columna> c;
  if (pestana == PestanaSoloAqui::Actividad) c.push_back({fecha, de_fecha});  // the time comes first
  int usado = 0;
  for (std::size_t i = 0; i < partes.size(); ++i) {
    const int a = i + 1 == partes.size() ? resto - usado : resto * partes[i].second / 100;
    c.push_back({partes[i].first, a});
    usado += a;
  }
  if (pestana == PestanaSoloAqui::SoloAqui) c.push_back({fecha, de_fecha});
  return c;
}

std::string intro_de(const TextosSoloAqui& t, PestanaSoloAqui pestana, std::size_t listados, std::size_t total) {
  switch (pestana) {
    case PestanaSoloAqui::SoloAqui: {
      if (total == 0) return std::string(t.vacio_solo_aqui);
      std::string s(t.intro_solo_aqui);
      if (total > listados) s.append(" ").append(con_marca(t.mas_solo_aqui, "{}", std::to_string(total - listados)));
      return s;
    }
    case PestanaSoloAqui::Actividad:
      return std::string(listados == 0 ? t.vacio_actividad : t.intro_actividad);
    case PestanaSoloAqui::Retenidos:
      return std::string(total == 0 ? t.vacio_retenidos : t.intro_retenidos);
  }
  return {};
}

std::wstring argumentos_seleccionar(const std::wstring& ruta) { return L"/select,\"" + ruta + L"\""; }

}  // namespace tovix
