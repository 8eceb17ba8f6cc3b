// The fast forms of the content fingerprint against the byte-by-byte
// definition: every short length (where the block, group and byte steps of
// the fast forms meet), and large buffers at unaligned starts.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/fingerprint.h"

namespace qv {
namespace {

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(byte(gen));
  return v;
}

struct WorkedValue {
  std::string bytes;
  uint32_t expected;
};

TEST(Fingerprint, WorkedValuesHoldForEveryForm) {
  const WorkedValue cases[] = {
      {"", 0x45872312u},
      {"abc", 0x281012C0u},
      {"\xFF", 0xE6B1F67Du},
  };
  for (const auto& c : cases) {
    const auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
    EXPECT_EQ(FingerprintReference(p, c.bytes.size()), c.expected) << c.bytes.size();
    EXPECT_EQ(Fingerprint(p, c.bytes.size()), c.expected) << c.bytes.size();
    for (const FingerprintForm& form : FingerprintForms())
      EXPECT_EQ(form.fn(p, c.bytes.size(), kFingerprintSeed), c.expected)
          << form.name << " length " << c.bytes.size();
  }
}

TEST(Fingerprint, FastFormsMatchTheByteLoopForEveryLengthUpTo300) {
  // Bytes of 0xFF exercise the largest group values and every carry of the
  // lane sums; random bytes exercise everything else.
  for (int fill = 0; fill < 2; ++fill) {
    for (size_t n = 0; n <= 300; ++n) {
      std::vector<uint8_t> buf =
          fill == 0 ? RandomBytes(n, static_cast<uint32_t>(n) + 1) : std::vector<uint8_t>(n, 0xFF);
      const uint32_t expected = FingerprintReference(buf.data(), n);
      ASSERT_EQ(Fingerprint(buf.data(), n), expected) << "length " << n << " fill " << fill;
      for (const FingerprintForm& form : FingerprintForms())
        ASSERT_EQ(form.fn(buf.data(), n, kFingerprintSeed), expected)
            << form.name << " length " << n << " fill " << fill;
    }
  }
}

TEST(Fingerprint, FastFormsMatchTheByteLoopOnLargeBuffersAtUnalignedStarts) {
  // Several megabytes, starting at every offset within a vector's width and
  // ending at lengths around whole chunks, whole blocks and neither.
  const std::vector<uint8_t> buf = RandomBytes((5u << 20) + 4096, 20240601u);
  const size_t lengths[] = {
      1024, 1025, 1023, 4096, 65536, 65536 + 31, (1u << 20) + 7, (3u << 20) + 1000, 5u << 20};
  for (size_t offset : {0u, 1u, 3u, 7u, 13u, 31u, 33u}) {
    for (size_t n : lengths) {
      const uint8_t* p = buf.data() + offset;
      const uint32_t expected = FingerprintReference(p, n);
      EXPECT_EQ(Fingerprint(p, n), expected) << "offset " << offset << " length " << n;
      for (const FingerprintForm& form : FingerprintForms())
        EXPECT_EQ(form.fn(p, n, kFingerprintSeed), expected)
            << form.name << " offset " << offset << " length " << n;
    }
  }
}

TEST(Fingerprint, ContinuesFromAGivenValueLikeTheByteLoop) {
  // Taking a buffer in two pieces, the second started from the first's
  // value, gives the value of the whole.
  const std::vector<uint8_t> buf = RandomBytes(70000, 7u);
  const uint32_t whole = FingerprintReference(buf.data(), buf.size());
  for (size_t cut : {0u, 1u, 1000u, 1024u, 33333u, 70000u}) {
    const uint32_t first = Fingerprint(buf.data(), cut);
    EXPECT_EQ(Fingerprint(buf.data() + cut, buf.size() - cut, first), whole) << cut;
    for (const FingerprintForm& form : FingerprintForms())
      EXPECT_EQ(form.fn(buf.data() + cut, buf.size() - cut, first), whole)
          << form.name << " cut " << cut;
  }
}

TEST(Fingerprint, UsesTheFastestFormThatTheProcessorRuns) {
  const auto& forms = FingerprintForms();
  ASSERT_FALSE(forms.empty());
  EXPECT_STREQ(forms.back().name, "portable");
  EXPECT_STREQ(FingerprintFormName(), forms.front().name);
#if defined(__x86_64__)
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  const bool avx2 = __builtin_cpu_supports("avx2");
  EXPECT_STREQ(FingerprintFormName(), avx512 ? "avx512" : avx2 ? "avx2" : "portable");
  EXPECT_EQ(forms.size(), 1u + (avx512 ? 1u : 0u) + (avx2 ? 1u : 0u));
#endif
}

}  // namespace
}  // namespace qv
