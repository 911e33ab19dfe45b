/*
 * Decides whether font bytes can be handed to stb_truetype, and returns an empty string or the
 * reason for refusal. stb_truetype follows offsets in the file without checking them against its
 * length, so the tables are measured here first. CheckFont finds the face, CheckFace walks its
 * table directory and compares the tables with the glyph count in maxp, and CffCheck does the same
 * for compact outlines. The font library is asked to open the face last, once these checks have
 * passed.
 */
#include "engine/assets/detail/FontCheck.h"

#include <stb_truetype.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

namespace engine::assets_detail {
namespace {

// Font files are big-endian: bytes 01 02 read as 258.
uint32_t Be16(const unsigned char* p) {
  return static_cast<uint32_t>(p[0] << 8 | p[1]);
}
uint32_t Be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

struct Table {
  // The offset counts from the start of the file. 64 bits keep offset + length from wrapping, as
  // both come from 32-bit fields.
  uint64_t offset = 0, length = 0;
  bool found = false;
};

// Bounds-checked reads inside one table of the file.
struct Span {
  const unsigned char* p;
  uint64_t n;
  // Comparing len with n - at avoids a sum that could wrap. The readers below do no check
  // themselves, so Has must have covered the bytes first.
  bool Has(uint64_t at, uint64_t len) const { return at <= n && len <= n - at; }
  uint32_t U8(uint64_t at) const { return p[at]; }
  uint32_t U16(uint64_t at) const { return Be16(p + at); }
  uint32_t Sized(uint64_t at, uint32_t bytes) const {
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i) v = v << 8 | p[at + i];
    return v;
  }
};

// The character maps: the encoding records and the subtables they point at lie in the table.
bool CmapFits(const Span& cmap) {
  if (!cmap.Has(0, 4)) return false;
  const uint64_t records = cmap.U16(2);
  if (!cmap.Has(4, 8 * records)) return false;
  for (uint64_t i = 0; i < records; ++i) {
    const uint64_t at = Be32(cmap.p + 4 + 8 * i + 4);
    if (!cmap.Has(at, 4)) return false;
    const uint32_t format = cmap.U16(at);
    uint64_t length = cmap.U16(at + 2);
    if (format >= 8) {
      if (!cmap.Has(at, 8)) return false;
      length = Be32(cmap.p + at + 4);
    }
    if (!cmap.Has(at, length)) return false;
    if (format == 4) {
      if (length < 14) return false;
      // The field holds twice the segment count. Four two-byte arrays and 16 fixed bytes must fit:
      // 3 segments need 16 + 24 = 40 bytes.
      const uint64_t segments = cmap.U16(at + 6) / 2;
      if (length < 16 + 8 * segments) return false;
    }
  }
  return true;
}

// Compact font format outlines (".otf" with "CFF "): the indexes and dictionaries the font
// library walks when it opens the font and when it looks a glyph's subroutines up. Each
// check leaves `why` empty when the structure fits the table.
class CffCheck {
 public:
  CffCheck(Span cff, uint64_t glyphs) : c_(cff), glyphs_(glyphs) {}

  std::string Run() {
    if (!c_.Has(0, 4)) return "its outline table is cut short";
    uint64_t at = c_.U8(2);
    Index names, top, strings, globals;
    // The indexes lie one after the other, and each Read moves at past its own, so this order is
    // fixed.
    if (!Read(at, names) || !Read(at, top) || !Read(at, strings) || !Read(at, globals)) {
      return "its outline indexes run past the table";
    }
    if (top.count < 1) return "it has no font dictionary";
    Dict topDict;
    if (!Entry(top, 0, topDict) || !Parse(topDict)) return "its font dictionary is damaged";
    if (!topDict.charStrings) return "it has no outlines";
    uint64_t cs = topDict.charStrings;
    Index charStrings;
    if (!Read(cs, charStrings)) return "its outline index runs past the table";
    // Glyph numbers index the outlines directly, so there must be at least as many as maxp
    // declares.
    if (charStrings.count < glyphs_) return "it has fewer outlines than glyphs";
    if (!PrivateFits(topDict)) return "its private dictionary is damaged";
    if (topDict.fdArray) {
      uint64_t fa = topDict.fdArray;
      Index fds;
      if (!Read(fa, fds) || fds.count < 1) return "its font dictionaries are damaged";
      for (uint32_t i = 0; i < fds.count; ++i) {
        Dict fd;
        if (!Entry(fds, i, fd) || !Parse(fd) || !PrivateFits(fd)) {
          return "its font dictionaries are damaged";
        }
      }
      if (!SelectFits(topDict.fdSelect, fds.count)) return "its font selector is damaged";
    }
    return "";
  }

 private:
  struct Index {
    uint32_t count = 0, offSize = 0;
    uint64_t offsets = 0, data = 0;  // the offsets array, and the byte before the first entry
  };
  struct Dict {
    uint64_t at = 0, length = 0;
    uint64_t charStrings = 0, fdArray = 0, fdSelect = 0, privateSize = 0, privateAt = 0;
    uint64_t subrs = 0;
    std::set<uint32_t> seen;  // operators met
  };

  // Checks one index and moves at to the byte after it; on failure at stays. For example, at 10
  // with count 2, offSize 1 and stored offsets 1, 4, 6 gives offsets = 13, data = 15 and a new at
  // of 21.
  bool Read(uint64_t& at, Index& out) {
    if (!c_.Has(at, 2)) return false;
    out.count = c_.U16(at);
    if (out.count == 0) {
      at += 2;
      return true;
    }
    if (!c_.Has(at + 2, 1)) return false;
    out.offSize = c_.U8(at + 2);
    if (out.offSize < 1 || out.offSize > 4) return false;
    out.offsets = at + 3;
    if (!c_.Has(out.offsets, uint64_t{out.count + 1} * out.offSize)) return false;
    out.data = out.offsets + uint64_t{out.count + 1} * out.offSize - 1;
    // Stored offsets count from 1 and must not fall, so that b - a in Entry cannot wrap.
    uint64_t previous = 1;
    for (uint32_t i = 0; i <= out.count; ++i) {
      const uint64_t o = c_.Sized(out.offsets + uint64_t{i} * out.offSize, out.offSize);
      if (o < previous) return false;
      previous = o;
    }
    if (!c_.Has(out.data + 1, previous - 1)) return false;
    at = out.data + previous;
    return true;
  }

  // Needs i below the count of an index that Read accepted; the bounds are not tested again.
  bool Entry(const Index& index, uint32_t i, Dict& out) const {
    const uint64_t a = c_.Sized(index.offsets + uint64_t{i} * index.offSize, index.offSize);
    const uint64_t b = c_.Sized(index.offsets + uint64_t{i + 1} * index.offSize, index.offSize);
    out.at = index.data + a;
    out.length = b - a;
    return true;
  }

  // Every operand is a number the library reads, and the operators it asks for hold integers.
  bool Parse(Dict& d) const {
    // The caller must have checked that at and length lie in the table: the loop reads up to end
    // without calling Has.
    uint64_t at = d.at;
    const uint64_t end = d.at + d.length;
    uint64_t ints[2] = {0, 0};
    int count = 0;
    bool onlyInts = true;
    while (at < end) {
      const uint32_t b0 = c_.U8(at);
      if (b0 >= 28 && b0 != 31 && b0 != 255) {
        uint64_t v = 0, len = 1;
        if (b0 == 30) {
          onlyInts = false;
          // A real number is packed in half bytes and ends at the first 0xF. Without one, at + len
          // comes out one past end and the test below refuses it.
          for (len = 1; at + len < end; ++len) {
            const uint32_t nib = c_.U8(at + len);
            if ((nib & 0xF) == 0xF || (nib >> 4) == 0xF) break;
          }
          ++len;
        } else if (b0 >= 32 && b0 <= 246) {
          // One byte holds the value: 239 stands for 100.
          v = b0 - 139;
        } else if (b0 >= 247 && b0 <= 254) {
          len = 2;
          // Two bytes hold the value: 248 then 10 is 256 + 108 + 10 = 374. The second byte is
          // added after the length check.
          v = b0 <= 250 ? (b0 - 247) * 256 + 108 : 0;
        } else {
          len = b0 == 28 ? 3 : 5;
        }
        if (at + len > end) return false;
        if (b0 == 28) v = c_.U16(at + 1);
        if (b0 == 29) v = Be32(c_.p + at + 1);
        if (b0 >= 247 && b0 <= 250) v += c_.U8(at + 1);
        if (count < 2) ints[count] = v;
        ++count;
        at += len;
        continue;
      }
      if (b0 > 21) return false;
      uint32_t op = b0;
      // 12 introduces a two-byte operator, kept as 0x100 plus the second byte so that it cannot
      // clash with the one-byte ones.
      if (b0 == 12) {
        if (at + 1 >= end) return false;
        op = 0x100 | c_.U8(++at);
      }
      ++at;
      const bool asked =
          op == 17 || op == 18 || op == 19 || op == 0x106 || op == 0x124 || op == 0x125;
      if (asked && (!onlyInts || count < (op == 18 ? 2 : 1))) return false;
      // The library takes the first of each operator.
      auto first = [&](uint64_t& field, uint64_t v) {
        if (!d.seen.count(op)) field = v;
      };
      if (op == 17) first(d.charStrings, ints[0]);
      if (op == 18) first(d.privateSize, ints[0]), first(d.privateAt, ints[1]);
      if (op == 19) first(d.subrs, ints[0]);
      if (op == 0x124) first(d.fdArray, ints[0]);
      if (op == 0x125) first(d.fdSelect, ints[0]);
      // Marked after the fields are set, because first skips operators already in seen, and 18
      // sets two fields.
      d.seen.insert(op);
      count = 0;
      onlyInts = true;
    }
    return true;
  }

  bool PrivateFits(const Dict& d) {
    if (!d.privateSize || !d.privateAt) return true;
    if (!c_.Has(d.privateAt, d.privateSize)) return false;
    Dict priv;
    priv.at = d.privateAt;
    priv.length = d.privateSize;
    if (!Parse(priv)) return false;
    if (!priv.subrs) return true;
    // The subroutine offset counts from the start of the private dictionary, not of the table.
    uint64_t at = d.privateAt + priv.subrs;
    Index subrs;
    return Read(at, subrs);
  }

  // Every glyph maps to one of the font dictionaries.
  bool SelectFits(uint64_t at, uint32_t dicts) const {
    if (!at || !c_.Has(at, 1)) return false;
    const uint32_t format = c_.U8(at);
    if (format == 0) {
      if (!c_.Has(at + 1, glyphs_)) return false;
      for (uint64_t g = 0; g < glyphs_; ++g) {
        if (c_.U8(at + 1 + g) >= dicts) return false;
      }
      return true;
    }
    if (format != 3 || !c_.Has(at + 1, 4)) return false;
    const uint64_t ranges = c_.U16(at + 1);
    // Format 3 has three-byte ranges, a first glyph and a dictionary number, then a closing glyph
    // number. Starts 0 and 40 with closing number 100 cover glyphs 0 to 39 and 40 to 99, enough
    // for a font of 100.
    if (!c_.Has(at + 3, 3 * ranges + 2) || ranges == 0 || c_.U16(at + 3) != 0) return false;
    uint64_t start = 0;
    for (uint64_t r = 0; r < ranges; ++r) {
      const uint64_t rec = at + 3 + 3 * r;
      const uint64_t end = c_.U16(rec + 3);
      if (c_.U16(rec) != start || end <= start || c_.U8(rec + 2) >= dicts) return false;
      start = end;
    }
    return start >= glyphs_;
  }

  Span c_;
  uint64_t glyphs_;
};

// The face at `start`: its table directory, and the tables the font library reads by the
// offsets and counts they hold (character maps, glyph locations, metrics, kerning pairs,
// compact outlines' indexes). Tables are found as the library finds them: the first of a tag.
std::string CheckFace(const unsigned char* b, uint64_t n, uint64_t start) {
  if (start + 12 > n) return "the font's header is cut short";
  const uint32_t version = Be32(b + start);
  if (version == 0x774F4646 || version == 0x774F4632) {  // "wOFF", "wOF2"
    return "a compressed web font (WOFF); ship the .ttf or .otf file";
  }
  if (version != 0x00010000 && version != 0x4F54544F && version != 0x74727565) {
    return "not a TrueType or OpenType font";
  }
  const uint32_t tables = Be16(b + start + 4);
  if (start + 12 + 16ull * tables > n) return "the font's table directory is cut short";
  Table loca, glyf, maxp, hhea, hmtx, head, cmap, kern, cff;
  for (uint32_t i = 0; i < tables; ++i) {
    const unsigned char* rec = b + start + 12 + 16ull * i;
    // The record is tag, checksum, offset and length; offsets count from the start of the file,
    // also within a collection.
    Table t{Be32(rec + 8), Be32(rec + 12), true};
    if (t.offset + t.length > n) return "the font's tables run past the end of the file";
    const std::string_view tag(reinterpret_cast<const char*>(rec), 4);
    for (auto [name, slot] : {std::pair{"loca", &loca},
                              {"glyf", &glyf},
                              {"maxp", &maxp},
                              {"hhea", &hhea},
                              {"hmtx", &hmtx},
                              {"head", &head},
                              {"cmap", &cmap},
                              {"kern", &kern},
                              {"CFF ", &cff}}) {
      if (tag == name && !slot->found) *slot = t;
    }
  }
  auto span = [&](const Table& t) { return Span{b + t.offset, t.length}; };
  // The minimum lengths cover the fields read below, at 34 in hhea and at 50 in head.
  if (!hhea.found || hhea.length < 36 || !hmtx.found || !head.found || head.length < 54) {
    return "the font lacks its horizontal metrics";
  }
  if (!maxp.found || maxp.length < 6) return "the font lacks its glyph count";
  if (!cmap.found || !CmapFits(span(cmap))) return "the font's character map is damaged";
  const uint64_t glyphs = Be16(b + maxp.offset + 4);
  const uint64_t longMetrics = Be16(b + hhea.offset + 34);
  if (longMetrics > glyphs) return "the font's metrics are damaged";
  // The first longMetrics glyphs take four bytes, the rest two: 100 glyphs with 60 long ones need
  // 240 + 80 = 320 bytes.
  if (hmtx.length < 4 * longMetrics + 2 * (glyphs - std::min(glyphs, longMetrics))) {
    return "the font's metrics table is cut short";
  }
  if (kern.found) {
    const Span k = span(kern);
    bool fits = k.Has(0, 4);
    if (fits && k.U16(2) >= 1) {
      // Pairs are measured when the field at 8 is 1. They take six bytes each from byte 18, so 10
      // pairs need 78 bytes.
      fits = k.Has(0, 10) && (k.U16(8) != 1 || (k.Has(0, 18) && k.Has(18, 6ull * k.U16(10))));
    }
    if (!fits) return "the font's kerning is cut short";
  }
  if (glyf.found) {
    if (!loca.found) return "the font lacks its glyph locations";
    const bool wide = Be16(b + head.offset + 50) != 0;
    const uint64_t entry = wide ? 4 : 2;
    // One entry more than there are glyphs, since a glyph's outline ends where the next entry
    // starts.
    if (loca.length < (glyphs + 1) * entry) return "the font's glyph locations are cut short";
    for (uint64_t g = 0; g <= glyphs; ++g) {
      const unsigned char* p = b + loca.offset + g * entry;
      // Short entries hold half the offset: 300 means byte 600.
      const uint64_t at = wide ? Be32(p) : Be16(p) * 2ull;
      if (at > glyf.length) return "the font's glyph locations point past its outlines";
    }
  } else if (cff.found) {
    if (std::string why = CffCheck(span(cff), glyphs).Run(); !why.empty()) {
      return "the font's compact outlines are damaged: " + why;
    }
  } else {
    return "the font has no outlines";
  }
  return "";
}

}  // namespace

std::string CheckFont(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const uint64_t n = bytes.size();
  if (n < 12) return "not a TrueType or OpenType font";
  // Offsets inside the font library are ints.
  if (n > 0x7FFFFFFF) return "the font file is too large";
  uint64_t start = 0;
  if (std::memcmp(b, "ttcf", 4) == 0) {
    // The first 12 bytes are known to exist, so the face count can be read; the offset of the
    // first face needs 16.
    if (Be32(b + 8) < 1 || n < 16) return "an empty font collection";
    start = Be32(b + 12);
  }
  if (std::string why = CheckFace(b, n, start); !why.empty()) return why;
  stbtt_fontinfo face;
  // start fits an int, as CheckFace found start + 12 within a file of at most 0x7FFFFFFF bytes.
  // The opened face is dropped; just the result counts.
  if (!stbtt_InitFont(&face, b, static_cast<int>(start))) {
    return "the font lacks a table the renderer needs (character map, outlines or metrics)";
  }
  return "";
}

}  // namespace engine::assets_detail
