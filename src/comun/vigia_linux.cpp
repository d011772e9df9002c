// The folder watch on Linux: inotify has no recursive mode, so every folder
// below the synced one gets a watch of its own, and a folder that appears
// is watched (and looked into: what was made in it before its watch was
// added would go unseen) as soon as its creation is read.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <unordered_map>

#include "comun/vigia.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t EVENTOS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

class FuenteInotify final : public FuenteCambios {
 public:
  FuenteInotify(int ino, int parada, fs::path raiz) : ino_(ino), parada_(parada), raiz_(std::move(raiz)) {}
  ~FuenteInotify() override {
    ::close(ino_);
    ::close(parada_);
  }

  // Watches every folder below `carpeta`; one that cannot be watched is told
  // on the next wait.
  void vigilar_debajo(const fs::path& carpeta) {
    bool todo = true;
    std::error_code ec;
    fs::recursive_directory_iterator it(carpeta, fs::directory_options::skip_permission_denied, ec), fin;
    for (; !ec && it != fin; it.increment(ec)) {
      // A link is the user's, and nothing under it is synced: never followed.
      if (it->is_symlink(ec)) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_directory(ec)) todo = anadir(it->path()) && todo;
    }
    if (!todo || ec) pendiente_ = EventoVigia::Incompleta;
  }

  // Watches `carpeta` itself; false when the system refused (a folder already gone is no refusal).
  bool anadir(const fs::path& carpeta) {
    const int w = ::inotify_add_watch(ino_, carpeta.c_str(), EVENTOS);
    if (w < 0) return errno == ENOENT || errno == ENOTDIR;
    carpetas_[w] = carpeta;
    return true;
  }

  EventoVigia esperar(std::optional<std::int64_t> ms) override {
    if (pendiente_ != EventoVigia::Nada) return std::exchange(pendiente_, EventoVigia::Nada);
    pollfd fds[2] = {{ino_, POLLIN, 0}, {parada_, POLLIN, 0}};
    const int r = ::poll(fds, 2, ms ? static_cast<int>(*ms) : -1);
    if (r < 0) return errno == EINTR ? EventoVigia::Nada : EventoVigia::Perdida;
    if (fds[1].revents) return EventoVigia::Fin;
    if (r == 0) return EventoVigia::Nada;
    return leer();
  }

  void parar() override {
    const std::uint64_t uno = 1;
    (void)!::write(parada_, &uno, sizeof uno);
  }

 private:
  EventoVigia leer() {
    alignas(inotify_event) char buf[64 * 1024];
    const ssize_t n = ::read(ino_, buf, sizeof buf);
    if (n <= 0) return (n < 0 && (errno == EAGAIN || errno == EINTR)) ? EventoVigia::Nada : EventoVigia::Perdida;
    EventoVigia r = EventoVigia::Nada;
    for (ssize_t i = 0; i < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + i);
      i += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) return EventoVigia::Desborde;
      if (ev->mask & IN_IGNORED) {
        auto it = carpetas_.find(ev->wd);
        const bool raiz = it != carpetas_.end() && it->second == raiz_;
        if (it != carpetas_.end()) carpetas_.erase(it);
        if (raiz) return EventoVigia::Perdida;  // the synced folder itself went away
        continue;
      }
      r = EventoVigia::Cambio;
      if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)) && ev->len) {
        auto it = carpetas_.find(ev->wd);
        if (it != carpetas_.end()) {
          const fs::path nueva = it->second / ev->name;
          if (!anadir(nueva)) pendiente_ = EventoVigia::Incompleta;
          vigilar_debajo(nueva);
        }
      }
    }
    return r;
  }

  int ino_;
  int parada_;
  fs::path raiz_;
  std::unordered_map<int, fs::path> carpetas_;
  EventoVigia pendiente_ = EventoVigia::Nada;
};

}  // namespace

Resultado<std::unique_ptr<FuenteCambios>> fuente_de_carpeta(const fs::path& carpeta) {
  const int ino = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (ino < 0) return fallar(Falla::disco(std::strerror(errno)));
  const int parada = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (parada < 0) {
    const int e = errno;
    ::close(ino);
    return fallar(Falla::disco(std::strerror(e)));
  }
  auto f = std::make_unique<FuenteInotify>(ino, parada, carpeta);
  std::error_code ec;
  if (!fs::is_directory(carpeta, ec)) return fallar(Falla::disco(carpeta.string() + ": no es una carpeta"));
  if (!f->anadir(carpeta)) return fallar(Falla::disco(carpeta.string() + ": " + std::strerror(errno)));
  f->vigilar_debajo(carpeta);
  return std::unique_ptr<FuenteCambios>(std::move(f));
}

}  // namespace tovix
