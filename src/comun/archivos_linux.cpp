#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "comun/archivos.h"

namespace tovix {

namespace {

Falla falla_errno() { return Falla::de_sistema(std::error_code(errno, std::generic_category())); }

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

Hecho leer_archivo_por_partes(const fs::path& p, const std::function<bool(std::string_view)>& recibir) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fallar(falla_errno());
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return fallar(falla_errno());
  }
  // A small file is read in one piece; a large one in pieces of a bounded
  // buffer, so reading costs no more memory than this.
  constexpr std::size_t kMaximo = 1 << 20;
  const std::size_t tamano =
      st.st_size > 0 ? std::min(static_cast<std::size_t>(st.st_size) + 1, kMaximo) : std::size_t{65536};
  std::string buf(tamano, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Falla f = falla_errno();
      ::close(fd);
      return fallar(f);
    }
    if (n == 0 || !recibir(std::string_view(buf.data(), static_cast<std::size_t>(n)))) break;
  }
  ::close(fd);
  return {};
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
  return escribir_reemplazando_por_partes(destino, tmp, [bytes](const SalidaPorPartes& s) { s(bytes); });
}

Hecho escribir_reemplazando_por_partes(const fs::path& destino, const fs::path& tmp,
                                       const std::function<void(const SalidaPorPartes&)>& producir) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, PRIVADO);
  if (fd < 0) return fallar(falla_errno());
  (void)::fchmod(fd, PRIVADO);
  bool ok = true;
  Falla f;
  producir([&](std::string_view parte) {
    if (ok && !escribir_todo(fd, parte)) {
      ok = false;
      f = falla_errno();
    }
    return ok;
  });
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    f = falla_errno();
  }
  if (!ok) {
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

Hecho anexar_a_disco(const fs::path& p, std::string_view bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, PRIVADO);
  if (fd < 0) return fallar(falla_errno());
  (void)::fchmod(fd, PRIVADO);
  bool ok = escribir_todo(fd, bytes) && ::fdatasync(fd) == 0;
  Falla f = ok ? Falla{} : falla_errno();
  if (::close(fd) != 0 && ok) return fallar(falla_errno());
  if (!ok) return fallar(f);
  return {};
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
