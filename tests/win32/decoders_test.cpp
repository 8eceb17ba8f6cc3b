// The content-decoding libraries as the Windows build links them (zlib from
// Debian's mingw package, brotli and zstd compiled for the target from
// Debian's sources): each takes back what its encoder made, and turns away
// damaged input.

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

namespace {

std::string Sample() {
  std::string s;
  for (int i = 0; i < 20000; ++i) s += "表ソ quorvex " + std::to_string(i % 97) + "\n";
  return s;
}

TEST(Decoders, ZlibTakesBackWhatItMade) {
  const std::string in = Sample();
  uLongf packedLen = compressBound(in.size());
  std::vector<Bytef> packed(packedLen);
  ASSERT_EQ(compress(packed.data(), &packedLen, reinterpret_cast<const Bytef*>(in.data()),
                     in.size()),
            Z_OK);
  EXPECT_LT(packedLen, in.size() / 4);
  std::string out(in.size(), '\0');
  uLongf outLen = out.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen, packed.data(), packedLen),
            Z_OK);
  EXPECT_EQ(out, in);
  packed[packedLen / 2] ^= 0x55;
  outLen = out.size();
  EXPECT_NE(uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen, packed.data(), packedLen),
            Z_OK);
}

TEST(Decoders, BrotliTakesBackWhatItMade) {
  const std::string in = Sample();
  size_t packedLen = BrotliEncoderMaxCompressedSize(in.size());
  std::vector<uint8_t> packed(packedLen);
  ASSERT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_TEXT, in.size(),
                                    reinterpret_cast<const uint8_t*>(in.data()), &packedLen,
                                    packed.data()));
  EXPECT_LT(packedLen, in.size() / 4);
  std::string out(in.size(), '\0');
  size_t outLen = out.size();
  ASSERT_EQ(BrotliDecoderDecompress(packedLen, packed.data(), &outLen,
                                    reinterpret_cast<uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  EXPECT_EQ(outLen, in.size());
  EXPECT_EQ(out, in);
  outLen = out.size();
  EXPECT_NE(BrotliDecoderDecompress(packedLen / 2, packed.data(), &outLen,
                                    reinterpret_cast<uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
}

TEST(Decoders, ZstdTakesBackWhatItMade) {
  const std::string in = Sample();
  std::vector<char> packed(ZSTD_compressBound(in.size()));
  const size_t packedLen = ZSTD_compress(packed.data(), packed.size(), in.data(), in.size(), 3);
  ASSERT_FALSE(ZSTD_isError(packedLen));
  EXPECT_LT(packedLen, in.size() / 4);
  std::string out(in.size(), '\0');
  const size_t outLen = ZSTD_decompress(out.data(), out.size(), packed.data(), packedLen);
  ASSERT_FALSE(ZSTD_isError(outLen));
  EXPECT_EQ(out, in);
  EXPECT_TRUE(ZSTD_isError(ZSTD_decompress(out.data(), out.size(), packed.data(), packedLen / 2)));
}

}  // namespace
