#pragma once
// A small writer for the one JSON object that the command line prints.

#include <string>
#include <string_view>
#include <vector>

namespace qv::cli {

// The text as a JSON string literal. Byte sequences that are not UTF-8 are
// written as U+FFFD, since JSON text must be UTF-8.
std::string JsonString(std::string_view text);

class JsonObject {
 public:
  void Integer(std::string_view key, unsigned long long value);
  void String(std::string_view key, std::string_view value);
  void Boolean(std::string_view key, bool value);
  void Null(std::string_view key);
  void Strings(std::string_view key, const std::vector<std::string>& values);
  std::string Finish() const;

 private:
  void Key(std::string_view key);
  std::string body_;
};

}  // namespace qv::cli
