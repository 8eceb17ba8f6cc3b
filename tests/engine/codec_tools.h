#pragma once
// The content codings as servers apply them, by the libraries' own
// encoders, for the tests of decoding: whole bodies, and streams of zeros
// of any length made without holding them.

#include <cstdint>
#include <string>

namespace qv::test {

// `in` in the coding: "gzip", "deflate" (the zlib form), "raw-deflate",
// "br" or "zstd". `level` is the zlib level for the first three.
std::string Encoded(const std::string& in, const std::string& coding, int level = 6);

// `count` zeros in the coding ("gzip", "br" or "zstd"), made piece by piece.
std::string EncodedZeros(uint64_t count, const std::string& coding);

}  // namespace qv::test
