// The built-in icon: an ICO container of seven RGBA PNG images whose exact
// length the start-up check relies on.
#include <cstdint>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "comun/icono.h"

namespace tovix {
namespace {

using Bytes = std::span<const unsigned char>;

std::uint32_t le16(Bytes b, std::size_t i) { return b[i] | b[i + 1] << 8; }
std::uint32_t le32(Bytes b, std::size_t i) { return le16(b, i) | le16(b, i + 2) << 16; }
std::uint32_t be32(Bytes b, std::size_t i) {
  return std::uint32_t(b[i]) << 24 | b[i + 1] << 16 | b[i + 2] << 8 | b[i + 3];
}

std::uint32_t crc32(Bytes b) {
  std::uint32_t c = 0xFFFFFFFF;
  for (unsigned char x : b) {
    c ^= x;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
  }
  return ~c;
}

// Walks the PNG's chunks; returns what is wrong, or "" when it is sound and
// its header says an 8-bit RGBA image of lado x lado pixels.
std::string revisar_png(Bytes png, std::uint32_t lado) {
  static const unsigned char firma[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || !std::equal(std::begin(firma), std::end(firma), png.begin())) return "no PNG signature";
  std::size_t i = 8;
  bool primero = true;
  while (i + 12 <= png.size()) {
    std::uint32_t largo = be32(png, i);
    if (largo > png.size() - i - 12) return "chunk runs past the image";
    std::string tipo(png.begin() + i + 4, png.begin() + i + 8);
    Bytes datos = png.subspan(i + 8, largo);
    if (crc32(png.subspan(i + 4, largo + 4)) != be32(png, i + 8 + largo)) return "bad CRC in " + tipo;
    if (primero) {
      if (tipo != "IHDR" || largo != 13) return "first chunk is not IHDR";
      if (be32(datos, 0) != lado || be32(datos, 4) != lado) return "IHDR size is not " + std::to_string(lado);
      if (datos[8] != 8 || datos[9] != 6) return "not 8-bit RGBA";
      primero = false;
    }
    i += 12 + largo;
    if (tipo == "IEND") return i == png.size() ? "" : "bytes after IEND";
  }
  return "no IEND";
}

TEST(Icono, SieteImagenesPngRgbaEnUnIcoDeLargoExacto) {
  Bytes ico = icono_incorporado();
  ASSERT_EQ(ico.size(), 35683u);
  ASSERT_EQ(le16(ico, 0), 0u);  // reserved
  ASSERT_EQ(le16(ico, 2), 1u);  // icon, not cursor
  ASSERT_EQ(le16(ico, 4), 7u);

  const std::uint32_t lados[] = {16, 24, 32, 48, 64, 128, 256};
  std::size_t siguiente = 6 + 7 * 16;  // images follow the directory, in order, without gaps
  for (std::size_t k = 0; k < 7; ++k) {
    SCOPED_TRACE("image " + std::to_string(lados[k]));
    std::size_t e = 6 + 16 * k;
    std::uint32_t lado = lados[k] == 256 ? 0 : lados[k];  // 256 is written as 0
    EXPECT_EQ(ico[e], lado);
    EXPECT_EQ(ico[e + 1], lado);
    EXPECT_EQ(ico[e + 2], 0);          // no palette
    EXPECT_EQ(le16(ico, e + 4), 1u);   // planes
    EXPECT_EQ(le16(ico, e + 6), 32u);  // bits per pixel
    std::uint32_t largo = le32(ico, e + 8), desde = le32(ico, e + 12);
    ASSERT_EQ(desde, siguiente);
    ASSERT_LE(largo, ico.size() - desde);
    EXPECT_EQ(revisar_png(ico.subspan(desde, largo), lados[k]), "");
    siguiente = desde + largo;
  }
  EXPECT_EQ(siguiente, ico.size());
}

}  // namespace
}  // namespace tovix
