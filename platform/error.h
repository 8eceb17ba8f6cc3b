#pragma once
// The one error type of the system. It carries the message that the user is
// shown, in the system's own words, and a kind that callers may branch on.

#include <stdexcept>
#include <string>

namespace qv {

class Error : public std::runtime_error {
 public:
  enum class Kind {
    FileOpen,     // a file stream could not be opened
    Read,         // a stream delivered fewer bytes than asked for
    Convert,      // a text is not a whole number
    OutOfMemory,  // a buffer could not be obtained
    InOut,        // a folder change failed (the folder chooser)
    Other,
  };

  Error(Kind kind, std::string message)
      : std::runtime_error(message), kind_(kind) {}

  Kind kind() const noexcept { return kind_; }
  std::string message() const { return what(); }

  // The failures of the file stream and of the text conversion, with the
  // exact texts the user sees.
  static Error FileOpen(const std::string& name);
  static Error ReadShort();
  static Error NotAnInteger(const std::string& text);
  static Error OutOfMemory();

 private:
  Kind kind_;
};

// The text that the standard error box shows for a failure: the message,
// with "." appended when its last character sorts after ".".
std::string ErrorBoxText(const std::string& message);

}  // namespace qv
