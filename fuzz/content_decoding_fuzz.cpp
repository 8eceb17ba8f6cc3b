// Content decoding on any bytes under any coding, with a small bound; and
// any bytes compressed by zlib come back as they were.

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "engine/cache/content_decoding.h"
#include "fuzz/fuzz_check.h"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const char* const kCodings[] = {"gzip",       "deflate",  "br",       "zstd", "gzip, br",
                                         "zstd, gzip", "identity", "compress", ""};
  const char* coding = kCodings[data[0] % (sizeof kCodings / sizeof kCodings[0])];
  const std::string_view body = input.substr(1);
  const uint64_t limit = 1u << 20;
  const cache::DecodeResult r = cache::DecodeContent(body, coding, limit);
  if (r.status == cache::DecodeResult::Status::Ok) {
    if (std::string_view(coding) != "identity" && *coding != '\0')
      FUZZ_CHECK(r.content.size() <= limit, input);
    else FUZZ_CHECK(r.content == body, input);
  } else {
    FUZZ_CHECK(r.content.empty(), input);
    FUZZ_CHECK(!r.detail.empty(), input);
  }

  // Round trip through zlib's own encoder, in the gzip and the raw form.
  for (int bits : {15 + 16, -15}) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY);
    std::string packed(deflateBound(&zs, body.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    zs.avail_in = static_cast<uInt>(body.size());
    zs.next_out = reinterpret_cast<Bytef*>(packed.data());
    zs.avail_out = static_cast<uInt>(packed.size());
    deflate(&zs, Z_FINISH);
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    const cache::DecodeResult back = cache::DecodeContent(packed, bits > 0 ? "gzip" : "deflate", limit);
    FUZZ_CHECK(back.status == cache::DecodeResult::Status::Ok, input);
    FUZZ_CHECK(back.content == body, input);
  }
  return 0;
}
