// The caches' CRCs: the published check values, and every form that this
// processor runs against a bit-at-a-time reference, over lengths around the
// forms' block sizes, misaligned starts and values continued piece by piece.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cache/crc.h"

namespace qv::cache {
namespace {

// One bit a step: the definition, with nothing shared with any form.
uint32_t BitwiseCrc(std::string_view data, uint32_t poly) {
  uint32_t reg = ~0u;
  for (const char ch : data) {
    reg ^= static_cast<uint8_t>(ch);
    for (int k = 0; k < 8; ++k) reg = (reg & 1) ? (reg >> 1) ^ poly : reg >> 1;
  }
  return ~reg;
}

constexpr uint32_t kCrc32Poly = 0xEDB88320u;
constexpr uint32_t kCrc32cPoly = 0x82F63B78u;

// Bytes that vary at every position, so that a form that drops, repeats or
// reorders any byte gives another value.
std::string Varied(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 0x9E3779B9u;
  for (char& ch : s) {
    x = x * 1664525u + 1013904223u;
    ch = static_cast<char>(x >> 24);
  }
  return s;
}

TEST(CacheCrc, PublishedCheckValues) {
  struct Case {
    std::string data;
    uint32_t crc32, crc32c;
  };
  const std::vector<Case> cases = {
      {"", 0x00000000u, 0x00000000u},
      {"a", 0xE8B7BE43u, 0xC1D04330u},
      {"123456789", 0xCBF43926u, 0xE3069283u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u, 0x22620404u},
      {std::string(32, '\0'), 0x190A55ADu, 0x8A9136AAu},
      {std::string(32, '\xff'), 0xFF6CAB0Bu, 0x62A8AB43u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.data.size());
    EXPECT_EQ(Crc32(c.data), c.crc32);
    EXPECT_EQ(Crc32c(c.data), c.crc32c);
    EXPECT_EQ(BitwiseCrc(c.data, kCrc32Poly), c.crc32);
    EXPECT_EQ(BitwiseCrc(c.data, kCrc32cPoly), c.crc32c);
  }
}

TEST(CacheCrc, EveryFormMatchesTheBitwiseDefinitionAtEveryLengthAndStart) {
  struct Kind {
    const char* name;
    const std::vector<CrcForm>& forms;
    uint32_t poly;
  };
  const std::vector<Kind> kinds = {{"CRC-32", Crc32Forms(), kCrc32Poly},
                                   {"CRC-32C", Crc32cForms(), kCrc32cPoly}};
  // Around the 8- and 16-byte steps, the 64-byte fold and its remainders.
  const std::vector<size_t> lengths = {0,   1,   3,   7,   8,   9,    15,   16,        17,
                                       31,  32,  33,  63,  64,  65,   79,   80,        127,
                                       128, 129, 191, 255, 256, 1000, 4109, 65536 + 5, (1u << 20) + 13};
  const std::string buffer = Varied((1u << 20) + 64);
  for (const Kind& kind : kinds) {
    ASSERT_FALSE(kind.forms.empty());
    for (const CrcForm& form : kind.forms) {
      for (const size_t n : lengths) {
        for (const size_t start : {0u, 1u, 3u, 7u, 13u}) {
          SCOPED_TRACE(testing::Message()
                       << kind.name << " " << form.name << " length " << n << " from " << start);
          const std::string_view data(buffer.data() + start, n);
          const uint32_t got = ~form.fn(reinterpret_cast<const uint8_t*>(data.data()), data.size(), ~0u);
          EXPECT_EQ(got, BitwiseCrc(data, kind.poly));
        }
      }
    }
  }
}

TEST(CacheCrc, ValuesContinuedPieceByPieceEqualTheWhole) {
  const std::string data = Varied(70000);
  const uint32_t whole32 = Crc32(data), whole32c = Crc32c(data);
  for (const size_t piece : {1u, 5u, 16u, 63u, 64u, 100u, 4096u, 65536u}) {
    SCOPED_TRACE(testing::Message() << "pieces of " << piece);
    uint32_t crc32 = 0, crc32c = 0;
    for (size_t at = 0; at < data.size(); at += piece) {
      const std::string_view p = std::string_view(data).substr(at, piece);
      crc32 = Crc32(p, crc32);
      crc32c = Crc32c(p, crc32c);
    }
    EXPECT_EQ(crc32, whole32);
    EXPECT_EQ(crc32c, whole32c);
  }
}

}  // namespace
}  // namespace qv::cache
