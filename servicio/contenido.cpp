// File content of the development service: stored bytes, the generated
// pattern, and fingerprints of large uploads.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "servicio/interno.h"

namespace tovix::dev {

namespace {

constexpr std::uint64_t K0 = 0x9e3779b97f4a7c15ull;
// K1 and K2 must be odd, otherwise they have no inverse modulo 2^64 and desmezclar couldn't work;
// the static_assert below checks both.
constexpr std::uint64_t K1 = 0xbf58476d1ce4e5b9ull;
constexpr std::uint64_t K2 = 0x94d049bb133111ebull;

constexpr std::uint64_t inverso(std::uint64_t a) {
  // Newton's iteration for the inverse of an odd number modulo 2^64.
  std::uint64_t x = a;
  // An odd number is its own inverse in the lowest 3 bits, and each round doubles the correct
  // bits: 6, 12, 24, 48, 96. Five rounds cover 64 bits, so six are enough.
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}
static_assert(K1 * inverso(K1) == 1 && K2 * inverso(K2) == 1);

// Undoes y = x ^ (x >> r). The top r bits of y are already right and each pass fixes r more: for r
// = 31 there are 3 passes, and two already reach 62 bits and the third all 64.
std::uint64_t deshacer_xorshift(std::uint64_t y, int r) {
  std::uint64_t x = y;
  for (int i = 0; i < 64 / r + 1; ++i) x = y ^ (x >> r);
  return x;
}

// Lowest byte first on any machine, so the pattern and its fingerprints don't depend on the
// platform.
void poner_bloque(std::uint64_t v, char* destino) {
  for (int i = 0; i < 8; ++i) destino[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

std::uint64_t leer_bloque(const char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  std::uint64_t v = 0;
  // The cast to unsigned char keeps bytes from 0x80 up from spreading their sign over the higher
  // bits.
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// Byte pos of the pattern belongs to block pos / 8, whose value is mezclar(semilla + pos / 8), so
// any range can be made without the part before it. From 5 with n = 10, it takes the last 3 bytes
// of block 0, then the first 7 of block 1.
void copiar_patron(std::uint64_t semilla, std::uint64_t desde, char* destino, std::size_t n) {
  std::size_t hecho = 0;
  char bloque[8];
  while (hecho < n) {
    std::uint64_t pos = desde + hecho;
    if (pos % 8 == 0 && n - hecho >= 8) {
      // Whole blocks, the common case: write them straight.
      std::uint64_t k = pos / 8;
      for (; n - hecho >= 8; hecho += 8, ++k) {
        if constexpr (std::endian::native == std::endian::little) {
          std::uint64_t v = mezclar(semilla + k);
          std::memcpy(destino + hecho, &v, 8);
        } else {
          poner_bloque(mezclar(semilla + k), destino + hecho);
        }
      }
      continue;
    }
    std::uint64_t k = pos / 8;
    std::size_t dentro = static_cast<std::size_t>(pos % 8);
    std::size_t cuantos = std::min<std::size_t>(8 - dentro, n - hecho);
    poner_bloque(mezclar(semilla + k), bloque);
    std::memcpy(destino + hecho, bloque + dentro, cuantos);
    hecho += cuantos;
  }
}

// Owns its OpenSSL context, hence no copies: two objects would free the same one.
struct Sha {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Sha() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Sha() { EVP_MD_CTX_free(ctx); }
  Sha(const Sha&) = delete;
  Sha& operator=(const Sha&) = delete;
  void agregar(const char* p, std::size_t n) { EVP_DigestUpdate(ctx, p, n); }
  // Closes the digest, so call it once and add nothing afterwards.
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int largo = 0;
    EVP_DigestFinal_ex(ctx, md, &largo);
    static const char* cifras = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < largo; ++i) {
      s += cifras[md[i] >> 4];
      s += cifras[md[i] & 15];
    }
    return s;
  }
};

std::string a_hex(const unsigned char* p, std::size_t n) {
  static const char* cifras = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += cifras[p[i] >> 4];
    s += cifras[p[i] & 15];
  }
  return s;
}

constexpr std::size_t TROZO = 1 << 20;

}  // namespace

// Each step, adding, xor with a shift, multiplying by an odd number, can be undone modulo 2^64.
// Different inputs therefore give different outputs, and desmezclar can recover the input.
std::uint64_t mezclar(std::uint64_t x) {
  std::uint64_t z = x + K0;
  z = (z ^ (z >> 30)) * K1;
  z = (z ^ (z >> 27)) * K2;
  return z ^ (z >> 31);
}

// The steps of mezclar undone in the opposite order.
std::uint64_t desmezclar(std::uint64_t z) {
  z = deshacer_xorshift(z, 31);
  z *= inverso(K2);
  z = deshacer_xorshift(z, 27);
  z *= inverso(K1);
  z = deshacer_xorshift(z, 30);
  return z - K0;
}

std::string patron(std::uint64_t semilla, std::uint64_t desde, std::size_t n) {
  std::string s(n, '\0');
  copiar_patron(semilla, desde, s.data(), n);
  return s;
}

std::string sha256_hex(std::string_view datos) {
  Sha sha;
  sha.agregar(datos.data(), datos.size());
  return sha.hex();
}

// Generates and hashes all tamano bytes on each call, so the cost grows with the size.
std::string huella_patron(std::uint64_t tamano, std::uint64_t semilla) {
  return Contenido::de_patron(tamano, semilla).huella();
}

// n counts random bytes, so the text has 2n characters.
std::string azar_hex(std::size_t n) {
  std::string b(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("sin azar");
  return a_hex(reinterpret_cast<const unsigned char*>(b.data()), n);
}

std::string hmac_hex(const std::string& clave, const std::string& mensaje) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  HMAC(EVP_sha256(), clave.data(), static_cast<int>(clave.size()),
       reinterpret_cast<const unsigned char*>(mensaje.data()), mensaje.size(), md, &largo);
  return a_hex(md, largo);
}

// ---------------------------------------------------------------------------

Contenido::Contenido() : tramos_(std::make_shared<std::vector<Tramo>>()) {}

Contenido Contenido::de_bytes(std::string datos) {
  Contenido c;
  auto v = std::make_shared<std::vector<Tramo>>();
  c.tamano_ = datos.size();
  if (!datos.empty()) {
    Tramo t;
    t.clase = Tramo::Clase::Bytes;
    // The size is read before datos is moved into the shared string on the next line.
    t.tamano = datos.size();
    t.datos = std::make_shared<const std::string>(std::move(datos));
    v->push_back(std::move(t));
  }
  c.tramos_ = std::move(v);
  return c;
}

// Stores only the seed and the size, so a file of many gigabytes takes no more memory than a small
// one.
Contenido Contenido::de_patron(std::uint64_t tamano, std::uint64_t semilla) {
  Contenido c;
  auto v = std::make_shared<std::vector<Tramo>>();
  c.tamano_ = tamano;
  if (tamano > 0) {
    Tramo t;
    t.clase = Tramo::Clase::Patron;
    t.semilla = semilla;
    t.tamano = tamano;
    v->push_back(std::move(t));
  }
  c.tramos_ = std::move(v);
  return c;
}

std::uint64_t Contenido::tamano() const { return tamano_; }

// False as soon as one piece keeps just its fingerprint. Empty content is readable.
bool Contenido::legible() const {
  return std::none_of(tramos_->begin(), tramos_->end(), [](const Tramo& t) { return t.clase == Tramo::Clase::Huella; });
}

// Copies up to n bytes across the pieces and returns how many it got. With pieces of 10 and 20
// bytes, reading 5 from 8 takes 2 from the first and 3 from the second. Fewer than n means the
// end, or a piece without bytes.
std::size_t Contenido::leer(std::uint64_t desde, char* destino, std::size_t n) const {
  std::size_t hecho = 0;
  std::uint64_t inicio = 0;
  for (const Tramo& t : *tramos_) {
    if (hecho == n) break;
    std::uint64_t fin = inicio + t.tamano;
    std::uint64_t pos = desde + hecho;
    if (pos < fin) {
      std::uint64_t dentro = pos - inicio;
      std::size_t cuantos = static_cast<std::size_t>(std::min<std::uint64_t>(t.tamano - dentro, n - hecho));
      switch (t.clase) {
        case Tramo::Clase::Bytes:
          std::memcpy(destino + hecho, t.datos->data() + dentro, cuantos);
          break;
        case Tramo::Clase::Patron:
          copiar_patron(t.semilla, t.desde + dentro, destino + hecho, cuantos);
          break;
        case Tramo::Clase::Huella:
          // The bytes of this piece weren't kept, so the read stops short here.
          return hecho;
      }
      hecho += cuantos;
    }
    inicio = fin;
  }
  return hecho;
}

std::string Contenido::bytes() const {
  std::string s(static_cast<std::size_t>(tamano_), '\0');
  // Cut to what was read, so content with an unreadable piece gives only the part before it.
  s.resize(leer(0, s.data(), s.size()));
  return s;
}

// Uses the stored fingerprint if there is one; otherwise reads and hashes everything again on each
// call. Empty when pieces were joined and one of them can't be read.
std::string Contenido::huella() const {
  if (!huella_.empty()) return huella_;
  if (!legible()) return {};
  Sha sha;
  std::string buf(TROZO, '\0');
  for (std::uint64_t pos = 0; pos < tamano_;) {
    std::size_t n = leer(pos, buf.data(), buf.size());
    sha.agregar(buf.data(), n);
    pos += n;
  }
  return sha.hex();
}

bool Contenido::es_patron(std::uint64_t semilla) const {
  // Without bytes to compare, the fingerprints decide. Joined content with an unreadable piece has
  // an empty one, so the answer is no.
  if (!legible()) return huella() == huella_patron(tamano_, semilla);
  std::uint64_t pos = 0;
  std::string a, b;
  for (const Tramo& t : *tramos_) {
    // A pattern piece matches when it lines up with the same block and byte.
    bool alineado =
        t.clase == Tramo::Clase::Patron && t.desde % 8 == pos % 8 && t.semilla + t.desde / 8 == semilla + pos / 8;
    // A piece that lines up needs no reading. An upload part starting at byte 16 of pattern s was
    // recognised on its own with seed s + 2, which equals s + 16 / 8. The rest is compared chunk
    // by chunk.
    if (!alineado) {
      for (std::uint64_t hecho = 0; hecho < t.tamano;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(TROZO, t.tamano - hecho));
        a.resize(n);
        leer(pos + hecho, a.data(), n);
        b = patron(semilla, pos + hecho, n);
        if (a != b) return false;
        hecho += n;
      }
    }
    pos += t.tamano;
  }
  return true;
}

// ---------------------------------------------------------------------------

struct ArmadoContenido::Resumen {
  Sha sha;
};

ArmadoContenido::ArmadoContenido(std::uint64_t limite) : limite_(limite) {}
// Defined here because destroying resumen_ needs the full definition of Resumen.
ArmadoContenido::~ArmadoContenido() = default;

// Recognises the pattern while the data arrives. The first 8 bytes give a seed; as long as the
// rest follows it nothing is stored. At the first difference it turns to plain bytes, and beyond
// limite_ to a fingerprint only. It never goes back to an earlier mode.
void ArmadoContenido::agregar(const char* datos, std::size_t n) {
  // Counted before the data is handled: agregar_patron subtracts the n still pending to know where
  // it stands.
  total_ += n;
  while (n > 0) {
    switch (modo_) {
      case Modo::Inicio: {
        std::size_t cuantos = std::min<std::size_t>(8 - bytes_.size(), n);
        bytes_.append(datos, cuantos);
        datos += cuantos;
        n -= cuantos;
        if (bytes_.size() == 8) {
          // Any 8 bytes yield a seed whose first block is exactly those bytes, so they needn't be
          // kept. Whether it really is the pattern shows from the ninth byte on.
          semilla_ = desmezclar(leer_bloque(bytes_.data()));
          bytes_.clear();
          modo_ = Modo::Patron;
        }
        break;
      }
      case Modo::Patron:
        agregar_patron(datos, n);
        return;
      case Modo::Bytes:
        if (bytes_.size() + n > limite_) {
          // Hashes only what was stored so far; the loop then comes round again and adds the
          // pending n bytes in the new mode.
          pasar_a_huella();
          break;
        }
        bytes_.append(datos, n);
        return;
      case Modo::Huella:
        resumen_->sha.agregar(datos, n);
        return;
    }
  }
}

void ArmadoContenido::agregar_patron(const char* datos, std::size_t n) {
  // Bytes seen so far (before this call) all follow the pattern of semilla_.
  std::uint64_t previos = total_ - n;
  std::size_t i = 0;
  char bloque[8];
  while (i < n) {
    std::uint64_t pos = previos + i;
    if (pos % 8 == 0) {
      // Whole blocks first; a mismatch falls to the byte-wise path below.
      std::uint64_t k = pos / 8;
      // If this stops at a block that differs, the check below compares the same block again and
      // takes the way out of the pattern.
      while (n - i >= 8 && leer_bloque(datos + i) == mezclar(semilla_ + k)) {
        i += 8;
        ++k;
      }
      pos = previos + i;
      if (i == n) break;
    }
    // Handles a block split between two calls, at its start or its end: only the bytes at hand are
    // compared.
    std::size_t dentro = static_cast<std::size_t>(pos % 8);
    std::size_t cuantos = std::min<std::size_t>(8 - dentro, n - i);
    poner_bloque(mezclar(semilla_ + pos / 8), bloque);
    if (std::memcmp(bloque + dentro, datos + i, cuantos) != 0) {
      // The body stops following the pattern: what came so far becomes
      // bytes (or a fingerprint), and the rest goes the same way.
      total_ = pos;
      pasar_a_bytes();
      // agregar adds the remaining n - i to total_ again, which is why it was first set back to
      // pos. With 24 bytes before, a call of 16 and a difference at i = 8, total_ goes from 40 to
      // 32 and back to 40.
      agregar(datos + i, n - i);
      return;
    }
    i += cuantos;
  }
}

void ArmadoContenido::pasar_a_bytes() {
  // total_ bytes of the pattern have been received.
  if (total_ > limite_) {
    // The bytes received weren't stored, but they equal the pattern, so they're made again in
    // chunks to feed the digest.
    resumen_ = std::make_unique<Resumen>();
    std::string buf(TROZO, '\0');
    for (std::uint64_t pos = 0; pos < total_;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(TROZO, total_ - pos));
      copiar_patron(semilla_, pos, buf.data(), n);
      resumen_->sha.agregar(buf.data(), n);
      pos += n;
    }
    modo_ = Modo::Huella;
    return;
  }
  bytes_ = patron(semilla_, 0, static_cast<std::size_t>(total_));
  modo_ = Modo::Bytes;
}

// Expects bytes_ to hold everything received before the current call; the digest must see the
// bytes in order and without gaps.
void ArmadoContenido::pasar_a_huella() {
  resumen_ = std::make_unique<Resumen>();
  resumen_->sha.agregar(bytes_.data(), bytes_.size());
  bytes_.clear();
  // clear alone would keep the memory reserved.
  bytes_.shrink_to_fit();
  modo_ = Modo::Huella;
}

// Call it once, at the end: it moves bytes_ out or closes the digest.
Contenido ArmadoContenido::terminar() {
  switch (modo_) {
    case Modo::Inicio:
      // Fewer than 8 bytes arrived, too few for a seed, so they're kept as they are; this covers
      // an empty body too.
      return Contenido::de_bytes(std::move(bytes_));
    case Modo::Patron:
      return Contenido::de_patron(total_, semilla_);
    case Modo::Bytes:
      return Contenido::de_bytes(std::move(bytes_));
    case Modo::Huella: {
      Contenido c;
      auto v = std::make_shared<std::vector<Contenido::Tramo>>();
      Contenido::Tramo t;
      t.clase = Contenido::Tramo::Clase::Huella;
      t.tamano = total_;
      v->push_back(std::move(t));
      c.tramos_ = std::move(v);
      c.tamano_ = total_;
      // The fingerprint and the size are all that's left of the data: leer returns 0 for this
      // content, but huella still answers.
      c.huella_ = resumen_->sha.hex();
      return c;
    }
  }
  return {};
}

Contenido ArmadoContenido::unir(const std::vector<Contenido>& piezas) {
  // A single piece is returned whole because it may carry huella_, which joined content doesn't
  // have.
  if (piezas.size() == 1) return piezas.front();
  Contenido c;
  auto v = std::make_shared<std::vector<Contenido::Tramo>>();
  for (const Contenido& p : piezas) {
    // The pieces' descriptions are copied, but stored bytes stay shared through their pointers, so
    // joining large parts is cheap.
    v->insert(v->end(), p.tramos_->begin(), p.tramos_->end());
    c.tamano_ += p.tamano_;
  }
  c.tramos_ = std::move(v);
  return c;
}

}  // namespace tovix::dev
