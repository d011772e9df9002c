#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "comun/archivos.h"

namespace tovix {

namespace {

Falla falla_errno() { return Falla::disco(std::strerror(errno)); }

bool escribir_todo(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t resta = bytes.size();
  while (resta > 0) {
    ssize_t n = ::write(fd, p, resta);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    resta -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Resultado<std::string> leer_archivo(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fallar(falla_errno());
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return fallar(falla_errno());
  }
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Falla f = falla_errno();
      ::close(fd);
      return fallar(f);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The program's files hold tokens, paths and names: its owner's alone. An
// older file made readable by others is narrowed as it is rewritten.
constexpr mode_t PRIVADO = 0600;

Hecho escribir_archivo(const fs::path& p, std::string_view bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, PRIVADO);
  if (fd < 0) return fallar(falla_errno());
  (void)::fchmod(fd, PRIVADO);
  bool ok = escribir_todo(fd, bytes);
  Falla f = ok ? Falla{} : falla_errno();
  if (::close(fd) != 0 && ok) return fallar(falla_errno());
  if (!ok) return fallar(f);
  return {};
}

Hecho escribir_reemplazando(const fs::path& destino, const fs::path& tmp, std::string_view bytes) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, PRIVADO);
  if (fd < 0) return fallar(falla_errno());
  (void)::fchmod(fd, PRIVADO);
  if (!escribir_todo(fd, bytes) || ::fsync(fd) != 0) {
    Falla f = falla_errno();
    ::close(fd);
    return fallar(f);
  }
  if (::close(fd) != 0) return fallar(falla_errno());
  if (::rename(tmp.c_str(), destino.c_str()) != 0) return fallar(falla_errno());
  // Make the rename itself durable.
  int dir = ::open(destino.parent_path().empty() ? "." : destino.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

bool anexar(const fs::path& p, std::string_view bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, PRIVADO);
  if (fd < 0) return false;
  (void)::fchmod(fd, PRIVADO);
  escribir_todo(fd, bytes);
  ::close(fd);
  return true;
}

Hecho mover_reemplazando(const fs::path& desde, const fs::path& hacia) {
  if (::rename(desde.c_str(), hacia.c_str()) != 0) return fallar(falla_errno());
  return {};
}

Hecho crear_carpeta_privada(const fs::path& p) {
  if (auto r = crear_carpetas(p); !r) return r;
  if (::chmod(p.c_str(), 0700) != 0) return fallar(falla_errno());
  return {};
}

bool borrar_archivo(const fs::path& p) { return ::unlink(p.c_str()) == 0 || errno == ENOENT; }

}  // namespace tovix
