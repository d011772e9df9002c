// The world of one simulated run: what each step does and what is checked
// after it. Everything random comes from the run's seed and the step's own
// seed, so that a step dropped by the shrinker leaves the others' draws alone.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "apoyo/azar.h"
#include "apoyo/temporal.h"
#include "cambios/cambios.h"
#include "cliente/cliente.h"
#include "comun/archivos.h"
#include "comun/carpeta_datos.h"
#include "comun/compartido.h"
#include "comun/rutas.h"
#include "comun/unicode.h"
#include "motor/bucle.h"
#include "motor/estado.h"
#include "motor/lado_reglas.h"
#include "motor/nombres.h"
#include "motor/solo_aqui.h"
#include "servicio/servicio.h"
#include "simulacion/disco_memoria.h"
#include "simulacion/lado_vigilado.h"
#include "simulacion/red_averiada.h"
#include "simulacion/simulacion.h"
#include "portatil/hidratacion.h"

namespace tovix::simulacion {

namespace {

namespace fs = std::filesystem;

using prueba::Azar;

// Names with spellings that differ only in case, and names Windows alters
// or refuses (trailing dots and spaces, device names).
const std::vector<std::vector<std::string>> NOMBRES = {
    {"a", "A"},          {"Docs", "docs"},   {"ñu", "Ñu"},       {"informe.txt", "Informe.txt"},
    {"árbol", "ÁRBOL"},  {"x.bin", "X.BIN"}, {"日本"},           {"Plan 2026.xlsx"},
    {"Fotos", "Fotos."}, {"nota", "nota "},  {"CON", "con.txt"}, {"b"},
};

struct ItemLocal {
  std::string ruta;
  enum Clase { Carpeta, Archivo, Enlace } clase;
  std::string datos;  // a file's bytes, when they are here
  bool con_contenido = false;
  std::uint64_t tamano = 0;
  bool en_uso = false;
  bool es_marcador = false, en_sync = false;
  std::optional<std::string> identidad;
};

struct ItemSrv {
  std::string id, ruta;
  bool carpeta = false;
  // Also true when a folder above is read-only, as arbol() passes the mark down.
  bool solo_lectura = false;
};

// Both the loop and the Explorer path need somewhere to post their messages. Here they are
// dropped, as the checks look at the disk, the service, the state and the log instead.
class Silencio final : public Cartero {
 public:
  void publicar(std::uint32_t, std::uintptr_t) override {}
};

// Shortens a content for the trace. One made by contenido() is told by its prefix: twenty bytes
// starting "U12:" show as "U12(20B)". Without a colon the first eight bytes are shown.
std::string corto(const std::string& c) {
  auto dos = c.find(':');
  return (dos == std::string::npos ? c.substr(0, 8) : c.substr(0, dos)) + "(" + std::to_string(c.size()) + "B)";
}

}  // namespace

class Mundo {
 public:
  explicit Mundo(std::uint64_t semilla) : semilla_(semilla) {
    datos_ = tmp_.ruta() / "datos";
    fs::create_directories(datos_);
    // The "FUERA-" prefix is what comprobar() looks for on the service. These texts are not
    // entered in escritos_, as no user of the sync folder wrote them.
    disco_.escribir("fuera", "fa.txt", "FUERA-a: never to be read nor written");
    disco_.crear_carpeta("fuera", "d");
    disco_.escribir("fuera/d", "fb.txt", "FUERA-b: never to be read nor written");
    // Taken once the outside files are in place; every later check compares against it.
    fuera_inicial_ = disco_.foto("fuera");

    dev::Opciones op;
    // Drawn sizes run from 8 to 97 bytes, so uploads in one go and in parts both come up. One of
    // 97 bytes needs seven parts.
    op.umbral_partes = 48;  // bigger files go in parts of 16 bytes
    op.tamano_parte = 16;
    servicio_ = std::make_unique<dev::Servicio>(op);
    red_ = std::make_shared<RedAveriada>(transporte_de_plataforma());
    // The network is given the same countdown as the local side, so a planned power cut can fall
    // on a request as well as on a disk operation.
    red_->al_pedir([this] { return vivo(); });
    cliente_ = std::make_shared<Cliente>(servicio_->base(), servicio_->token(), red_,
                                         std::make_shared<ConectividadFija>(EstadoRed::Internet));
    // Needs cliente_ already made, as it hands the client to the process's shared state.
    arrancar();

    // A first tree from other users.
    Azar a{semilla ^ 0x5eed};
    // The count, 0 to 7, is drawn once in the initializer. A creation refused because its name is
    // taken still goes into the trace, so the tree may hold fewer items.
    for (int i = 0, n = static_cast<int>(a.hasta(8)); i < n; ++i)
      inicio_ += (inicio_.empty() ? "" : "; ") + srv_crear(a, a.prob(40));
  }

  // The loop's thread uses nearly all the members, so it is joined before they are destroyed.
  // Destroying a thread that is still joinable would also end the program.
  ~Mundo() { parar(); }
  Mundo(const Mundo&) = delete;
  Mundo& operator=(const Mundo&) = delete;

  const std::string& inicio() const { return inicio_; }

  std::string paso(const Paso& p) {
    Azar a{p.semilla ^ (semilla_ * 0x9e3779b97f4a7c15ull)};
    switch (p.tipo) {
      case TipoPaso::SrvCrearCarpeta:
        return srv_crear(a, true);
      case TipoPaso::SrvCrearArchivo:
        return srv_crear(a, false);
      case TipoPaso::SrvEditar:
        return srv_editar(a);
      case TipoPaso::SrvRenombrar:
        return srv_renombrar(a);
      case TipoPaso::SrvMover:
        return srv_mover(a);
      case TipoPaso::SrvBorrar:
        return srv_borrar(a);
      case TipoPaso::SrvSoloLectura:
        return srv_solo_lectura(a);
      case TipoPaso::UsrCrear:
        return usr_crear(a);
      case TipoPaso::UsrEditar:
        return usr_editar(a);
      case TipoPaso::UsrCrearCarpeta:
        return usr_crear_carpeta(a);
      case TipoPaso::UsrEnlace:
        return usr_enlace(a);
      case TipoPaso::ExpRenombrar:
        return exp_renombrar(a);
      case TipoPaso::ExpBorrar:
        return exp_borrar(a);
      case TipoPaso::UsrEnUso:
        return usr_en_uso(a);
      case TipoPaso::UsrAbrir:
        return usr_abrir(a);
      case TipoPaso::ExpDuranteVuelta: {
        std::string que = "nada";
        vigia_.antes_de = a.hasta(3);
        vigia_.durante = [this, &a, &que] {
          // Or a folder the pass has listed is swapped for a junction.
          if (a.prob(15)) {
            que = cambiar_por_enlace(a, listar_local());
            if (!que.empty()) return;
          }
          que = a.prob(70) ? exp_renombrar(a) : exp_borrar(a);
        };
        correr_vuelta();
        vigia_.durante = {};
        return "vuelta; en medio, " + que;
      }
      case TipoPaso::Vuelta:
        return vuelta_normal();
      case TipoPaso::VueltaAveriada:
        return vuelta_averiada(a);
      case TipoPaso::Caida:
        return caida(a);
      case TipoPaso::PlanLleno: {
        plan_lleno_ = !plan_lleno_;
        servicio_->plan_lleno(plan_lleno_);
        return plan_lleno_ ? "plan lleno" : "plan con sitio";
      }
      case TipoPaso::Reloj: {
        const std::int64_t s = a.prob(50) ? 7 * 86400 : 3600;
        ahora_ += s;
        return "el reloj avanza " + std::to_string(s) + " s";
      }
    }
    return "?";
  }

  // Empty when every invariant of a step holds.
  std::string comprobar() {
    if (!falla_paso_.empty()) return std::exchange(falla_paso_, {});
    if (disco_.foto("fuera") != fuera_inicial_) return "fuera: algo fuera de la carpeta sincronizada cambió";
    if (auto s = disco_.enlaces_seguidos(); !s.empty()) return "fuera: el programa siguió el enlace en " + s.front();
    const auto srv = contenidos_servicio();
    for (const auto& [c, ruta] : srv) {
      if (c.rfind("FUERA-", 0) == 0) return "fuera: el servicio tiene el contenido de un archivo de fuera en " + ruta;
      if (!escritos_.contains(c))
        return "mezcla: el servicio tiene en " + ruta + " un contenido que nadie escribió (" + corto(c) + ")";
    }
    if (auto f = nada_dos_veces(); !f.empty()) return f;
    const auto loc = contenidos_locales();
    for (const auto& [c, donde] : vivos_) {
      if (entregados_.contains(c)) continue;
      if (srv.contains(c)) {
        entregados_.insert(c);
        continue;
      }
      if (!loc.contains(c))
        return "perdido: el contenido " + corto(c) + " que el usuario escribió en " + donde + " ya no está";
    }
    return {};
  }

  // Faults stop, passes run until one changes nothing; then the tree and
  // the service must agree and one more pass must do nothing.
  std::string asentar(std::vector<std::string>& traza) {
    red_->sanar();
    disco_.cerrar_todo();
    servicio_->plan_lleno(false);
    plan_lleno_ = false;
    ahora_ += PAUSA_SUBIDAS;  // a pause of uploads after a refusal ends
    bool quieto = false;
    for (int i = 0; i < 8 && !quieto; ++i) {
      const auto antes = contar();
      vigia_.tomar();
      red_->tomar_cambios();
      // What the guard holds, the user lets go.
      proceso_->aceptar_retenidos.store(true);
      correr_vuelta();
      if (auto f = retenidos_intactos(); !f.empty()) return f;
      quieto = contar() == antes;
      std::string hechos;
      for (const auto& h : vigia_.tomar()) hechos += "; " + h;
      for (const auto& h : red_->tomar_cambios()) hechos += "; " + h;
      traza.push_back("asentar: vuelta " + std::to_string(i + 1) + (quieto ? " sin cambios" : " con cambios") + hechos);
      if (auto f = comprobar(); !f.empty()) return f;
    }
    if (!quieto) return "no se asienta: cada vuelta sigue cambiando algo";
    const auto log_antes = leer_log();
    correr_vuelta();
    if (auto f = comprobar(); !f.empty()) return f;
    const std::string log_nuevo = leer_log().substr(std::min(log_antes.size(), leer_log().size()));
    if (auto f = fallas_que_no_se_explican(log_nuevo); !f.empty()) return f;
    return acuerdo();
  }

 private:
  // ---- the process ----------------------------------------------------------

  // The process's sync loop runs on its own thread for the process's whole
  // life, as in the program, so what it keeps between passes (the upload
  // pause after a refusal) is carried from one step to the next. It parks
  // at the first wait after each pass; correr_vuelta lets it run one more.
  void arrancar() {
    // A start of the process: the shared state and the upload record are made anew, and what
    // carries over comes from the data folder. The client, the network and the service live on
    // through a restart.
    proceso_ = std::make_unique<Compartido>();
    *proceso_->cliente.escribir() = cliente_;
    *proceso_->carpeta_raiz.escribir() = dev::Servicio::RAIZ;
    subidos_ = std::make_shared<Subidos>(datos_ / "subidos.json");
  }

  // Asks without spending an operation, unlike vivo(), so it can be called without moving the
  // moment of the cut.
  bool apagado() {
    std::lock_guard l(m_corte_);
    return vida_ == 0;
  }

  // Each call spends one operation of a planned cut. With 3 left, the first two calls answer true,
  // and the third reaches 0, copies the data folder and answers false, as do all calls after it. A
  // negative count means no cut and is left alone.
  bool vivo() {
    std::lock_guard l(m_corte_);
    if (vida_ < 0) return true;
    if (vida_ == 0) return false;
    if (--vida_ == 0) {
      // The power goes now: what is on disk in the data folder is what the
      // next start finds.
      std::error_code ec;
      // The copy of an earlier cut must go first, or its files would mix with this one's. The lock
      // is held throughout, so no other operation gets an answer while the folder is copied.
      fs::remove_all(tmp_.ruta() / "datos-corte", ec);
      fs::copy(datos_, tmp_.ruta() / "datos-corte", fs::copy_options::recursive, ec);
      return false;
    }
    return true;
  }

  EntornoBucle entorno() {
    EntornoBucle e;
    e.compartido = proceso_.get();
    e.carpeta_datos = datos_;
    e.registrar = registro_en(datos_);
    OpcionesLado comunes;
    comunes.pendientes = datos_ / guardados::SUBIDAS.nombre;
    comunes.subidos = subidos_;
    comunes.nombres_windows = true;
    comunes.segundos_locales = [this] { return ahora_.load(); };
    e.hacer_lado =
        hacer_lado(std::move(comunes), [this](const fs::path&, OpcionesLado o) -> std::unique_ptr<LadoLocal> {
          {
            std::lock_guard l(m_bucle_);
            tras_vuelta_ = true;  // a pass starts
          }
          return std::make_unique<LadoVigilado>(
              std::make_unique<LadoReglas>(std::make_unique<PrimitivasMemoria>(disco_), std::move(o)), vigia_,
              [this] { return vivo(); });
        });
    // Explorer acts between the steps: a step and the acceptance of a
    // change exclude each other. Nothing answers once the power is gone.
    e.entre_pasos = [this](const Accion&, bool hecho) {
      if (!hecho && !apagado()) vigia_.quizas_durante();
    };
    // Trees here are small: a guard that acts on a few files.
    e.umbrales = {3, 4};
    e.segundos_monotonos = [this] { return ahora_.load(); };
    e.esperar_un_segundo = [this] {
      ahora_ += 1;
      std::unique_lock l(m_bucle_);
      if (!tras_vuelta_) return;
      tras_vuelta_ = false;
      aparcado_ = true;
      cv_bucle_.notify_all();
      cv_bucle_.wait(l, [this] { return seguir_; });
      seguir_ = false;
      aparcado_ = false;
    };
    e.reloj =
        Reloj{[this](std::chrono::milliseconds d) { ahora_ += d.count() / 1000; }, [this] { return ahora_.load(); }};
    return e;
  }

  // One pass of the running loop (started at the first), back when it parks.
  void correr_vuelta() {
    std::unique_lock l(m_bucle_);
    // The loop returned by itself but its thread was not joined yet. The lock is let go around
    // parar(), which takes the same mutex.
    if (terminado_) {
      l.unlock();
      parar();
      l.lock();
    }
    if (!hilo_.joinable()) {
      terminado_ = false;
      // entorno() runs here, on the calling thread, before the new one starts. The lock is held
      // until the wait below, so the new thread cannot flag its end before this one is listening.
      hilo_ = std::thread([this, e = entorno()] {
        bucle_sincronizacion(CARPETA_WIN, dev::Servicio::RAIZ, cartero_, e);
        std::lock_guard l2(m_bucle_);
        terminado_ = true;
        cv_bucle_.notify_all();
      });
    } else {
      seguir_ = true;
      cv_bucle_.notify_all();
    }
    // Right after the release `aparcado_` is still true from the previous pass. Requiring
    // `seguir_` to be false as well means the loop has taken the release and parked anew. The
    // other way out is the loop having returned.
    cv_bucle_.wait(l, [this] { return (aparcado_ && !seguir_) || terminado_; });
  }

  // Ends the loop (a power cut, or the end of the run).
  void parar() {
    // Makes a second call harmless, as when the destructor follows a restart after which no pass
    // ran.
    if (!hilo_.joinable()) return;
    // Set before the loop is woken, so that it finds the order to stop when it goes on.
    proceso_->detener.store(true);
    {
      std::lock_guard l(m_bucle_);
      seguir_ = true;
      cv_bucle_.notify_all();
    }
    // Joined without the lock, because the thread needs m_bucle_ to leave its wait and to mark its
    // end.
    hilo_.join();
    std::lock_guard l(m_bucle_);
    // The next process starts a new thread and must not inherit a release or a parked mark from
    // this one.
    seguir_ = aparcado_ = tras_vuelta_ = terminado_ = false;
  }

  std::pair<std::uint64_t, std::uint64_t> contar() const { return {vigia_.cambios.load(), red_->cambios_hechos()}; }

  std::string vuelta_normal() {
    correr_vuelta();
    if (falla_paso_.empty()) falla_paso_ = retenidos_intactos();
    return "vuelta";
  }

  // After a pass nothing changed on the disk while it ran: every removal its
  // guard held still has its file here, with its bytes.
  std::string retenidos_intactos() const {
    const auto texto = leer_archivo(datos_ / ARCHIVO_RETENIDOS);
    if (!texto) return {};
    auto doc = nlohmann::json::parse(*texto, nullptr, false);
    if (!doc.is_object() || !doc["elementos"].is_array())
      return "retenidos: " + std::string(ARCHIVO_RETENIDOS) + " ilegible";
    std::set<std::string> con_contenido;
    for (const auto& l : listar_local())
      if (l.clase == ItemLocal::Archivo && l.con_contenido) con_contenido.insert(minusculas(l.ruta));
    for (const auto& e : doc["elementos"]) {
      const std::string ruta = e.value("ruta", "");
      if (!con_contenido.contains(minusculas(ruta)))
        return "retenido: la vuelta retuvo " + ruta + " y sus bytes ya no están";
    }
    return {};
  }

  std::string vuelta_averiada(Azar& a) {
    static const Averia tipos[] = {Averia::Cortar, Averia::CortarDespues, Averia::Atascar, Averia::Error503,
                                   Averia::Error429};
    const Averia t = tipos[a.hasta(5)];
    // From 15 to 95 percent.
    const unsigned pc = 15 + static_cast<unsigned>(a.hasta(81));
    red_->averiar(a(), t, pc);
    correr_vuelta();
    red_->sanar();
    return std::string("vuelta con averías ") + nombre_averia(t) + " " + std::to_string(pc) + "%";
  }

  std::string caida(Azar& a) {
    const std::int64_t k = static_cast<std::int64_t>(1 + a.hasta(40));
    {
      std::lock_guard l(m_corte_);
      vida_ = k;
    }
    correr_vuelta();
    bool cortada = false;
    {
      std::lock_guard l(m_corte_);
      cortada = vida_ == 0;
      vida_ = -1;
    }
    parar();
    if (cortada) {
      // A cut between the service taking an upload and the proof of it
      // reaching the disk: the file may go up again as a conflict copy.
      for (const auto& [c, donde] : vivos_)
        if (!entregados_.contains(c)) dos_copias_.insert(c);
      std::error_code ec;
      fs::remove_all(datos_, ec);
      fs::rename(tmp_.ruta() / "datos-corte", datos_, ec);
      // Placeholders the cut pass made, not in the state it left: the next
      // pass takes them by id and size, without a version to compare.
      const EstadoLocal estado = cargar_estado(datos_ / "estado.json");
      for (const auto& x : listar_local())
        if (x.clase == ItemLocal::Archivo && x.es_marcador && x.identidad && !buscar_nodo(estado, x.ruta))
          sin_version_.insert(*x.identidad);
    }
    arrancar();
    return cortada ? "corte de luz tras " + std::to_string(k) + " operaciones, y arranque"
                   : "vuelta entera, corte y arranque";
  }

  // ---- the service ------------------------------------------------------------

  std::vector<ItemSrv> arbol() const {
    std::vector<ItemSrv> out;
    // Lists a folder before what it contains and builds each path on the way down. A read-only
    // mark on "a" reaches "a/b/c", as the flag is passed to each level below.
    std::function<void(const std::string&, const std::string&, bool)> bajar =
        [&](const std::string& id, const std::string& pre, bool lectura) {
          for (const auto& e : servicio_->hijos(id)) {
            const bool l = lectura || solo_lectura_.contains(e.id);
            out.push_back({e.id, unir(pre, e.nombre), e.es_carpeta, l});
            if (e.es_carpeta) bajar(e.id, unir(pre, e.nombre), l);
          }
        };
    bajar(dev::Servicio::RAIZ, "", false);
    return out;
  }

  std::map<std::string, std::string> contenidos_servicio() const {
    // Keyed by the bytes, as the checks look for contents and not for places. If two items hold
    // the same bytes, the first path is kept.
    std::map<std::string, std::string> out;
    for (const auto& i : arbol())
      if (!i.carpeta)
        if (auto c = servicio_->contenido(i.id)) out.emplace(c->bytes(), i.ruta);
    return out;
  }

  // Makes a text that occurs once in the run, as the counter goes up with each one. That lets the
  // checks follow a piece of writing by its bytes alone, through renames and moves. The size is a
  // minimum: a longer prefix is not cut.
  std::string contenido(char quien, std::size_t tamano) {
    // The filler depends on both position and counter. Moving 16 bytes on shifts the letter by 8
    // places (112 modulo 26), so parts of one file joined in the wrong order give a different
    // text.
    std::string c = std::string(1, quien) + std::to_string(++contador_) + ":";
    while (c.size() < tamano) c.push_back(static_cast<char>('a' + (c.size() * 7 + contador_) % 26));
    escritos_.insert(c);
    return c;
  }

  std::string nombre(Azar& a) {
    const auto& g = a.uno(NOMBRES);
    std::string n = a.uno(g);
    // The number goes before the extension: "informe.txt" may become "informe 2.txt", and "Fotos."
    // becomes "Fotos 2.", which still ends in a dot. The few numbers and names make collisions
    // common.
    if (a.prob(40)) {
      const std::string num = " " + std::to_string(a.hasta(4));
      auto punto = n.rfind('.');
      n = punto == std::string::npos || punto == 0 ? n + num : n.substr(0, punto) + num + n.substr(punto);
    }
    return n;
  }

  // The service refuses a second item of a name in a folder (ASCII letters
  // compared without case, as it does); other users go through it too.
  // Names that differ only in non-ASCII case pass ("ñu" beside "Ñu"), but
  // not as a folder beside a file.
  bool nombre_tomado(const std::string& padre_id, const std::string& nombre, bool carpeta,
                     const std::string& salvo = {}) const {
    auto ascii = [](std::string x) {
      for (char& c : x)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      return x;
    };
    for (const auto& h : servicio_->hijos(padre_id)) {
      // The item being renamed or moved is no obstacle to itself, so "a" can become "A".
      if (h.id == salvo) continue;
      if (ascii(h.nombre) == ascii(nombre)) return true;
      if (h.es_carpeta != carpeta && minusculas(h.nombre) == minusculas(nombre)) return true;
    }
    return false;
  }

  std::string srv_crear(Azar& a, bool carpeta) {
    auto t = arbol();
    // The root is a candidate too, with an empty path, so the list to draw from is never empty.
    std::vector<ItemSrv> carpetas{{dev::Servicio::RAIZ, "", true, false}};
    for (const auto& i : t)
      if (i.carpeta) carpetas.push_back(i);
    const ItemSrv& padre = a.uno(carpetas);
    std::string n = nombre(a);
    std::size_t tam = 8 + a.hasta(90);
    // Now and then the very name and size of a file the user has there,
    // never uploaded: the service's file must not be taken for the user's.
    if (!carpeta && a.prob(40)) {
      std::vector<ItemLocal> suyos;
      for (const auto& l : listar_local())
        if (l.clase == ItemLocal::Archivo && minusculas(padre_de(l.ruta)) == minusculas(padre.ruta)) suyos.push_back(l);
      if (!suyos.empty()) {
        const auto& l = a.uno(suyos);
        n = nombre_de(l.ruta);
        // Eight bytes leave room for the letter, the counter and the colon, so the size asked for
        // is the size made.
        tam = std::max<std::size_t>(l.tamano, 8);
      }
    }
    if (nombre_tomado(padre.id, n, carpeta))
      return "otro no puede crear " + unir(padre.ruta, n) + ": el nombre está tomado";
    if (carpeta) {
      servicio_->agregar_carpeta(padre.id, n);
      return "otro crea la carpeta " + unir(padre.ruta, n);
    }
    const std::string c = contenido('S', tam);
    servicio_->agregar_archivo(padre.id, n, dev::Contenido::de_bytes(c));
    return "otro crea " + unir(padre.ruta, n) + " " + corto(c);
  }

  // `clase` is -1 for either kind, 0 for files and 1 for folders. The pointer goes into `t`, which
  // the caller must keep, and is null when nothing fits.
  const ItemSrv* uno_srv(Azar& a, const std::vector<ItemSrv>& t, int clase) {
    std::vector<const ItemSrv*> v;
    for (const auto& i : t)
      if (clase < 0 || i.carpeta == (clase == 1)) v.push_back(&i);
    return v.empty() ? nullptr : v[a.hasta(v.size())];
  }

  std::string srv_editar(Azar& a) {
    auto t = arbol();
    const ItemSrv* i = uno_srv(a, t, 0);
    if (!i) return "otro no tiene qué editar";
    std::size_t tam = 8 + a.hasta(90);
    // In some edits the size stays the same, so the size alone does not give the change away.
    if (a.prob(40))
      if (auto c = servicio_->contenido(i->id)) tam = std::max<std::size_t>(c->tamano(), 8);
    const std::string c = contenido('S', tam);
    servicio_->cambiar_contenido(i->id, dev::Contenido::de_bytes(c));
    return "otro edita " + i->ruta + " " + corto(c);
  }

  // The user's plain file at a service file's path, just uploaded and not
  // yet taken by the engine (which knows it only by the proof of upload
  // kept for its path): its content, if so.
  std::optional<std::string> sin_adoptar(const std::string& ruta) const {
    const EstadoLocal estado = cargar_estado(datos_ / "estado.json");
    for (const auto& x : listar_local())
      if (minusculas(x.ruta) == minusculas(ruta) && x.con_contenido && !buscar_nodo(estado, x.ruta)) return x.datos;
    return std::nullopt;
  }

  std::string srv_renombrar(Azar& a) {
    auto t = arbol();
    const ItemSrv* i = uno_srv(a, t, -1);
    if (!i) return "otro no tiene qué renombrar";
    const std::string n = nombre(a);
    if (nombre_tomado(servicio_->elemento(i->id)->padre, n, i->carpeta, i->id))
      return "otro no puede renombrar " + i->ruta + " a " + n;
    // Moved away from it, the upload is taken for another file: the local
    // one goes up again (whatever the local file became since, the
    // service's content may come back under the old name).
    if (auto c = sin_adoptar(i->ruta)) dos_copias_.insert(*c);
    if (auto d = servicio_->contenido(i->id)) dos_copias_.insert(d->bytes());
    servicio_->renombrar(i->id, n);
    del_usuario_.erase(i->id);
    return "otro renombra " + i->ruta + " a " + n;
  }

  std::string srv_mover(Azar& a) {
    auto t = arbol();
    const ItemSrv* i = uno_srv(a, t, -1);
    const ItemSrv* d = uno_srv(a, t, 1);
    if (!i) return "otro no tiene qué mover";
    const std::string destino = d && !a.prob(25) ? d->id : dev::Servicio::RAIZ;
    const auto c = sin_adoptar(i->ruta);
    if (auto d = servicio_->contenido(i->id)) dos_copias_.insert(d->bytes());
    if (nombre_tomado(destino, servicio_->elemento(i->id)->nombre, i->carpeta, i->id) ||
        !servicio_->mover(i->id, destino))
      return "otro no puede mover " + i->ruta;
    if (c) dos_copias_.insert(*c);
    del_usuario_.erase(i->id);
    return "otro mueve " + i->ruta + " a " + (d && destino == d->id ? d->ruta : std::string("la raíz"));
  }

  std::string srv_borrar(Azar& a) {
    auto t = arbol();
    const ItemSrv* i = uno_srv(a, t, -1);
    if (!i) return "otro no tiene qué borrar";
    const std::string r = i->ruta;
    // Gone before the engine took the upload for it, the local file goes
    // up again.
    for (const auto& x : arbol())
      if (x.ruta == r || x.ruta.starts_with(r + "/"))
        if (auto c = sin_adoptar(x.ruta)) dos_copias_.insert(*c);
    servicio_->borrar(i->id);
    return "otro borra " + r;
  }

  std::string srv_solo_lectura(Azar& a) {
    auto t = arbol();
    const ItemSrv* i = uno_srv(a, t, 1);
    if (!i) return "no hay carpeta que cerrar";
    servicio_->poner_rol(i->id, "lector");
    // Kept by id, so the mark follows the folder when it is renamed or moved. No step takes it
    // back.
    solo_lectura_.insert(i->id);
    return "la carpeta " + i->ruta + " queda de solo lectura";
  }

  // ---- the local disk ---------------------------------------------------------

  static std::string vol(const std::string& rel) { return rel.empty() ? "Tovix" : "Tovix/" + rel; }
  // The reverse of vol(): "Tovix/a/b" gives "a/b", 6 being the length of "Tovix/". The path must
  // lie in the sync folder.
  static std::string rel_de(const std::string& v) { return v == "Tovix" ? "" : v.substr(6); }

  std::vector<ItemLocal> listar_local() const {
    std::vector<ItemLocal> out;
    for (auto& v : disco_.recorrer()) {
      ItemLocal::Clase c = v.clase == ClaseEntrada::Carpeta   ? ItemLocal::Carpeta
                           : v.clase == ClaseEntrada::Archivo ? ItemLocal::Archivo
                                                              : ItemLocal::Enlace;
      out.push_back({v.ruta, c, v.hechos.con_contenido && c == ItemLocal::Archivo ? v.datos : std::string(),
                     c == ItemLocal::Archivo && v.hechos.con_contenido, v.hechos.tamano, v.en_uso, v.hechos.es_marcador,
                     v.hechos.en_sync, v.hechos.identidad});
    }
    return out;
  }

  std::set<std::string> contenidos_locales() const {
    // Placeholders without their content are left out: they hold nothing that could save a text
    // missing from the service.
    std::set<std::string> out;
    for (const auto& i : listar_local())
      if (i.con_contenido) out.insert(i.datos);
    return out;
  }

  const ItemLocal* uno_local(Azar& a, const std::vector<ItemLocal>& v, std::initializer_list<ItemLocal::Clase> clases) {
    std::vector<const ItemLocal*> c;
    for (const auto& i : v)
      if (std::find(clases.begin(), clases.end(), i.clase) != clases.end()) c.push_back(&i);
    return c.empty() ? nullptr : c[a.hasta(c.size())];
  }

  // A real folder (or the sync folder itself, as "").
  std::string carpeta_local(Azar& a, const std::vector<ItemLocal>& v) {
    if (a.prob(30)) return "";
    // Links are not offered. Writing through one would change what lies outside, and the check
    // would put that down to the program.
    const ItemLocal* c = uno_local(a, v, {ItemLocal::Carpeta});
    return c ? c->ruta : "";
  }

  // The item below `rel` and everything in it, as the user lets it go.
  void olvidar(const std::string& rel) {
    // Must run before the deletion, as it reads the contents from the disk. The added "/" keeps
    // "ab" from being taken for something inside "a".
    for (const auto& i : listar_local())
      if ((i.ruta == rel || i.ruta.starts_with(rel + "/")) && i.con_contenido) vivos_.erase(i.datos);
  }

  std::string usr_crear(Azar& a) {
    auto v = listar_local();
    const std::string dir = carpeta_local(a, v);
    const std::string n = nombre(a);
    const std::string c = contenido('U', 8 + a.hasta(90));
    // An existing file of that name (without case, as the path layer leaves
    // it) is overwritten.
    const std::string limpio = DiscoMemoria::nombre_win32(n).value_or(n);
    for (const auto& i : v)
      if (padre_de(i.ruta) == dir && minusculas(nombre_de(i.ruta)) == minusculas(limpio) && i.con_contenido)
        vivos_.erase(i.datos);
    auto escrito = disco_.escribir(vol(dir), n, c);
    if (!escrito) return "el usuario no puede escribir " + unir(dir, n);
    // Recorded once the write has worked, under the path really written: the path layer turns
    // "nota " into "nota".
    vivos_[c] = rel_de(*escrito);
    return "el usuario escribe " + rel_de(*escrito) + " " + corto(c);
  }

  std::string usr_editar(Azar& a) {
    auto v = listar_local();
    // Mostly the user's own files not yet on the service: an edit in
    // place may meet an upload that was cut short.
    std::vector<ItemLocal> suyos;
    for (const auto& x : v)
      if (x.con_contenido && vivos_.contains(x.datos) && !entregados_.contains(x.datos)) suyos.push_back(x);
    const ItemLocal* i = !suyos.empty() && a.prob(70) ? &a.uno(suyos) : uno_local(a, v, {ItemLocal::Archivo});
    if (!i) return "el usuario no tiene qué editar";
    std::size_t tam = 8 + a.hasta(90);
    if (a.prob(60)) tam = std::max<std::size_t>(i->tamano, 8);  // in place, same size
    const std::string c = contenido('U', tam);
    // The user replaced this text on purpose, so its absence from now on is no loss.
    if (i->con_contenido) vivos_.erase(i->datos);
    if (!disco_.escribir(vol(padre_de(i->ruta)), nombre_de(i->ruta), c)) return "el usuario no puede editar " + i->ruta;
    vivos_[c] = i->ruta;
    return "el usuario edita " + i->ruta + " " + corto(c);
  }

  std::string usr_crear_carpeta(Azar& a) {
    auto v = listar_local();
    const std::string dir = carpeta_local(a, v);
    const std::string n = nombre(a);
    auto hecha = disco_.crear_carpeta(vol(dir), n);
    if (!hecha) return "el usuario no puede crear la carpeta " + unir(dir, n);
    return "el usuario crea la carpeta " + rel_de(*hecha);
  }

  // A synced folder replaced by a junction to a folder outside; empty when
  // there is no folder.
  std::string cambiar_por_enlace(Azar& a, const std::vector<ItemLocal>& v) {
    const ItemLocal* c = uno_local(a, v, {ItemLocal::Carpeta});
    if (!c) return {};
    const std::string ruta = c->ruta;
    olvidar(ruta);
    disco_.borrar_arbol(vol(ruta));
    disco_.enlazar(vol(padre_de(ruta)), nombre_de(ruta), "fuera/d", true);
    return "el usuario cambia la carpeta " + ruta + " por un enlace a fuera";
  }

  std::string usr_enlace(Azar& a) {
    auto v = listar_local();
    // (while the program was not running)
    if (a.prob(40)) {
      if (auto hecho = cambiar_por_enlace(a, v); !hecho.empty()) return hecho;
    }
    const std::string dir = carpeta_local(a, v);
    const std::string n = nombre(a);
    const bool a_carpeta = a.prob(50);
    auto hecho = disco_.enlazar(vol(dir), n, a_carpeta ? "fuera/d" : "fuera/fa.txt", a_carpeta);
    if (!hecho) return "el usuario no puede enlazar " + unir(dir, n);
    return "el usuario enlaza " + rel_de(*hecho) + (a_carpeta ? " a una carpeta de fuera" : " a un archivo de fuera");
  }

  std::string usr_en_uso(Azar& a) {
    auto v = listar_local();
    const ItemLocal* i = uno_local(a, v, {ItemLocal::Archivo});
    if (!i) return "ningún archivo que abrir";
    // A file opened here stays open through the following steps, until a later draw closes it or
    // asentar() closes them all.
    const bool abrir = a.prob(60);
    disco_.poner_en_uso(vol(i->ruta), abrir);
    return std::string(abrir ? "una aplicación abre " : "una aplicación cierra ") + i->ruta;
  }

  // What Windows does when an application reads a placeholder whose content
  // is on the service: the whole file comes down by its identity, through
  // the program's hydration, and is written into the placeholder only
  // when all of it arrived (a failed fetch leaves it as it was).
  std::string usr_abrir(Azar& a) {
    auto v = listar_local();
    std::vector<const ItemLocal*> marcadores;
    for (const auto& x : v)
      if (x.clase == ItemLocal::Archivo && x.es_marcador && !x.con_contenido && x.identidad) marcadores.push_back(&x);
    if (marcadores.empty()) return "ningún marcador que abrir";
    const ItemLocal& i = *marcadores[a.hasta(marcadores.size())];
    if (a.prob(20)) red_->averiar(a(), Averia::Cortar, 50);
    struct Sumidero final : SumideroTransferencia {
      std::string datos;
      bool fallo = false;
      Hecho transferir(std::uint64_t desde, std::string_view d) override {
        if (desde != datos.size()) return fallar(Falla::disco("fuera de orden"));
        datos.append(d);
        return {};
      }
      Hecho completar_con_falla(std::uint64_t, std::uint64_t, std::uint32_t) override {
        fallo = true;
        return {};
      }
      void informar_progreso(std::uint64_t, std::uint64_t) override {}
    } s;
    OpcionesHidratacion o;
    o.registrar = registro_en(datos_);
    const auto h = hidratar_con(cliente_.get(), false, *i.identidad, PedidoHidratacion::entero(i.tamano), s, o);
    red_->sanar();
    if (!h || s.fallo || s.datos.size() != i.tamano) return "una aplicación no puede abrir " + i.ruta;
    std::lock_guard l(disco_.candado());
    auto* item = disco_.buscar(vol(i.ruta));
    if (!item || item->clase != ClaseEntrada::Archivo || !item->hechos.es_marcador || item->hechos.con_contenido ||
        item->hechos.identidad != i.identidad)
      return "una aplicación abre " + i.ruta + ", que cambió mientras tanto";
    item->datos = s.datos;
    item->hechos.con_contenido = true;
    if (auto c = servicio_->contenido(*i.identidad); !c || c->bytes() != s.datos) {
      // The file grew on the service since the placeholder was made: it
      // holds the start of the new version (the download is cut at the
      // placeholder's size), until the next pass replaces it.
      escritos_.insert(s.datos);
      sin_version_.insert(*i.identidad);
    }
    return "una aplicación abre " + i.ruta + " " + corto(s.datos);
  }

  // Just a label in this world: it is the root of the paths given to the loop and to the Explorer
  // code, and no such folder is touched.
  static constexpr const char* CARPETA_WIN = "C:\\Users\\ana\\Tovix";

  // Asks the program whether Explorer may make a change, as Windows would, and returns its answer.
  // "a/b" is sent as a full path with backslashes. The volume is not changed here: the caller does
  // that if the answer is ESTADO_EXITO.
  std::uint32_t al_explorador(const std::string& ruta, TipoCambio tipo, const std::optional<std::string>& destino) {
    std::string completa = std::string(CARPETA_WIN) + "\\" + ruta;
    std::replace(completa.begin(), completa.end(), '/', '\\');
    auto llamar = [this](const AccionCambio& accion) { return ejecutar(*cliente_, accion); };
    // Windows hands over the placeholder's identity with the change.
    std::optional<std::string> identidad;
    {
      // The volume is locked just for this lookup and the identity is copied out, so the lock is
      // not held during the call to the service.
      std::lock_guard l(disco_.candado());
      if (const auto* i = disco_.buscar(vol(ruta)); i && i->hechos.es_marcador) identidad = i->hechos.identidad;
    }
    return aplicar_cambio_con(EntornoCambios{*proceso_, cartero_, CARPETA_WIN, datos_, registro_en(datos_)}, llamar,
                              completa, tipo, destino, identidad);
  }

  std::string exp_renombrar(Azar& a) {
    const auto v = listar_local();
    const ItemLocal* i = uno_local(a, v, {ItemLocal::Archivo, ItemLocal::Carpeta});
    if (!i) return "el usuario no tiene qué renombrar";
    std::string dir = padre_de(i->ruta);
    if (a.prob(40)) dir = carpeta_local(a, v);
    if (dir == i->ruta || dir.starts_with(i->ruta + "/")) dir = padre_de(i->ruta);
    std::string n = a.prob(30) ? nombre_de(i->ruta) : nombre(a);
    auto limpio = DiscoMemoria::nombre_win32(n);
    if (!limpio) return "el Explorador no acepta el nombre " + n;
    n = *limpio;
    if (dir == padre_de(i->ruta) && n == nombre_de(i->ruta)) n += " 2";
    const std::string destino = unir(dir, n);
    for (const auto& x : v)
      if (minusculas(x.ruta) == minusculas(destino) && minusculas(destino) != minusculas(i->ruta))
        return "el usuario no puede renombrar " + i->ruta + " a " + destino;
    for (const auto& x : v)
      if ((x.ruta == i->ruta || x.ruta.starts_with(i->ruta + "/")) && x.en_uso)
        return "el Explorador no renombra " + i->ruta + ": hay un archivo en uso";
    if (a.prob(25)) red_->averiar(a(), Averia::Error503, 100);
    const EstadoLocal antes = cargar_estado(datos_ / "estado.json");
    // A file the engine does not know yet (one just uploaded, not yet taken
    // for the service's) renamed is not told apart from a new one: it goes
    // up again under its new name, and the first comes down beside it.
    for (const auto& x : v)
      if ((x.ruta == i->ruta || x.ruta.starts_with(i->ruta + "/")) && x.con_contenido && !buscar_nodo(antes, x.ruta))
        dos_copias_.insert(x.datos);
    // The item and the folder it goes to, as the state knows them.
    const Nodo* conocido = buscar_nodo(antes, i->ruta);
    const auto srv_antes = conocido ? servicio_->elemento(conocido->id) : std::nullopt;
    // A rename in place says nothing of the folder: another user may have
    // moved the item meanwhile, and both changes stand.
    std::optional<std::string> carpeta_id;
    // (Nor where service folders of names the same to Windows meet: which
    // one the disk's folder stands for is not for the user to say.)
    const bool mismo_padre = minusculas(dir) == minusculas(padre_de(i->ruta));
    const bool en_su_carpeta = mismo_padre || choca(dir);
    if (!en_su_carpeta && dir.empty()) {
      carpeta_id = dev::Servicio::RAIZ;
    } else if (const Nodo* c = buscar_nodo(antes, dir); !en_su_carpeta && c && c->es_carpeta) {
      // The service's folder at that path now: the placeholder there may be
      // of the one it replaced (kept for what it holds).
      carpeta_id = c->id;
    }
    const auto r = al_explorador(i->ruta, TipoCambio::Renombrado, destino);
    red_->sanar();
    const auto srv_despues = srv_antes ? servicio_->elemento(srv_antes->id) : std::nullopt;
    if (r != ESTADO_EXITO) {
      // A move with a new name is two calls: when the service refuses the
      // name after the move, the item stays moved under its old name (the
      // next pass brings it here).
      const bool movido_sin_nombre =
          srv_despues && !mismo_padre && n != nombre_de(i->ruta) && srv_despues->nombre == srv_antes->nombre &&
          (carpeta_id ? srv_despues->padre == *carpeta_id : srv_despues->padre != srv_antes->padre);
      if (srv_antes && !movido_sin_nombre &&
          (!srv_despues || srv_despues->nombre != srv_antes->nombre || srv_despues->padre != srv_antes->padre))
        falla_paso_ =
            "explorador: el Explorador no dejó renombrar " + i->ruta + " a " + destino + ", pero en el servicio cambió";
      return "el Explorador no deja renombrar " + i->ruta + " a " + destino;
    }
    if (srv_antes) {
      if (n != nombre_de(i->ruta)) del_usuario_.insert(srv_antes->id);
      // A name the user kept is not asked for: another user may have
      // changed it meanwhile, and that stands.
      if (!srv_despues || (n != nombre_de(i->ruta) && srv_despues->nombre != n) ||
          (carpeta_id && srv_despues->padre != *carpeta_id))
        falla_paso_ = "explorador: el Explorador cambió " + i->ruta + " a " + destino + ", y el servicio lo tiene " +
                      (srv_despues ? "como " + srv_despues->nombre + " en la carpeta " + srv_despues->padre
                                   : std::string("borrado"));
    }
    disco_.renombrar(vol(i->ruta), vol(dir), n);
    if (buscar_nodo(antes, i->ruta)) {
      // An accepted change is in the state before Explorer carries it out.
      const EstadoLocal despues = cargar_estado(datos_ / "estado.json");
      if (!buscar_nodo(despues, destino) ||
          (minusculas(destino) != minusculas(i->ruta) && buscar_nodo(despues, i->ruta)))
        falla_paso_ = "explorador: el cambio de " + i->ruta + " a " + destino + " no quedó en el estado";
    }
    return "el usuario renombra en el Explorador " + i->ruta + " a " + destino;
  }

  std::string exp_borrar(Azar& a) {
    const auto v = listar_local();
    const ItemLocal* i = uno_local(a, v, {ItemLocal::Archivo, ItemLocal::Carpeta, ItemLocal::Enlace});
    if (!i) return "el usuario no tiene qué borrar";
    // Like a recursive delete: the content first, the folder last; each
    // item asked for, stopping at the first refusal.
    std::vector<ItemLocal> orden;
    for (const auto& x : v)
      if (x.ruta == i->ruta || x.ruta.starts_with(i->ruta + "/")) orden.push_back(x);
    std::reverse(orden.begin(), orden.end());
    if (a.prob(25)) red_->averiar(a(), Averia::Cortar, 100);
    std::string fin = "el usuario borra en el Explorador " + i->ruta;
    for (const auto& x : orden) {
      if (x.en_uso) {
        fin += " (" + x.ruta + " está en uso)";
        break;
      }
      const EstadoLocal antes = cargar_estado(datos_ / "estado.json");
      const Nodo* conocido = buscar_nodo(antes, x.ruta);
      const auto srv_antes = conocido ? servicio_->elemento(conocido->id) : std::nullopt;
      const bool hecho = al_explorador(x.ruta, TipoCambio::Borrado, std::nullopt) == ESTADO_EXITO;
      if (srv_antes && hecho != !servicio_->elemento(srv_antes->id))
        falla_paso_ = "explorador: el Explorador " + std::string(hecho ? "borró " : "no dejó borrar ") + x.ruta +
                      (hecho ? ", y sigue en el servicio" : ", y ya no está en el servicio");
      if (!hecho) {
        fin += " (el Explorador no deja borrar " + x.ruta + ")";
        break;
      }
      olvidar(x.ruta);
      disco_.borrar(vol(x.ruta));
      if (buscar_nodo(antes, x.ruta) && buscar_nodo(cargar_estado(datos_ / "estado.json"), x.ruta))
        falla_paso_ = "explorador: el borrado de " + x.ruta + " no quedó en el estado";
    }
    red_->sanar();
    return fin;
  }

  // ---- checks -----------------------------------------------------------------

  std::string leer_log() const {
    auto t = leer_archivo(datos_ / "tovix.log");
    return t ? *t : std::string();
  }

  // Says whether the path is a link or passes through one. For "a/b/c" it looks at "a", "a/b" and
  // "a/b/c" in turn, stopping at the first link. A missing piece gives false.
  bool bajo_enlace(const std::string& ruta) const {
    std::lock_guard l(disco_.candado());
    std::string cur = "Tovix";
    std::size_t inicio = 0;
    for (;;) {
      auto fin = ruta.find('/', inicio);
      cur += "/" + ruta.substr(inicio, fin == std::string::npos ? std::string::npos : fin - inicio);
      // Links are not followed here, so that the link itself is what comes back.
      auto* i = disco_.buscar(cur, false);
      if (!i) return false;
      if (i->clase == ClaseEntrada::Enlace) return true;
      if (fin == std::string::npos) return false;
      inicio = fin + 1;
    }
  }

  // Asks about the name and each folder above it, since one refused folder keeps everything below
  // it off the disk.
  static bool permitida_en_windows(const std::string& ruta) {
    for (std::string r = ruta; !r.empty(); r = padre_de(r))
      if (!nombre_permitido_en_windows(nombre_de(r))) return false;
    return true;
  }

  // Failures a pass may repeat forever: a read-only folder, a name the
  // service refuses, the user's own link in the way.
  std::string fallas_que_no_se_explican(const std::string& log) {
    // Has to match the text the program writes in its log. If that wording changes and this does
    // not, repeated failures go unnoticed.
    const std::string marca = "no se pudo sincronizar ";
    std::istringstream in(log);
    std::string linea;
    while (std::getline(in, linea)) {
      auto p = linea.find(marca);
      if (p == std::string::npos) continue;
      const std::string resto = linea.substr(p + marca.size());
      // The path ends at the first ": " and the reason follows. Without one, the rest of the line
      // is the path and the reason is empty.
      const auto dos = resto.find(": ");
      const std::string ruta = resto.substr(0, dos);
      const std::string texto = dos == std::string::npos ? "" : resto.substr(dos + 2);
      if (texto.find("403") != std::string::npos || texto.find("400: nombre") != std::string::npos) continue;
      if (!permitida_en_windows(ruta) || choca(ruta)) continue;
      if (bajo_enlace(ruta)) continue;
      return "no se asienta: " + ruta + " falla en cada vuelta: " + texto;
    }
    return {};
  }

  // Below service items whose paths differ only in case: only one of
  // them can be on the disk.
  bool choca(const std::string& ruta) const {
    // Counts paths in lower case. With "ñu" and "Ñu" both on the service the count is 2, and
    // "Ñu/x" clashes as well, through its parent.
    std::map<std::string, int> veces;
    for (const auto& i : arbol()) ++veces[minusculas(i.ruta)];
    for (std::string r = ruta; !r.empty(); r = padre_de(r))
      if (veces[minusculas(r)] > 1) return true;
    return false;
  }

  // The user wrote each content once: on the service it is one file, and
  // each upload the service confirmed made a new version of what it held.
  std::string nada_dos_veces() {
    // Service names the same to Windows: only one of them can be on the
    // disk, and the user's file in its way goes up again aside.
    {
      const auto t = arbol();
      std::map<std::string, int> veces;
      for (const auto& i : t) ++veces[minusculas(i.ruta)];
      for (const auto& i : t)
        if (!i.carpeta && veces[minusculas(i.ruta)] > 1)
          for (const auto& x : listar_local())
            if (x.con_contenido && minusculas(x.ruta) == minusculas(i.ruta)) dos_copias_.insert(x.datos);
    }
    std::map<std::string, std::string> donde;  // the user's content -> where it is
    std::map<std::string, std::string> ahora;  // id -> content
    std::size_t nuevas = 0;
    for (const auto& i : arbol()) {
      if (i.carpeta) continue;
      const auto e = servicio_->elemento(i.id);
      const auto c = servicio_->contenido(i.id);
      if (!e || !c) continue;
      std::string b = c->bytes();
      if (!b.empty() && b[0] == 'U' && !dos_copias_.contains(b)) {
        auto [otro, nuevo] = donde.emplace(b, i.ruta);
        if (!nuevo)
          return "dos veces: el contenido " + corto(b) + " está en el servicio en " + otro->second + " y en " + i.ruta;
      }
      // A rename dates a file anew too: only new content counts.
      if (auto antes = versiones_.find(i.id); antes == versiones_.end() || antes->second != b) ++nuevas;
      ahora[i.id] = std::move(b);
    }
    const std::size_t confirmadas = servicio_->subidas_confirmadas();
    const std::size_t hechas = confirmadas - std::exchange(confirmadas_, confirmadas);
    // Other users' changes are new contents too; the uploads cannot be more.
    if (hechas > nuevas)
      return "dos veces: el servicio confirmó " + std::to_string(hechas) + " subidas y solo " + std::to_string(nuevas) +
             " contenidos son nuevos";
    versiones_ = std::move(ahora);
    return {};
  }

  // Where the service's spelling of a path and the disk's differ (empty when
  // they do not). Names the same to Windows are one item, and the disk
  // keeps its spelling when the service's changes (the engine matches by
  // the lower-case path); but a name the user gave in Explorer is the
  // service's name, letter for letter.
  std::string nombre_distinto(const std::string& en_srv, const std::string& en_disco,
                              const std::map<std::string, const ItemSrv*>& srv) const {
    std::string a = en_srv, b = en_disco;
    while (!a.empty()) {
      if (nombre_de(a) != nombre_de(b)) {
        auto it = srv.find(minusculas(a));
        if (it == srv.end() || minusculas(nombre_de(a)) != minusculas(nombre_de(b)) ||
            del_usuario_.contains(it->second->id))
          return nombre_de(b) + " por " + nombre_de(a);
      }
      a = padre_de(a);
      b = padre_de(b);
    }
    return {};
  }

  std::string acuerdo() {
    const auto t = arbol();
    std::map<std::string, const ItemSrv*> srv;
    for (const auto& i : t) srv[minusculas(i.ruta)] = &i;
    std::map<std::string, const ItemLocal*> loc;
    const auto v = listar_local();
    for (const auto& l : v) loc[minusculas(l.ruta)] = &l;
    const EstadoLocal estado = cargar_estado(datos_ / "estado.json");

    for (const auto& i : t) {
      if (choca(i.ruta) || bajo_enlace(i.ruta) || !permitida_en_windows(i.ruta)) continue;
      auto l = loc.find(minusculas(i.ruta));
      if (l == loc.end()) return "desacuerdo: " + i.ruta + " está en el servicio y no en el disco";
      const ItemLocal& x = *l->second;
      if ((x.clase == ItemLocal::Carpeta) != i.carpeta)
        return "desacuerdo: " + i.ruta + " no es de la misma clase en el disco y en el servicio";
      if (auto n = nombre_distinto(i.ruta, x.ruta, srv); !n.empty())
        return "nombre: " + i.ruta + " del servicio está en el disco como " + x.ruta + " (" + n + ")";
      if (i.carpeta) continue;
      const auto e = servicio_->elemento(i.id);
      const auto c = servicio_->contenido(i.id);
      if (!e || !c) continue;
      const Nodo* nodo = buscar_nodo(estado, i.ruta);
      if (!nodo || nodo->id != i.id || nodo->version != e->actualizado_en ||
          !nombre_distinto(i.ruta, nodo->ruta, srv).empty())
        return "estado: " + i.ruta + " del servicio (" + i.id + ", " + e->actualizado_en + ") está en el estado como " +
               (nodo ? nodo->ruta + ", " + nodo->id + ", " + nodo->version : std::string("nada"));
      if (x.clase != ItemLocal::Archivo) continue;
      if (x.es_marcador && !x.en_sync) continue;  // the user's edit of a synced file stays here, never uploaded
      if (!x.es_marcador)
        return "contenido: en " + x.ruta + " sigue un archivo del usuario (" + corto(x.datos) +
               ") donde el servicio tiene " + corto(c->bytes());
      if (x.identidad != i.id)
        return "contenido: el marcador de " + x.ruta + " es de " + x.identidad.value_or("nadie") + ", no de " + i.id;
      // The engine takes the user's uploaded file for the service's by the
      // proof kept for its path (size and time): a file of that size that
      // another user put at the path since (edited there, or moved there
      // after the upload went elsewhere) is not told apart.
      if (x.con_contenido && x.tamano == c->tamano() && x.datos.starts_with("U") && entregados_.contains(x.datos))
        continue;
      // A placeholder taken by id and size alone (see sin_version_).
      if (x.con_contenido && x.tamano == c->tamano() && sin_version_.contains(i.id)) continue;
      if (x.con_contenido ? x.datos != c->bytes() : x.tamano != c->tamano())
        return "contenido: " + x.ruta + " tiene " +
               (x.con_contenido ? corto(x.datos) : std::to_string(x.tamano) + " B") + " y el servicio " +
               corto(c->bytes());
    }
    for (const auto& l : v) {
      // A placeholder whose content is not here holds nothing of the user's.
      if (l.clase != ItemLocal::Archivo || !l.con_contenido || srv.contains(minusculas(l.ruta))) continue;
      const std::string padre = padre_de(l.ruta);
      if (!padre.empty()) {
        auto c = srv.find(minusculas(padre));
        if (c == srv.end() || !c->second->carpeta) continue;  // a folder of the user's own: never uploaded
        if (c->second->solo_lectura || choca(padre) || !permitida_en_windows(padre)) continue;
      }
      return "desacuerdo: " + l.ruta + " del usuario no llegó al servicio";
    }
    return solo_aqui_dice_la_verdad(t, v);
  }

  // Every local file with content holds the service's bytes at its path, or
  // the last pass's ledger names it (or the folder of the user's it lies in)
  // with the reason that fits. Bytes the service has held (a file adopted
  // after the service changed it meanwhile shows an older version) are not
  // only here.
  std::string solo_aqui_dice_la_verdad(const std::vector<ItemSrv>& t, const std::vector<ItemLocal>& v) const {
    const auto texto = leer_archivo(datos_ / ARCHIVO_SOLO_AQUI);
    if (!texto) return "solo aquí: falta " + std::string(ARCHIVO_SOLO_AQUI);
    std::map<std::string, MotivoSoloAqui> lista;
    for (const auto& e : leer_texto_solo_aqui(*texto)) lista[minusculas(e.ruta)] = e.motivo;
    std::map<std::string, const ItemSrv*> srv;
    for (const auto& i : t) srv[minusculas(i.ruta)] = &i;
    for (const auto& l : v) {
      if (l.clase != ItemLocal::Archivo || !l.con_contenido) continue;
      if (choca(l.ruta) || bajo_enlace(l.ruta) || !permitida_en_windows(l.ruta)) continue;
      if (!vivos_.contains(l.datos) || entregados_.contains(l.datos)) continue;
      const std::string m = minusculas(l.ruta);
      auto s = srv.find(m);
      if (s != srv.end() && !s->second->carpeta) {
        const auto c = servicio_->contenido(s->second->id);
        if (c && c->bytes() == l.datos) continue;
        auto e = lista.find(m);
        if (e == lista.end() || e->second != MotivoSoloAqui::Editado)
          return "solo aquí: " + l.ruta + " tiene cambios de este equipo (" + corto(l.datos) + ", el servicio " +
                 (c ? corto(c->bytes()) : std::string("nada")) + ") y la lista no lo dice";
        continue;
      }
      // Not on the service: named itself, or a folder of the user's above it.
      bool nombrado = false;
      for (std::string p = m; !nombrado && !p.empty(); p = padre_de(p)) {
        auto e = lista.find(p);
        nombrado = e != lista.end() &&
                   (p == m ? e->second != MotivoSoloAqui::Editado : e->second == MotivoSoloAqui::CarpetaLocal);
      }
      if (!nombrado) return "solo aquí: " + l.ruta + " no está en el servicio y la lista no lo nombra";
    }
    return {};
  }

  std::uint64_t semilla_;
  prueba::CarpetaTemporal tmp_;
  fs::path datos_;
  mutable DiscoMemoria disco_;
  std::map<std::string, std::string> fuera_inicial_;
  std::unique_ptr<dev::Servicio> servicio_;
  std::shared_ptr<RedAveriada> red_;
  std::shared_ptr<Cliente> cliente_;
  std::unique_ptr<Compartido> proceso_;
  std::shared_ptr<Subidos> subidos_;
  Silencio cartero_;
  Vigia vigia_;
  std::atomic<std::int64_t> ahora_{1'750'000'000};
  std::mutex m_corte_;
  std::thread hilo_;
  std::mutex m_bucle_;
  std::condition_variable cv_bucle_;
  bool tras_vuelta_ = false;  // a pass started since the loop last parked
  bool aparcado_ = false;     // the loop waits for the next pass
  bool seguir_ = false;       // ... and may run it
  bool terminado_ = false;    // the loop returned
  std::int64_t vida_ = -1;    // operations left before the power goes; -1: no cut planned
  bool plan_lleno_ = false;
  std::set<std::string> solo_lectura_;
  std::set<std::string> dos_copias_;  // contents the engine cannot help uploading twice
  // Ids of placeholders whose bytes may be of another version of the same
  // size: made by a pass whose state a power cut lost, or hydrated after
  // the file grew on the service.
  std::set<std::string> sin_version_;
  std::set<std::string> del_usuario_;             // ids the user named in Explorer, not renamed by others since
  std::map<std::string, std::string> versiones_;  // id -> content, as last seen
  std::size_t confirmadas_ = 0;                   // uploads the service confirmed, last seen
  std::uint64_t contador_ = 0;
  // Starts with the empty text, so that a file of no bytes on the service does not count as a
  // mixture.
  std::set<std::string> escritos_{""};
  // Keyed by the bytes, so renames need no upkeep here. The path is for the failure message and
  // may be out of date.
  std::map<std::string, std::string> vivos_;  // the user's content -> where it was written
  std::set<std::string> entregados_;          // ... of it, what reached the service
  std::string falla_paso_;
  std::string inicio_;
};

// ---- runs ---------------------------------------------------------------------

std::vector<Paso> generar_pasos(std::uint64_t semilla) {
  struct Peso {
    TipoPaso tipo;
    int peso;
  };
  static const Peso pesos[] = {
      {TipoPaso::SrvCrearCarpeta, 5}, {TipoPaso::SrvCrearArchivo, 9},  {TipoPaso::SrvEditar, 7},
      {TipoPaso::SrvRenombrar, 4},    {TipoPaso::SrvMover, 3},         {TipoPaso::SrvBorrar, 5},
      {TipoPaso::SrvSoloLectura, 1},  {TipoPaso::UsrCrear, 12},        {TipoPaso::UsrEditar, 8},
      {TipoPaso::UsrCrearCarpeta, 3}, {TipoPaso::UsrEnlace, 2},        {TipoPaso::ExpRenombrar, 6},
      {TipoPaso::ExpBorrar, 4},       {TipoPaso::Vuelta, 16},          {TipoPaso::VueltaAveriada, 9},
      {TipoPaso::Caida, 5},           {TipoPaso::PlanLleno, 2},        {TipoPaso::Reloj, 1},
      {TipoPaso::UsrEnUso, 2},        {TipoPaso::ExpDuranteVuelta, 4}, {TipoPaso::UsrAbrir, 6},
  };
  int total = 0;
  for (const auto& p : pesos) total += p.peso;
  Azar a{semilla};
  const std::size_t n = 30 + a.hasta(50);
  std::vector<Paso> out;
  for (std::size_t i = 0; i < n; ++i) {
    int r = static_cast<int>(a.hasta(static_cast<std::size_t>(total)));
    for (const auto& p : pesos) {
      if (r < p.peso) {
        out.push_back({p.tipo, a(), static_cast<std::uint32_t>(i)});
        break;
      }
      r -= p.peso;
    }
  }
  return out;
}

// Each run builds a new world and stops at the first broken invariant, with the trace up to there.
// Settling is tried when all the steps have passed.
Desenlace correr(std::uint64_t semilla, const std::vector<Paso>& pasos) {
  Desenlace d;
  Mundo m(semilla);
  d.traza.push_back("inicio: " + (m.inicio().empty() ? std::string("el servicio está vacío") : m.inicio()));
  for (std::size_t i = 0; i < pasos.size(); ++i) {
    d.traza.push_back("#" + std::to_string(pasos[i].numero) + " " + m.paso(pasos[i]));
    if (auto f = m.comprobar(); !f.empty()) {
      d.bien = false;
      d.falla = f;
      return d;
    }
  }
  if (auto f = m.asentar(d.traza); !f.empty()) {
    d.bien = false;
    d.falla = f;
  }
  return d;
}

std::vector<Paso> encoger(std::uint64_t semilla, std::vector<Paso> pasos, const std::string& falla,
                          std::chrono::steady_clock::time_point hasta) {
  // The invariant's name: the text before the first ":".
  const std::string clase = falla.substr(0, falla.find(':'));
  // A shorter list counts only if it breaks the same invariant, so the search does not wander off
  // to a different failure.
  auto sigue = [&](const std::vector<Paso>& v) {
    auto d = correr(semilla, v);
    return !d.bien && d.falla.substr(0, d.falla.find(':')) == clase;
  };
  // Tries to drop blocks of half the steps, then of half that size, down to single ones: 40 steps
  // give blocks of 20, 10, 5, 2 and 1. The minimum of 1 keeps a short list from starting at zero.
  for (std::size_t trozo = std::max<std::size_t>(pasos.size() / 2, 1);; trozo /= 2) {
    for (std::size_t i = 0; i < pasos.size();) {
      // Each attempt is a complete run, so the time is looked at before each one. What is returned
      // early is the shortest list found so far that still fails.
      if (std::chrono::steady_clock::now() >= hasta) return pasos;
      std::vector<Paso> menos;
      for (std::size_t k = 0; k < pasos.size(); ++k)
        if (k < i || k >= i + trozo) menos.push_back(pasos[k]);
      // When a block can go, `i` stays put, because the steps after it have moved into its place.
      // Otherwise the block is kept and the search goes past it. An empty list is not tried.
      if (!menos.empty() && sigue(menos))
        pasos = std::move(menos);
      else
        i += trozo;
    }
    if (trozo == 1) break;
  }
  return pasos;
}

}  // namespace tovix::simulacion
