// The content-decoding libraries as the Windows build links them (zlib from
// Debian's mingw package, brotli, zstd, SQLite and snappy compiled for the
// target from Debian's sources): each takes back what its encoder made, and
// turns away damaged input; the DOM cache reader reads a database and a
// body made here.

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <snappy.h>
#include <sqlite3.h>
#include <zlib.h>
#include <zstd.h>

#include "engine/cache/firefox_dom_cache.h"
#include "engine/cache/snappy_framing.h"

#include <string>
#include <vector>

namespace {

// Twenty thousand short lines whose only change is a number repeating every 97 lines, so the text
// is highly redundant: the encoders below must shrink it under a quarter of its size (snappy under
// half).
std::string Sample() {
  std::string s;
  for (int i = 0; i < 20000; ++i) s += "表ソ quorvex " + std::to_string(i % 97) + "\n";
  return s;
}

TEST(Decoders, ZlibTakesBackWhatItMade) {
  const std::string in = Sample();
  // compressBound gives the worst-case output size; compress then overwrites packedLen with the
  // length it wrote, which the later calls use.
  uLongf packedLen = compressBound(in.size());
  std::vector<Bytef> packed(packedLen);
  ASSERT_EQ(compress(packed.data(), &packedLen, reinterpret_cast<const Bytef*>(in.data()), in.size()),
            Z_OK);
  EXPECT_LT(packedLen, in.size() / 4);
  std::string out(in.size(), '\0');
  uLongf outLen = out.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen, packed.data(), packedLen), Z_OK);
  EXPECT_EQ(out, in);
  // One byte in the middle of the stream is flipped, and uncompress must then return something
  // other than Z_OK; outLen is reset because the first call overwrote it.
  packed[packedLen / 2] ^= 0x55;
  outLen = out.size();
  EXPECT_NE(uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen, packed.data(), packedLen), Z_OK);
}

TEST(Decoders, BrotliTakesBackWhatItMade) {
  const std::string in = Sample();
  size_t packedLen = BrotliEncoderMaxCompressedSize(in.size());
  std::vector<uint8_t> packed(packedLen);
  ASSERT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    in.size(), reinterpret_cast<const uint8_t*>(in.data()), &packedLen,
                                    packed.data()));
  EXPECT_LT(packedLen, in.size() / 4);
  std::string out(in.size(), '\0');
  size_t outLen = out.size();
  ASSERT_EQ(
      BrotliDecoderDecompress(packedLen, packed.data(), &outLen, reinterpret_cast<uint8_t*>(out.data())),
      BROTLI_DECODER_RESULT_SUCCESS);
  EXPECT_EQ(outLen, in.size());
  EXPECT_EQ(out, in);
  outLen = out.size();
  // Only the first half of the encoded stream is given, so the decoder must not report success.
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

TEST(Decoders, SnappyTakesBackWhatItMade) {
  const std::string in = Sample();
  std::string packed;
  snappy::Compress(in.data(), in.size(), &packed);
  EXPECT_LT(packed.size(), in.size() / 2);
  std::string out;
  ASSERT_TRUE(snappy::Uncompress(packed.data(), packed.size(), &out));
  EXPECT_EQ(out, in);
  EXPECT_FALSE(snappy::IsValidCompressedBuffer(packed.data(), packed.size() / 2));
}

// A database of one DOM cache entry, as SQLite writes it, and its body in the
// framing format.
std::string DomCacheDatabase() {
  // EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions that
  // return void.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // Entry id 5 is what the test later checks as the entry's address, and response_body_id is the
  // same text the test passes to DomCacheBodyPath for the body file.
  const char* sql =
      "CREATE TABLE caches (id INTEGER NOT NULL PRIMARY KEY);"
      "CREATE TABLE storage (namespace INTEGER NOT NULL, key BLOB NULL, cache_id INTEGER NOT NULL);"
      "CREATE TABLE entries (id INTEGER NOT NULL PRIMARY KEY, request_method TEXT NOT NULL, "
      "request_url_no_query TEXT NOT NULL, request_url_query TEXT NOT NULL, request_url_fragment TEXT "
      "NOT NULL, "
      "response_type INTEGER NOT NULL, response_status INTEGER NOT NULL, response_body_id TEXT NULL, "
      "cache_id INTEGER NOT NULL);"
      "CREATE TABLE response_headers (name TEXT NOT NULL, value TEXT NOT NULL, entry_id INTEGER NOT "
      "NULL);"
      "INSERT INTO caches VALUES (1);"
      "INSERT INTO storage VALUES (0, x'6100', 1);"
      "INSERT INTO entries VALUES (5, 'GET', 'http://127.0.0.1/a/sample.txt', '', '', 0, 200, "
      "'{0b1d2f3e-4a5b-4c6d-8e7f-0123456789ab}', 1);"
      "INSERT INTO response_headers VALUES ('Content-Type', 'text/plain', 5);";
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_int64 size = 0;
  // With flags 0 SQLite hands back its own copy of the image and sets size; the bytes are copied
  // into the string before sqlite3_free releases it.
  unsigned char* image = sqlite3_serialize(db, "main", &size, 0);
  std::string bytes(reinterpret_cast<const char*>(image), static_cast<size_t>(size));
  sqlite3_free(image);
  sqlite3_close(db);
  return bytes;
}

std::string Framed(const std::string& data) {
  // The output starts with the 10-byte stream header, then each piece of at most 65536 bytes
  // becomes one chunk: a 150000-byte input gives pieces of 65536, 65536 and 18928 bytes.
  std::string out("\xff\x06\x00\x00sNaPpY", 10);
  for (size_t at = 0; at < data.size(); at += 65536) {
    const std::string piece = data.substr(at, 65536);
    std::string block;
    snappy::Compress(piece.data(), piece.size(), &block);
    const uint32_t crc = qv::cache::MaskedCrc32c(piece);
    // The chunk header is a zero type byte, then n in three little-endian bytes, counting the four
    // CRC bytes plus the compressed block, then the masked CRC of the uncompressed piece,
    // little-endian.
    const uint32_t n = static_cast<uint32_t>(block.size() + 4);
    out += '\0';
    for (int i = 0; i < 3; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((crc >> (8 * i)) & 0xFF);
    out += block;
  }
  return out;
}

TEST(Decoders, TheDomCacheReaderReadsADatabaseAndABodyMadeHere) {
  const std::string content = Sample();
  qv::cache::MemoryFolder folder;
  folder.files["caches.sqlite"] = DomCacheDatabase();
  // The framed Sample is stored under the path DomCacheBodyPath builds from the body id, with '/'
  // as separator.
  folder.files[qv::cache::DomCacheBodyPath("{0b1d2f3e-4a5b-4c6d-8e7f-0123456789ab}", '/')] =
      Framed(content);
  const qv::cache::Classification c = qv::cache::Classify(folder, "caches.sqlite");
  ASSERT_EQ(c.role, qv::cache::Role::Entry);
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].address, 5u);
  // The outcome must be Complete (its reason is printed if not), the name must be the last part of
  // the stored URL, and the content must equal Sample once unframed.
  const qv::cache::Resource r = qv::cache::ReadEntry(folder, c.entries[0]);
  ASSERT_EQ(r.outcome, qv::cache::Outcome::Complete) << r.reason;
  EXPECT_EQ(r.name, "sample.txt");
  EXPECT_EQ(r.content, content);
  // A damaged database is one failed entry, never a crash.
  folder.files["caches.sqlite"].resize(folder.files["caches.sqlite"].size() / 2);
  const qv::cache::Classification damaged = qv::cache::Classify(folder, "caches.sqlite");
  ASSERT_EQ(damaged.role, qv::cache::Role::Entry);
  ASSERT_FALSE(damaged.entries.empty());
  EXPECT_NE(qv::cache::ReadEntry(folder, damaged.entries[0]).outcome, qv::cache::Outcome::Complete);
}

}  // namespace
