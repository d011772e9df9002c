// Randomized checker of the plan and the pass. From a seed: a service tree,
// a first sync, changes on the service, files and folders the user adds
// (case collisions and non-ASCII names included), a partly lost state; then
// passes through the plain-file side in a temporary folder. Planning again
// after a pass must find no further local step, except on paths where a
// conflict that no pass can settle was put on purpose; the disk and the
// state must match the service; nothing outside the sync folder may change.
//
// A failing seed is printed; TOVIX_SEMILLA=<n> replays just that one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "apoyo/azar.h"
#include "apoyo/motor_falso.h"
#include "apoyo/temporal.h"
#include "comun/archivos.h"
#include "comun/unicode.h"
#include "motor/lado_archivos.h"
#include "motor/vuelta.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using prueba::MotorFalso;

using prueba::Azar;

// Names, each with spellings that differ only in case (full Unicode).
const std::vector<std::vector<std::string>> NOMBRES = {
    {"a", "A"},
    {"Docs", "DOCS", "docs"},
    {"ñu", "Ñu", "ÑU"},
    {"İnforme", "i̇nforme"},
    {"straße", "STRAẞE"},
    {"árbol", "ÁRBOL"},
    {"x.txt", "X.TXT"},
    {"日本"},
    {"ȺB", "ⱥb"},
    {"foto.JPG", "foto.jpg"},
    {"b"},
    {"Plan 2026.xlsx"},
};

struct Item {
  std::string id, padre, nombre;
  bool carpeta = false;
  std::uint64_t tam = 0;
  std::string version;
};

struct Arbol {
  std::vector<Item> items;  // the root "R" is implicit

  const Item* por_id(const std::string& id) const {
    for (const auto& i : items)
      if (i.id == id) return &i;
    return nullptr;
  }
  std::string ruta(const Item& i) const {
    if (i.padre == "R") return i.nombre;
    return ruta(*por_id(i.padre)) + "/" + i.nombre;
  }
  bool debajo(const std::string& id, const std::string& ancestro) const {
    for (const Item* i = por_id(id); i; i = por_id(i->padre))
      if (i->id == ancestro) return true;
    return false;
  }
  void quitar(const std::string& id) {
    std::set<std::string> fuera;
    for (const auto& i : items)
      if (debajo(i.id, id)) fuera.insert(i.id);
    std::erase_if(items, [&](const Item& i) { return fuera.contains(i.id); });
  }
  std::vector<std::string> carpetas() const {
    std::vector<std::string> out{"R"};
    for (const auto& i : items)
      if (i.carpeta) out.push_back(i.id);
    return out;
  }
  void al_servicio(MotorFalso& api) const {
    api.carpetas.clear();
    for (const auto& c : carpetas()) api.poner(c, {});
    for (const auto& i : items) {
      auto& v = api.carpetas[i.padre];
      if (i.carpeta) {
        v.carpetas.push_back({i.id, i.nombre});
      } else {
        v.archivos.push_back({i.id, i.nombre, i.tam, "application/octet-stream", i.version});
      }
    }
  }
  // Lower-case path -> items there, in list order.
  std::map<std::string, std::vector<const Item*>> por_minusculas() const {
    std::map<std::string, std::vector<const Item*>> out;
    for (const auto& i : items) out[minusculas(ruta(i))].push_back(&i);
    return out;
  }
};

struct Caso {
  Azar azar;
  int contador = 0;
  std::string nombre() {
    const auto& grupo = NOMBRES[azar.hasta(NOMBRES.size())];
    std::string n = grupo[azar.hasta(grupo.size())];
    if (azar.prob(60)) n += " " + std::to_string(azar.hasta(4));
    return n;
  }
  std::string id() { return "id" + std::to_string(++contador); }
  std::string version() { return "t" + std::to_string(++contador); }
  void poblar(Arbol& a, const std::string& padre, int hondura) {
    const std::size_t n = azar.hasta(hondura == 0 ? 7 : 4);
    for (std::size_t k = 0; k < n; ++k) {
      Item i{id(), padre, nombre(), hondura < 3 && azar.prob(40), 0, ""};
      if (!i.carpeta) {
        i.tam = azar.hasta(20);
        i.version = version();
      }
      a.items.push_back(i);
      if (i.carpeta) poblar(a, i.id, hondura + 1);
    }
  }
  const Item* uno(const Arbol& a, bool solo_archivos = false) {
    std::vector<const Item*> v;
    for (const auto& i : a.items)
      if (!solo_archivos || !i.carpeta) v.push_back(&i);
    return v.empty() ? nullptr : v[azar.hasta(v.size())];
  }
  void cambiar(Arbol& a) {
    const std::size_t n = azar.hasta(7);
    for (std::size_t k = 0; k < n; ++k) {
      switch (azar.hasta(7)) {
        case 0:
          if (auto i = uno(a)) a.quitar(std::string(i->id));
          break;
        case 1:
          if (auto i = uno(a)) const_cast<Item*>(i)->nombre = nombre();
          break;
        case 2:
          if (auto i = uno(a)) {
            auto cs = a.carpetas();
            const std::string destino = cs[azar.hasta(cs.size())];
            if (!a.debajo(destino, i->id)) const_cast<Item*>(i)->padre = destino;
          }
          break;
        case 3:
          if (auto i = uno(a, true)) {
            auto* m = const_cast<Item*>(i);
            m->version = version();
            if (azar.prob(50)) m->tam = azar.hasta(20);
          }
          break;
        case 4:
          if (auto i = uno(a, true)) {
            auto* m = const_cast<Item*>(i);
            m->id = id();
            m->version = version();
          }
          break;
        case 5:  // the same name, the other kind
          if (auto i = uno(a)) {
            Item nuevo{id(), i->padre, i->nombre, !i->carpeta, azar.hasta(20), ""};
            if (!nuevo.carpeta) nuevo.version = version();
            if (nuevo.carpeta) nuevo.tam = 0;
            a.quitar(std::string(i->id));
            a.items.push_back(nuevo);
          }
          break;
        default: {
          auto cs = a.carpetas();
          poblar(a, cs[azar.hasta(cs.size())], 2);
        }
      }
    }
  }
};

// The entry of `dir` whose name matches `nombre` without case (exact first).
std::optional<fs::path> entrada_sin_caso(const fs::path& dir, const std::string& nombre) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dir / ruta_de_utf8(nombre), ec))) return dir / ruta_de_utf8(nombre);
  const std::string m = minusculas(nombre);
  for (auto& e : fs::directory_iterator(dir, ec))
    if (minusculas(utf8_de_ruta(e.path().filename())) == m) return e.path();
  return std::nullopt;
}

std::optional<fs::path> en_disco(const fs::path& raiz, const std::string& ruta) {
  fs::path cur = raiz;
  std::size_t inicio = 0;
  for (;;) {
    auto fin = ruta.find('/', inicio);
    auto e = entrada_sin_caso(cur, ruta.substr(inicio, fin == std::string::npos ? std::string::npos : fin - inicio));
    if (!e) return std::nullopt;
    cur = *e;
    if (fin == std::string::npos) return cur;
    if (fs::symlink_status(cur).type() != fs::file_type::directory) return std::nullopt;
    inicio = fin + 1;
  }
}

// Every file below a folder with its bytes, links not followed.
std::map<std::string, std::string> foto(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "/";
    } else {
      out[rel] = prueba::leer(it->path());
    }
  }
  return out;
}

// Lower-case path -> the service item the plan uses there: the later one
// in the order the pass reads the tree.
std::map<std::string, Nodo> ganadores(const Arbol& a) {
  MotorFalso api;
  a.al_servicio(api);
  std::map<std::string, Nodo> out;
  auto remotos = leer_arbol(api, "R");
  for (auto& n : *remotos) out[minusculas(n.ruta)] = n;
  return out;
}

// What the user writes into the k-th file it puts: unique from 4 bytes on.
std::string bytes_del_usuario(std::size_t k, std::uint64_t tam) {
  std::string s(tam, 'u');
  const std::string marca = "#" + std::to_string(k) + "#";
  if (tam >= 4) s.replace(0, std::min<std::size_t>(marca.size(), tam), marca.substr(0, tam));
  return s;
}

struct Cuentas {
  std::size_t comprobados = 0, excusados = 0, pasos = 0;
};

// Runs one seed; failures are reported through gtest.
void probar_semilla(std::uint64_t semilla, Cuentas& cuentas) {
  SCOPED_TRACE("semilla " + std::to_string(semilla) + " (TOVIX_SEMILLA=" + std::to_string(semilla) + " la repite)");
  Caso c{Azar{semilla * 0x2545f4914f6cdd1dull + 1}};
  prueba::CarpetaTemporal t;
  const fs::path raiz = t / "Tovix", hermana = t / "hermana";
  fs::create_directories(raiz);
  fs::create_directories(hermana / "dentro");
  prueba::escribir(hermana / "no-tocar.txt", "12345");
  prueba::escribir(hermana / "dentro" / "x", "x");
  const auto foto_hermana = foto(hermana);

  MotorFalso api;
  auto marcas = std::make_shared<Marcas>();
  std::mutex m_subidas;
  std::map<std::string, Item> creadas, confirmadas;  // by upload id
  api.al_crear = [&](const std::string& carpeta, const std::string& nombre, std::uint64_t tam,
                     const std::string&) -> Resultado<PedidoSubida> {
    std::lock_guard l(m_subidas);
    std::string v = "sub" + std::to_string(creadas.size());
    creadas[v] = Item{"", carpeta, nombre, false, tam, ""};
    return PedidoSubida{v, "mem://" + v, std::nullopt};
  };
  api.al_confirmar = [&](const std::string& v, const std::vector<ParteHecha>&) -> Hecho {
    std::lock_guard l(m_subidas);
    confirmadas[v] = creadas.at(v);
    return {};
  };

  std::set<std::string> manchadas;  // lower-case paths where conflicts were put on purpose
  auto excusada = [&](std::string m) {
    for (;;) {
      if (manchadas.contains(m)) return true;
      auto corte = m.rfind('/');
      if (corte == std::string::npos) return false;
      m.resize(corte);
    }
  };
  // Colliding service items of one kind settle into one local item; a file
  // and a folder under one path cannot both be there.
  auto manchar_colisiones = [&](const Arbol& a) {
    for (const auto& [m, v] : a.por_minusculas()) {
      bool mezcla = false;
      for (const Item* i : v) mezcla |= i->carpeta != v[0]->carpeta;
      if (mezcla) manchadas.insert(m);
    }
  };
  auto manchar_estado = [&](const EstadoLocal& e) {
    std::map<std::string, int> n;
    for (const auto& [k, v] : e)
      if (++n[minusculas(k)] > 1) manchadas.insert(minusculas(k));
  };
  auto pasar = [&](const Arbol& a, const EstadoLocal& previo, bool subir) {
    a.al_servicio(api);
    manchar_colisiones(a);
    manchar_estado(previo);
    LadoArchivos lado(raiz, conocidos_de(previo), t / "subidas", marcas);
    // Convergence of the plans: whatever the guard would hold, the user
    // lets through at once.
    OpcionesVuelta aplicar_todo;
    aplicar_todo.aceptar_retenidos = [] { return true; };
    auto r = vuelta(api, lado, previo, "R", subir, prueba::RelojFalso().reloj(), {}, aplicar_todo);
    EXPECT_TRUE(r) << r.error().texto();
    if (!r) return EstadoLocal{};
    // Of colliding service items, the ones not brought are said, pass after pass.
    const auto colisiones = a.por_minusculas();
    for (const auto& f : r->fallas) {
      const auto c = colisiones.find(minusculas(f.ruta));
      const bool no_traido = c != colisiones.end() && c->second.size() > 1 && f.texto.starts_with("no se trajo:");
      EXPECT_TRUE(excusada(minusculas(f.ruta)) || no_traido) << "falló " << f.ruta << ": " << f.texto;
    }
    manchar_estado(r->nuevo_estado);
    return r->nuevo_estado;
  };

  // 1. A first sync of a fresh tree.
  Arbol t0;
  c.poblar(t0, "R", 0);
  EstadoLocal estado = pasar(t0, {}, false);

  // 2. Changes on the service.
  Arbol t1 = t0;
  c.cambiar(t1);

  // 3. What the user adds on disk, and which of it no pass can settle.
  struct Puesto {
    std::string ruta;
    enum { Archivo, Carpeta, Enlace } clase;
    std::uint64_t tam = 0;
  };
  std::vector<Puesto> puestos;
  auto carpetas_locales = [&] {
    std::vector<std::string> out{""};
    for (auto it = fs::recursive_directory_iterator(raiz); it != fs::recursive_directory_iterator(); ++it)
      if (it->symlink_status().type() == fs::file_type::directory)
        out.push_back(utf8_de_ruta(fs::relative(it->path(), raiz)));
    return out;
  };
  const std::size_t cuantos = c.azar.hasta(6);
  for (std::size_t k = 0; k < cuantos; ++k) {
    std::string ruta;
    const auto elegir = c.azar.hasta(10);
    if (elegir < 3) {
      // Where the changed service has an item that is not on disk yet.
      std::vector<const Item*> faltan;
      for (const auto& i : t1.items) {
        const std::string r = t1.ruta(i);
        auto corte = r.rfind('/');
        if (en_disco(raiz, r)) continue;
        auto padre = corte == std::string::npos ? std::optional<fs::path>(raiz) : en_disco(raiz, r.substr(0, corte));
        if (padre && fs::symlink_status(*padre).type() == fs::file_type::directory) faltan.push_back(&i);
      }
      if (faltan.empty()) continue;
      const Item& i = *faltan[c.azar.hasta(faltan.size())];
      ruta = t1.ruta(i);
      auto corte = ruta.rfind('/');
      if (corte != std::string::npos)
        ruta = utf8_de_ruta(fs::relative(*en_disco(raiz, ruta.substr(0, corte)), raiz)) + ruta.substr(corte);
      if (i.carpeta && c.azar.prob(70)) {
        puestos.push_back({ruta, Puesto::Carpeta});
      } else {
        puestos.push_back({ruta, Puesto::Archivo, (!i.carpeta && c.azar.prob(60)) ? i.tam : c.azar.hasta(20)});
      }
    } else {
      auto dirs = carpetas_locales();
      const std::string padre = dirs[c.azar.hasta(dirs.size())];
      const std::string nombre = c.nombre();
      if (entrada_sin_caso(raiz / ruta_de_utf8(padre), nombre)) continue;
      ruta = padre.empty() ? nombre : padre + "/" + nombre;
      if (elegir < 6) {
        puestos.push_back({ruta, Puesto::Archivo, c.azar.hasta(20)});
      } else if (elegir < 9) {
        puestos.push_back({ruta, Puesto::Carpeta});
        puestos.push_back({ruta + "/" + c.nombre(), Puesto::Archivo, c.azar.hasta(20)});
      } else {
        puestos.push_back({ruta, Puesto::Enlace});
      }
    }
    for (std::size_t p = puestos.size() - (puestos.back().ruta.find(ruta + "/") == 0 ? 2 : 1); p < puestos.size();
         ++p) {
      const auto& u = puestos[p];
      const fs::path destino = raiz / ruta_de_utf8(u.ruta);
      if (u.clase == Puesto::Carpeta) fs::create_directory(destino);
      if (u.clase == Puesto::Archivo) prueba::escribir(destino, bytes_del_usuario(p, u.tam));
      if (u.clase == Puesto::Enlace) fs::create_directory_symlink(hermana, destino);
    }
  }

  // 4. Part of the state is lost (now and then all of it).
  std::vector<Nodo> perdidos;
  if (c.azar.prob(5)) {
    for (auto& [k, n] : estado) perdidos.push_back(n);
    estado.clear();
  } else {
    for (auto it = estado.begin(); it != estado.end();) {
      if (c.azar.prob(10)) {
        perdidos.push_back(it->second);
        it = estado.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Conflicts no pass can settle: what the user put where the service has
  // an item that cannot be adopted, links, and lost entries whose item the
  // service replaced or removed.
  auto manchar_puestos = [&](const Arbol& a) {
    const auto pm = ganadores(a);
    for (const auto& u : puestos) {
      const std::string m = minusculas(u.ruta);
      auto it = pm.find(m);
      if (u.clase == Puesto::Enlace) {
        manchadas.insert(m);
        continue;
      }
      if (it == pm.end()) continue;
      const Nodo& r = it->second;
      // A folder adopts a folder; anything else of the user's is moved
      // aside as a conflict copy and the service's item takes its place.
      (void)r;
    }
    for (const auto& n : perdidos) {
      const std::string m = minusculas(n.ruta);
      auto it = pm.find(m);
      if (it == pm.end() || it->second.es_carpeta != n.es_carpeta || (!n.es_carpeta && it->second.id != n.id))
        manchadas.insert(m);
    }
  };
  manchar_puestos(t1);

  // 5. A pass with uploads; then the service shows some of the uploaded files.
  estado = pasar(t1, estado, true);
  Arbol t2 = t1;
  for (const auto& [v, i] : confirmadas) {
    if (!c.azar.prob(50)) continue;
    Item nuevo = i;
    nuevo.id = c.id();
    nuevo.version = c.version();
    t2.items.push_back(nuevo);
  }
  manchar_puestos(t2);
  estado = pasar(t2, estado, true);

  // 6. Planning again finds no local step outside the conflicts.
  t2.al_servicio(api);
  auto remotos = leer_arbol(api, "R");
  ASSERT_TRUE(remotos);
  LadoArchivos lado(raiz, conocidos_de(estado), t / "subidas", marcas);
  auto nuevos = lado.listar_nuevos();
  ASSERT_TRUE(nuevos);
  for (const auto& a : planear(*remotos, estado, *nuevos, "R")) {
    if (a.tipo == TipoAccion::Subir) continue;
    ++cuentas.pasos;
    EXPECT_TRUE(excusada(minusculas(a.ruta))) << "paso " << static_cast<int>(a.tipo) << " " << a.ruta << " otra vez";
  }

  // 7. The disk and the state match the service.
  std::map<std::string, std::vector<const Nodo*>> estado_m;
  for (const auto& [k, n] : estado) estado_m[minusculas(k)].push_back(&n);
  const auto pm = ganadores(t2);
  for (const auto& [m, i] : pm) {
    const std::string& ruta = i.ruta;
    if (excusada(m)) {
      ++cuentas.excusados;
      continue;
    }
    ++cuentas.comprobados;
    auto p = en_disco(raiz, ruta);
    ASSERT_TRUE(p) << ruta << " no está en el disco";
    ASSERT_EQ(fs::symlink_status(*p).type(), i.es_carpeta ? fs::file_type::directory : fs::file_type::regular) << ruta;
    auto e = estado_m.find(m);
    ASSERT_NE(e, estado_m.end()) << ruta << " no está en el estado";
    ASSERT_EQ(e->second.size(), 1u) << ruta;
    const Nodo& n = *e->second[0];
    EXPECT_EQ(n.es_carpeta, i.es_carpeta) << ruta;
    if (!i.es_carpeta) {
      EXPECT_EQ(n.id, i.id) << ruta;
      EXPECT_EQ(n.version, i.version) << ruta;
      EXPECT_EQ(fs::file_size(*p), i.tamano) << ruta;
      auto marca = marcas->ver(ruta);
      ASSERT_TRUE(marca) << ruta;
      EXPECT_EQ(marca->id, i.id) << ruta;
    }
  }
  for (const auto& [m, v] : estado_m) {
    if (excusada(m)) continue;
    EXPECT_TRUE(pm.contains(m)) << v[0]->ruta << " sigue en el estado sin estar en el servicio";
  }

  // 8. Nothing of the user's was lost: each file it put is still on disk,
  // at its path or kept as a conflict copy.
  {
    std::multiset<std::string> en_raiz;
    for (const auto& [rel, bytes] : foto(raiz)) en_raiz.insert(bytes);
    for (std::size_t p = 0; p < puestos.size(); ++p) {
      const auto& u = puestos[p];
      if (u.clase != Puesto::Archivo || u.tam < 4) continue;
      EXPECT_TRUE(en_raiz.contains(bytes_del_usuario(p, u.tam))) << "se perdió " << u.ruta;
    }
  }

  // 9. Nothing outside the sync folder changed.
  EXPECT_EQ(foto(hermana), foto_hermana);
  std::set<std::string> arriba;
  for (auto& e : fs::directory_iterator(t.ruta())) arriba.insert(e.path().filename().string());
  arriba.erase("subidas");
  arriba.erase("subidos.json");
  arriba.erase("subidos.diario");
  EXPECT_EQ(arriba, (std::set<std::string>{"Tovix", "hermana"}));
}

TEST(Aleatorio, LosPlanesConvergenYNoSalenDeLaCarpeta) {
  std::vector<std::uint64_t> semillas;
  if (const char* s = std::getenv("TOVIX_SEMILLA")) {
    semillas.push_back(std::strtoull(s, nullptr, 10));
  } else {
    for (std::uint64_t s = 1; s <= 300; ++s) semillas.push_back(s);
  }
  Cuentas cuentas;
  for (auto s : semillas) {
    probar_semilla(s, cuentas);
    if (HasFailure()) {
      std::printf("falló la semilla %llu; TOVIX_SEMILLA=%llu la repite\n", static_cast<unsigned long long>(s),
                  static_cast<unsigned long long>(s));
      break;
    }
  }
  std::printf("semillas %zu: %zu elementos comprobados, %zu en conflictos puestos adrede, %zu pasos excusados\n",
              semillas.size(), cuentas.comprobados, cuentas.excusados, cuentas.pasos);
  // The conflicts must stay the exception, or the check proves little.
  if (semillas.size() > 1) {
    EXPECT_GT(cuentas.comprobados, 3 * cuentas.excusados);
  }
}

}  // namespace
}  // namespace tovix
