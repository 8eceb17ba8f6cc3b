// Each decoder is a ByteSource over the one below it: it pulls the coded
// bytes a piece at a time and gives the decoded ones into the caller's
// buffer, so that nothing but the decoders' own windows and one piece of
// input is held, whatever the sizes. The limit is counted as the output
// goes.

#include "engine/cache/content_decoding.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/text.h"

namespace qv::cache {
namespace {

constexpr size_t kInputPiece = size_t{64} * 1024;
// The widest window a zstd frame may ask for: 8 MiB, what the browsers
// accept of an HTTP body. A frame that declares more would make the decoder
// take that memory before any output.
constexpr int kZstdWindowLogMax = 23;
// The most codings undone one after another.
constexpr size_t kMostCodings = 3;

// A coding's name as compared: without blanks, in small letters.
std::string Trimmed(std::string_view s) { return text::LowerAscii(text::TrimBlanks(s)); }

bool KnownCoding(const std::string& c) {
  return c == "gzip" || c == "x-gzip" || c == "deflate" || c == "br" || c == "zstd";
}

// The codings of a header's value, in the order they were applied.
std::vector<std::string> Codings(std::string_view contentEncoding) {
  std::vector<std::string> codings;
  size_t start = 0;
  for (;;) {
    const size_t comma = contentEncoding.find(',', start);
    const std::string c = Trimmed(contentEncoding.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!c.empty() && c != "identity") codings.push_back(c);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return codings;
}

// What every decoder shares: the coded input, pulled from below into a
// buffer, and the count of the output against the limit.
class Decoder : public ByteSource {
 public:
  Decoder(std::unique_ptr<ByteSource> input, uint64_t limit, const char* name)
      : input_(std::move(input)), limit_(limit), name_(name) {}

  bool Read(char* out, size_t capacity, size_t& got) final {
    got = 0;
    if (ended_) return true;
    if (capacity == 0) return true;
    for (;;) {
      // At the limit, any output at all passes it: a one-byte probe tells.
      const bool probe = produced_ >= limit_;
      char probeByte;
      char* to = probe ? &probeByte : out;
      const size_t room =
          probe ? 1 : static_cast<size_t>(std::min<uint64_t>(capacity, limit_ - produced_));
      size_t made = 0;
      bool end = false;
      if (!Step(to, room, made, end)) return false;
      if (made > 0 && probe)
        return Fail(SourceFault::Kind::TooLarge, std::string(name_) + ": too large");
      produced_ += made;
      if (end) {
        // What follows the coded stream is not looked at, but it is read,
        // so that the checks of the stored bytes below are settled.
        SourceFault f;
        if (!Drain(*input_, f)) return Fail(f);
        ended_ = true;
      }
      if (made > 0 || end) {
        got = made;
        return true;
      }
    }
  }

 protected:
  // Decodes into `out` (at most `room` bytes); sets `made`, and `end` when
  // the coded stream has ended. False after Fail.
  virtual bool Step(char* out, size_t room, size_t& made, bool& end) = 0;

  // The unread input.
  const char* InData() const { return in_.data() + inPos_; }
  size_t InSize() const { return inEnd_ - inPos_; }
  void Consume(size_t n) { inPos_ += n; }
  bool InputEnded() const { return inputEnded_; }
  // Reads more input onto what is unread; false after Fail (the fault of
  // the source below). At the input's end it adds nothing.
  bool More() {
    if (inputEnded_) return true;
    if (inPos_ > 0 && !keepAll_) {
      std::copy(in_.data() + inPos_, in_.data() + inEnd_, in_.data());
      inEnd_ -= inPos_;
      inPos_ = 0;
    }
    // The buffer only grows: a piece read into room that is already there
    // costs no clearing of it first.
    if (in_.size() < inEnd_ + kInputPiece) in_.resize(inEnd_ + kInputPiece);
    size_t got = 0;
    if (!input_->Read(in_.data() + inEnd_, kInputPiece, got)) return Fail(input_->Fault());
    inEnd_ += got;
    if (got == 0) inputEnded_ = true;
    return true;
  }
  // While set, consumed input stays in the buffer (from its start), so
  // that a decoding that proves wrong can begin again with another form.
  void KeepAll(bool on) { keepAll_ = on; }
  size_t BufferedFromStart() const { return inEnd_; }
  void Rewind() { inPos_ = 0; }

  std::string Detail(std::string_view what) const {
    return std::string(name_) + ": " + std::string(what);
  }

 private:
  std::unique_ptr<ByteSource> input_;
  uint64_t limit_;
  const char* name_;
  uint64_t produced_ = 0;
  bool ended_ = false;
  std::string in_;  // the input read so far, up to inEnd_; room beyond it
  size_t inEnd_ = 0;
  size_t inPos_ = 0;
  bool inputEnded_ = false;
  bool keepAll_ = false;
};

// One zlib stream after another (gzip members) or one alone.
class ZlibDecoder : public Decoder {
 public:
  enum class Form { Gzip, Deflate };
  ZlibDecoder(std::unique_ptr<ByteSource> input, uint64_t limit, Form form)
      : Decoder(std::move(input), limit, form == Form::Gzip ? "gzip" : "deflate"), form_(form) {}
  ~ZlibDecoder() override {
    if (started_) inflateEnd(&zs_);
  }

 protected:
  bool Step(char* out, size_t room, size_t& made, bool& end) override {
    if (!started_ && !Start()) return false;
    if (InSize() == 0 && !InputEnded() && !More()) return false;
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(InData()));
    const size_t feed = std::min<size_t>(InSize(), 1u << 30);
    zs_.avail_in = static_cast<uInt>(feed);
    zs_.next_out = reinterpret_cast<Bytef*>(out);
    zs_.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    Consume(feed - zs_.avail_in);
    made = room - zs_.avail_out;
    if (rc == Z_STREAM_END) {
      if (form_ == Form::Deflate) {
        end = true;
        return true;
      }
      // Members follow one another; whatever follows the last member that
      // is not itself a member is ignored, as the browsers do.
      while (InSize() < 2 && !InputEnded())
        if (!More()) return false;
      if (InSize() >= 2 && static_cast<unsigned char>(InData()[0]) == 0x1f &&
          static_cast<unsigned char>(InData()[1]) == 0x8b) {
        inflateReset(&zs_);
      } else {
        end = true;
      }
      return true;
    }
    if (rc == Z_OK) return true;
    if (rc == Z_BUF_ERROR) {
      if (InSize() == 0 && InputEnded())
        return Fail(SourceFault::Kind::Undecodable,
                    Detail("the data ends before the end of the stream"));
      return true;
    }
    return Fail(SourceFault::Kind::Undecodable, Detail(zs_.msg ? zs_.msg : "zlib reported an error"));
  }

 private:
  bool Start() {
    int windowBits = 15 + 16;
    if (form_ == Form::Deflate) {
      // The name covers both the zlib form (RFC 1950, what the standard
      // says) and raw deflate (what some servers send); the zlib header
      // tells them apart: its first two bytes form a multiple of 31 with
      // method 8. A raw stream can begin with bytes that look like a zlib
      // header: a trial on the first part of the stream settles it.
      while (InSize() < 2 && !InputEnded())
        if (!More()) return false;
      const bool zlibForm =
          InSize() >= 2 && (static_cast<unsigned char>(InData()[0]) & 0x0f) == 8 &&
          ((static_cast<unsigned char>(InData()[0]) << 8) | static_cast<unsigned char>(InData()[1])) %
                  31 ==
              0;
      windowBits = zlibForm ? 15 : -15;
      if (zlibForm) {
        bool zlibWorks = false;
        if (!TryZlib(zlibWorks)) return false;
        if (!zlibWorks) windowBits = -15;
      }
    }
    if (inflateInit2(&zs_, windowBits) != Z_OK)
      return Fail(SourceFault::Kind::Undecodable, Detail("zlib could not start"));
    started_ = true;
    return true;
  }

  // Decodes the first part of the stream in the zlib form, output dropped;
  // `works` is false when that form fails there. The input it reads stays
  // in the buffer for the real decoding.
  bool TryZlib(bool& works) {
    constexpr size_t kTrialInput = size_t{256} * 1024;
    constexpr uint64_t kTrialOutput = 1u << 20;
    z_stream t{};
    if (inflateInit2(&t, 15) != Z_OK)
      return Fail(SourceFault::Kind::Undecodable, Detail("zlib could not start"));
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&t, inflateEnd);
    KeepAll(true);
    char scrap[16 * 1024];
    uint64_t out = 0;
    size_t used = 0;
    works = true;
    for (;;) {
      if (used == BufferedFromStart()) {
        if (InputEnded()) {
          works = false;  // ends before the end of the stream
          break;
        }
        if (BufferedFromStart() >= kTrialInput || out >= kTrialOutput) break;
        if (!More()) return false;
        continue;
      }
      t.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(InData() + used));
      const size_t feed = std::min<size_t>(BufferedFromStart() - used, 1u << 30);
      t.avail_in = static_cast<uInt>(feed);
      t.next_out = reinterpret_cast<Bytef*>(scrap);
      t.avail_out = sizeof scrap;
      const int rc = inflate(&t, Z_NO_FLUSH);
      used += feed - t.avail_in;
      out += sizeof scrap - t.avail_out;
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        works = false;
        break;
      }
      if (out >= kTrialOutput) break;
    }
    KeepAll(false);
    Rewind();
    return true;
  }

  Form form_;
  z_stream zs_{};
  bool started_ = false;
};

class BrotliDecoder : public Decoder {
 public:
  BrotliDecoder(std::unique_ptr<ByteSource> input, uint64_t limit)
      : Decoder(std::move(input), limit, "br"),
        st_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance) {}

 protected:
  bool Step(char* out, size_t room, size_t& made, bool& end) override {
    if (!st_) return Fail(SourceFault::Kind::Undecodable, Detail("the decoder could not start"));
    size_t availIn = InSize();
    const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(InData());
    size_t availOut = room;
    uint8_t* nextOut = reinterpret_cast<uint8_t*>(out);
    const BrotliDecoderResult rc =
        BrotliDecoderDecompressStream(st_.get(), &availIn, &nextIn, &availOut, &nextOut, nullptr);
    Consume(InSize() - availIn);
    made = room - availOut;
    switch (rc) {
      case BROTLI_DECODER_RESULT_SUCCESS: end = true; return true;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: return true;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (InputEnded())
          return Fail(SourceFault::Kind::Undecodable,
                      Detail("the data ends before the end of the stream"));
        return More();
      default:
        return Fail(SourceFault::Kind::Undecodable,
                    Detail(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st_.get()))));
    }
  }

 private:
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> st_;
};

class ZstdDecoder : public Decoder {
 public:
  ZstdDecoder(std::unique_ptr<ByteSource> input, uint64_t limit)
      : Decoder(std::move(input), limit, "zstd"), ctx_(ZSTD_createDCtx(), ZSTD_freeDCtx) {
    if (ctx_) ZSTD_DCtx_setParameter(ctx_.get(), ZSTD_d_windowLogMax, kZstdWindowLogMax);
  }

 protected:
  bool Step(char* out, size_t room, size_t& made, bool& end) override {
    if (!ctx_) return Fail(SourceFault::Kind::Undecodable, Detail("the decoder could not start"));
    // Frames follow one another to the end of the input.
    if (InSize() == 0 && !InputEnded() && !More()) return false;
    if (InSize() == 0 && InputEnded() && last_ == 0) {
      end = true;
      return true;
    }
    ZSTD_inBuffer in{InData(), InSize(), 0};
    ZSTD_outBuffer o{out, room, 0};
    last_ = ZSTD_decompressStream(ctx_.get(), &o, &in);
    Consume(in.pos);
    made = o.pos;
    if (ZSTD_isError(last_))
      return Fail(SourceFault::Kind::Undecodable, Detail(ZSTD_getErrorName(last_)));
    if (InSize() == 0 && InputEnded() && last_ != 0 && o.pos < room)
      return Fail(SourceFault::Kind::Undecodable, Detail("the data ends before the end of the frame"));
    if (InSize() == 0 && InputEnded() && last_ == 0) end = true;
    return true;
  }

 private:
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ctx_;
  size_t last_ = 1;  // nonzero: no frame has ended yet
};

std::unique_ptr<ByteSource> OneDecoder(std::unique_ptr<ByteSource> input, const std::string& c,
                                       uint64_t limit) {
  if (c == "gzip" || c == "x-gzip")
    return std::make_unique<ZlibDecoder>(std::move(input), limit, ZlibDecoder::Form::Gzip);
  if (c == "deflate")
    return std::make_unique<ZlibDecoder>(std::move(input), limit, ZlibDecoder::Form::Deflate);
  if (c == "br") return std::make_unique<BrotliDecoder>(std::move(input), limit);
  return std::make_unique<ZstdDecoder>(std::move(input), limit);
}

// The stored bytes that a check has looked at, given again before the rest.
class Replayed : public ByteSource {
 public:
  Replayed(std::string first, std::unique_ptr<ByteSource> rest)
      : first_(std::move(first)), rest_(std::move(rest)) {}
  bool Read(char* out, size_t capacity, size_t& got) override {
    if (at_ < first_.size()) {
      got = std::min(capacity, first_.size() - at_);
      std::copy_n(first_.data() + at_, got, out);
      at_ += got;
      return true;
    }
    if (!first_.empty()) {
      std::string().swap(first_);
      at_ = 0;
    }
    if (!rest_->Read(out, capacity, got)) return Fail(rest_->Fault());
    return true;
  }

 private:
  std::string first_;
  size_t at_ = 0;
  std::unique_ptr<ByteSource> rest_;
};

// Whether the first bytes of a body (`whole` when they are all of it) are
// in the coding: its magic number where it has one, else a trial decoding
// that must not fail on them.
bool LooksCoded(std::string_view first, bool whole, const std::string& c) {
  const auto byte = [&](size_t i) {
    return i < first.size() ? static_cast<unsigned char>(first[i]) : 0x100u;
  };
  if (c == "gzip" || c == "x-gzip") return byte(0) == 0x1f && byte(1) == 0x8b && byte(2) == 8;
  if (c == "zstd") return byte(0) == 0x28 && byte(1) == 0xb5 && byte(2) == 0x2f && byte(3) == 0xfd;
  auto drained = std::make_unique<MemoryBytes>(std::string(first));
  std::unique_ptr<ByteSource> d = OneDecoder(std::move(drained), c, UINT64_MAX);
  char scrap[16 * 1024];
  uint64_t out = 0;
  for (;;) {
    size_t got = 0;
    if (!d->Read(scrap, sizeof scrap, got)) {
      // A part of a longer body may end inside the stream: that is no sign
      // against the coding.
      return !whole && d->Fault().reason.find("ends before") != std::string::npos;
    }
    if (got == 0) return true;
    out += got;
    if (out >= (4u << 20)) return true;
  }
}

DecodeResult FromFault(const SourceFault& f) {
  DecodeResult r;
  r.status = f.kind == SourceFault::Kind::TooLarge ? DecodeResult::Status::TooLarge
                                                   : DecodeResult::Status::Corrupt;
  r.detail = f.reason.empty() ? "the content does not decode" : f.reason;
  return r;
}

}  // namespace

std::unique_ptr<ByteSource> OpenDecoded(std::unique_ptr<ByteSource> stored,
                                        std::string_view contentEncoding, uint64_t limit,
                                        SourceFault& fault, bool mayBeDecodedAlready) {
  const std::vector<std::string> codings = Codings(contentEncoding);
  // Unknown codings are found before any work is done.
  for (const std::string& c : codings)
    if (!KnownCoding(c)) {
      fault = {SourceFault::Kind::Undecodable, "unknown coding \"" + c + "\""};
      return nullptr;
    }
  if (codings.empty()) return stored;
  // Each layer holds a decoder's window: a chain longer than any server
  // applies would let one body take that memory many times over.
  if (codings.size() > kMostCodings) {
    fault = {SourceFault::Kind::Undecodable,
             "more than " + std::to_string(kMostCodings) + " codings in a chain"};
    return nullptr;
  }
  if (mayBeDecodedAlready) {
    // The first bytes tell whether the last coding applied is still on
    // them; they are given again to whatever reads the body.
    constexpr size_t kLook = size_t{64} * 1024;
    std::string first;
    first.resize(kLook);
    size_t have = 0;
    bool whole = false;
    while (have < kLook) {
      size_t got = 0;
      if (!stored->Read(first.data() + have, kLook - have, got)) {
        fault = stored->Fault();
        return nullptr;
      }
      if (got == 0) {
        whole = true;
        break;
      }
      have += got;
    }
    first.resize(have);
    const bool coded = LooksCoded(first, whole, codings.back());
    stored = std::make_unique<Replayed>(std::move(first), std::move(stored));
    if (!coded) return stored;
  }
  // The body itself is the first input; each later step reads the output
  // of the one before, the last coding applied undone first.
  std::unique_ptr<ByteSource> s = std::move(stored);
  for (size_t i = codings.size(); i-- > 0;) s = OneDecoder(std::move(s), codings[i], limit);
  return s;
}

DecodeResult DecodeOne(std::string_view body, std::string_view coding, uint64_t limit) {
  const std::string c = Trimmed(coding);
  if (c.empty() || c == "identity") {
    // Bytes that are not encoded are already held whole: no bound applies.
    DecodeResult r;
    r.content.assign(body);
    return r;
  }
  return DecodeContent(body, c, limit);
}

bool IsIdentity(std::string_view contentEncoding) { return Codings(contentEncoding).empty(); }

DecodeResult DecodeContent(std::string_view body, std::string_view contentEncoding, uint64_t limit) {
  SourceFault fault;
  std::unique_ptr<ByteSource> s =
      OpenDecoded(std::make_unique<MemoryBytes>(std::string(body)), contentEncoding, limit, fault);
  if (!s) {
    DecodeResult r = FromFault(fault);
    r.status = DecodeResult::Status::UnknownCoding;
    return r;
  }
  DecodeResult r;
  if (!ReadWhole(*s, r.content, fault)) return FromFault(fault);
  return r;
}

}  // namespace qv::cache
