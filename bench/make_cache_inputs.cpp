// Writes the cache folders that the memory benchmark (bench/memory-bound)
// runs over, each a folder holding one Chromium simple cache entry made
// from the real icon entry of the tests' fixtures:
//
//   make_cache_inputs bomb DIR CODING GIB   a body of GIB GiB of zeros in
//                                           CODING (gzip, br or zstd)
//   make_cache_inputs nested DIR MIB        MIB MiB of zeros in two gzip
//                                           layers, the inner one stored
//                                           (level 0), so that each layer
//                                           decodes to about MIB MiB
//   make_cache_inputs big DIR GIB           a plain body of GIB GiB, a hole
//                                           of the file (sparse), no CRC
//   make_cache_inputs longkey DIR MB        a key of MB MB
//
// The coded bodies are made a piece at a time, never held decoded.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "tests/engine/cache_fixture_tools.h"
#include "tests/engine/codec_tools.h"

namespace {

using qv::test::SimpleParts;

const std::string kIcon = std::string(QV_CACHE_FIXTURES) + "/chromium/82b81cdcc73a10cd_0";

SimpleParts WithHeaders(uint64_t bodyLength, const std::string& coding) {
  SimpleParts p = qv::test::SplitSimple(qv::test::Slurp(kIcon));
  std::string raw = qv::test::PickleHeaders(p.stream0);
  const std::string nul(1, '\0');
  raw = coding.empty() ? qv::test::RemoveHeader(raw, nul, "Content-Encoding")
                       : qv::test::SetHeader(raw, nul, "Content-Encoding", coding);
  raw = qv::test::SetHeader(raw, nul, "Content-Length", std::to_string(bodyLength));
  p.stream0 = qv::test::WithPickleHeaders(p.stream0, raw);
  return p;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Zeros through a stored gzip layer and then a packed one, piece by piece.
std::string NestedGzipZeros(uint64_t count) {
  z_stream inner{}, outer{};
  deflateInit2(&inner, 0, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  deflateInit2(&outer, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1u << 20, '\0');
  std::string mid(1u << 21, '\0'), out;
  char buf[1 << 16];
  auto feedOuter = [&](const char* data, size_t n, int flush) {
    outer.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    outer.avail_in = static_cast<uInt>(n);
    int rc;
    do {
      outer.next_out = reinterpret_cast<Bytef*>(buf);
      outer.avail_out = sizeof buf;
      rc = deflate(&outer, flush);
      out.append(buf, sizeof buf - outer.avail_out);
    } while (outer.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  };
  for (uint64_t left = count;;) {
    const size_t n = static_cast<size_t>(left < zeros.size() ? left : zeros.size());
    left -= n;
    inner.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    inner.avail_in = static_cast<uInt>(n);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      inner.next_out = reinterpret_cast<Bytef*>(mid.data());
      inner.avail_out = static_cast<uInt>(mid.size());
      rc = deflate(&inner, flush);
      feedOuter(mid.data(), mid.size() - inner.avail_out, Z_NO_FLUSH);
    } while (inner.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    if (left == 0) break;
  }
  feedOuter(nullptr, 0, Z_FINISH);
  deflateEnd(&inner);
  deflateEnd(&outer);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: make_cache_inputs bomb|nested|big|longkey DIR ARG [ARG]\n";
    return 2;
  }
  const std::string kind = argv[1], dir = argv[2];
  const std::string entry = dir + "/82b81cdcc73a10cd_0";
  try {
    if (kind == "bomb") {
      const std::string coding = argv[3];
      const std::string wire = qv::test::EncodedZeros(std::stoull(argv[4]) << 30, coding);
      SimpleParts p = WithHeaders(wire.size(), coding);
      p.body = wire;
      Write(entry, qv::test::JoinSimple(p));
    } else if (kind == "nested") {
      const std::string wire = NestedGzipZeros(std::stoull(argv[3]) << 20);
      SimpleParts p = WithHeaders(wire.size(), "gzip, gzip");
      p.body = wire;
      Write(entry, qv::test::JoinSimple(p));
    } else if (kind == "big") {
      const uint64_t length = std::stoull(argv[3]) << 30;
      SimpleParts p = WithHeaders(length, "");
      p.body.clear();
      p.eof1Flags = 0;  // no CRC to compute over the hole
      const std::string joined = qv::test::JoinSimple(p);
      const size_t prefix = 24 + p.key.size();
      std::FILE* f = std::fopen(entry.c_str(), "wb");
      if (!f) throw std::runtime_error("cannot write " + entry);
      std::fwrite(joined.data(), 1, prefix, f);
      // The body is a hole of the file: it reads as zeros.
      if (fseeko(f, static_cast<off_t>(prefix + length), SEEK_SET) != 0)
        throw std::runtime_error("seek");
      std::fwrite(joined.data() + prefix, 1, joined.size() - prefix, f);
      if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + entry);
    } else if (kind == "longkey") {
      SimpleParts p = WithHeaders(0, "");
      p.key += std::string(std::stoull(argv[3]) * 1000000, 'k');
      SimpleParts q = qv::test::SplitSimple(qv::test::Slurp(kIcon));
      p.body = q.body;
      p.stream0 = q.stream0;
      Write(entry, qv::test::JoinSimple(p));
    } else {
      std::cerr << "no such input: " << kind << "\n";
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
