#pragma once
// The snappy framing format, as Firefox's DOM cache keeps each body: a
// stream identifier chunk, then chunks of compressed or uncompressed data,
// each with the masked CRC-32C of the bytes it stands for. This module reads
// the chunks and checks them; snappy itself undoes each compressed block.
//
// A chunk's check value is taken in the standard form and in the form that
// Firefox writes (see MaskedGeckoCrc32c).
//
// The decoder takes the stream in pieces of any size and hands the decoded
// bytes on as each chunk is done, so that it holds at most one chunk
// (64 KiB of output, a little more of input) at a time.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/cache/crc.h"

namespace qv::cache {

// The form in which the framing format stores a chunk's CRC-32C.
uint32_t MaskedCrc32c(std::string_view data);
// The masked form of the register that Gecko stores instead: its CRC-32C
// leaves out the final inversion (the stored value is that of
// ComputeCrc32c(~0, ...) as Firefox writes and checks it).
uint32_t MaskedGeckoCrc32c(std::string_view data);

class SnappyFrameDecoder {
 public:
  // Receives each piece of the decoded stream in order; returns false to
  // stop the decoding (the decoder then fails with `Stopped`).
  using Sink = std::function<bool(std::string_view)>;

  enum class Status {
    Ok,         // so far every chunk checked out
    NotFramed,  // the stream does not begin with the stream identifier
    Corrupt,    // a chunk's type, length, block or CRC is wrong
    Truncated,  // the stream ends inside a chunk (only from Finish)
    TooLarge,   // the output would pass the limit
    Stopped,    // the sink asked to stop
  };

  SnappyFrameDecoder(Sink sink, uint64_t outputLimit) : sink_(std::move(sink)), limit_(outputLimit) {}

  // Takes the next piece of the stream. Returns false once the decoding has
  // failed; status() and detail() say why.
  bool Feed(std::string_view bytes);
  // Ends the stream: fails unless it ended between chunks after the
  // identifier.
  bool Finish();

  Status status() const { return status_; }
  const std::string& detail() const { return detail_; }
  uint64_t produced() const { return produced_; }

 private:
  bool Fail(Status s, std::string detail);
  bool Chunk(uint8_t type, std::string_view data);
  bool Emit(std::string_view data, uint32_t storedCrc);

  Sink sink_;
  uint64_t limit_;
  Status status_ = Status::Ok;
  std::string detail_;
  bool identified_ = false;
  uint64_t produced_ = 0;
  uint64_t offset_ = 0;  // of the chunk being gathered, in the stream
  std::string pending_;  // the bytes of the chunk not yet whole
  std::string scratch_;  // one chunk's decompressed bytes
};

// Decodes a whole framed stream held in memory, for tests and fuzzing.
struct SnappyFrameResult {
  SnappyFrameDecoder::Status status = SnappyFrameDecoder::Status::Ok;
  std::string content;
  std::string detail;
};
SnappyFrameResult DecodeSnappyFrames(std::string_view stream, uint64_t outputLimit);

// True when `head` begins with the framing format's stream identifier.
bool StartsAsSnappyFrames(std::string_view head);

}  // namespace qv::cache
