#include "engine/cache/http_response.h"

#include "engine/cache/content_decoding.h"

#include "engine/cache/reader_kit.h"
#include "engine/cache/resource_name.h"
#include "platform/text.h"
#include <memory>

namespace qv::cache {

namespace {

void AddHeaderLine(StoredResponse& r, std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return;
  r.headers.emplace_back(std::string(TrimStoredText(line.substr(0, colon))),
                         std::string(TrimStoredText(line.substr(colon + 1))));
}

}  // namespace

// Chromium's form: "HTTP/1.1 200 OK\0Name: value\0...\0\0".
StoredResponse ParseNulHeaders(std::string_view raw) {
  StoredResponse r;
  size_t at = 0;
  bool first = true;
  while (at < raw.size()) {
    size_t end = raw.find('\0', at);
    if (end == std::string_view::npos) end = raw.size();
    const std::string_view line = raw.substr(at, end - at);
    if (first) {
      r.statusLine = std::string(line);
      first = false;
    } else {
      if (line.empty()) break;
      AddHeaderLine(r, line);
    }
    at = end + 1;
  }
  return r;
}

// Firefox's form: "HTTP/1.1 200 OK\r\nName: value\r\n...".
StoredResponse ParseCrlfHeaders(std::string_view raw) {
  StoredResponse r;
  size_t at = 0;
  bool first = true;
  while (at < raw.size()) {
    size_t end = raw.find('\n', at);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view line = raw.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      r.statusLine = std::string(line);
      first = false;
    } else if (!line.empty()) {
      AddHeaderLine(r, line);
    }
    at = end + 1;
  }
  return r;
}

std::optional<std::string> Header(const HeaderList& h, std::string_view name) {
  for (const auto& [n, v] : h)
    if (text::SameTextAsciiCaseBlind(n, name)) return v;
  return std::nullopt;
}

// Every value of a header that may be repeated, joined by commas.
std::string JoinedHeader(const HeaderList& h, std::string_view name) {
  std::string out;
  for (const auto& [n, v] : h) {
    if (!text::SameTextAsciiCaseBlind(n, name)) continue;
    if (!out.empty()) out += ',';
    out += v;
  }
  return out;
}

int StatusCode(std::string_view statusLine) {
  // "HTTP/1.1 200 OK": the number after the first blank.
  const size_t blank = statusLine.find(' ');
  if (blank == std::string_view::npos) return 0;
  std::string_view rest = statusLine.substr(blank + 1);
  if (rest.size() < 3) return 0;
  int code = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return 0;
    code = code * 10 + (rest[i] - '0');
  }
  if (rest.size() > 3 && rest[3] != ' ') return 0;
  return code;
}

bool IsHttpUrl(std::string_view url) {
  return text::StartsWithAsciiCaseBlind(url, "http://") ||
         text::StartsWithAsciiCaseBlind(url, "https://");
}

std::optional<ContentRange> ParseContentRange(std::string_view v) {
  v = TrimStoredText(v);
  if (!text::StartsWithAsciiCaseBlind(v, "bytes")) return std::nullopt;
  v.remove_prefix(5);
  v = TrimStoredText(v);
  const size_t dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
    return std::nullopt;
  const auto a = Decimal(v.substr(0, dash));
  const auto b = Decimal(v.substr(dash + 1, slash - dash - 1));
  if (!a || !b || *b < *a) return std::nullopt;
  ContentRange r;
  r.first = *a;
  r.last = *b;
  r.total = Decimal(v.substr(slash + 1));
  return r;
}

// The length that a whole body has: the Content-Range total of a 206, else
// Content-Length. nullopt when the response does not say.
std::optional<uint64_t> DeclaredLength(const Resource& r) {
  if (r.status == 206) {
    const auto cr = Header(r.headers, "Content-Range");
    if (cr)
      if (const auto parsed = ParseContentRange(*cr); parsed && parsed->total) return parsed->total;
  }
  if (const auto cl = Header(r.headers, "Content-Length")) return Decimal(*cl);
  return std::nullopt;
}

// Fills the resource from its URL and stored response; stops with the
// reason when the entry is no web resource or no whole one.
bool TakeResponse(Resource& r, std::string url, bool post, const StoredResponse& response) {
  r.url = std::move(url);
  if (!IsHttpUrl(r.url)) {
    r.outcome = Outcome::NotAResource;
    r.reason = "the key is not an http(s) URL";
    return false;
  }
  if (post) {
    r.outcome = Outcome::NotAResource;
    r.reason = "a POST response";
    return false;
  }
  r.headers = response.headers;
  r.status = StatusCode(response.statusLine);
  r.mediaType = MediaType(Header(r.headers, "Content-Type").value_or(""));
  if (r.status == 0) {
    r.outcome = Outcome::NotAResource;
    r.reason = "no HTTP status line";
    return false;
  }
  // Responses that carry no body by definition, and redirects.
  if (r.status < 200 || r.status == 204 || r.status == 205 || (r.status >= 300 && r.status < 400)) {
    r.outcome = Outcome::NotAResource;
    r.reason = "a response without a body (" + std::to_string(r.status) + ")";
    return false;
  }
  // An error page is not the resource its URL names.
  if (r.status >= 400) {
    r.outcome = Outcome::NotAResource;
    r.reason = "an error response (" + std::to_string(r.status) + ")";
    return false;
  }
  return true;
}

namespace {

// The stored bytes whose length the response declared but which could not
// be measured before they were read (a framing of the format's own): the
// count is checked at their end.
class LengthChecked : public ByteSource {
 public:
  LengthChecked(std::unique_ptr<ByteSource> in, uint64_t declared)
      : in_(std::move(in)), declared_(declared) {}
  bool Read(char* out, size_t capacity, size_t& got) override {
    if (!in_->Read(out, capacity, got)) return Fail(in_->Fault());
    seen_ += got;
    if (seen_ > declared_)
      return Fail(SourceFault::Kind::Corrupt, "the body holds more than its Content-Length");
    if (got == 0 && seen_ < declared_)
      return Fail(SourceFault::Kind::Incomplete, "the body holds " + std::to_string(seen_) + " of " +
                                                     std::to_string(declared_) + " bytes");
    return true;
  }

 private:
  std::unique_ptr<ByteSource> in_;
  uint64_t declared_;
  uint64_t seen_ = 0;
};

// The decoded content, whose failure to decode gives way to a failure of
// the stored bytes' own checks: a damaged body is Corrupt (what it is)
// rather than Undecodable (what its damage made of the decoding).
class StoredChecksFirst : public ByteSource {
 public:
  StoredChecksFirst(std::unique_ptr<ByteSource> decoded, ByteSource* stored)
      : decoded_(std::move(decoded)), stored_(stored) {}
  bool Read(char* out, size_t capacity, size_t& got) override {
    if (decoded_->Read(out, capacity, got)) return true;
    const SourceFault f = decoded_->Fault();
    if (f.kind == SourceFault::Kind::Undecodable || f.kind == SourceFault::Kind::TooLarge) {
      SourceFault stored;
      if (!Drain(*stored_, stored)) return Fail(stored);
    }
    return Fail(f);
  }

 private:
  std::unique_ptr<ByteSource> decoded_;
  ByteSource* stored_;
};

}  // namespace

void SettleStoredChecks(Resource& r, StoredBody& body) {
  if (!body.source) return;
  SourceFault f;
  if (Drain(*body.source, f)) return;
  const std::string url = r.url;
  r = Failed(OutcomeOf(f), f.reason);
  r.url = url;
}

void FinishBody(Resource& r, StoredBody body, const ReadLimits& limits) {
  const std::optional<uint64_t> size = body.size;
  if (!body.lengthChecked && r.status == 206) {
    // A range response is the whole resource only when it starts at 0 and
    // reaches the total.
    const auto cr = Header(r.headers, "Content-Range");
    const auto parsed = cr ? ParseContentRange(*cr) : std::nullopt;
    if (!parsed || !parsed->total || parsed->first != 0 || (size && *size != *parsed->total)) {
      r.outcome = Outcome::Incomplete;
      r.reason = "the range held is not the whole resource";
      SettleStoredChecks(r, body);
      return;
    }
    if (!size) body.source = std::make_unique<LengthChecked>(std::move(body.source), *parsed->total);
  } else if (const auto declared = DeclaredLength(r); !body.lengthChecked && declared) {
    if (size && *size < *declared) {
      r.outcome = Outcome::Incomplete;
      r.reason =
          "the body holds " + std::to_string(*size) + " of " + std::to_string(*declared) + " bytes";
      SettleStoredChecks(r, body);
      return;
    }
    // More than the response sent: something else lies in the body (as
    // Firefox's compiled scripts do when their alt-data element is lost),
    // and taking it whole would give a damaged file.
    if (size && *size > *declared) {
      r.outcome = Outcome::Corrupt;
      r.reason = "the body holds more than its Content-Length";
      SettleStoredChecks(r, body);
      return;
    }
    if (!size) body.source = std::make_unique<LengthChecked>(std::move(body.source), *declared);
  }
  const std::string coding = JoinedHeader(r.headers, "Content-Encoding");
  ByteSource* stored = body.source.get();
  SourceFault fault;
  std::unique_ptr<ByteSource> decoded =
      OpenDecoded(std::move(body.source), coding, limits.decodedLimit, fault, body.mayBeDecodedAlready);
  if (!decoded) {
    r.outcome = OutcomeOf(fault);
    r.reason = fault.reason;
    return;
  }
  if (decoded.get() != stored) decoded = std::make_unique<StoredChecksFirst>(std::move(decoded), stored);
  r.body = std::move(decoded);
  r.outcome = Outcome::Complete;
  r.reason.clear();
}

}  // namespace qv::cache
