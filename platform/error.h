#pragma once
// The one error type of the system. It carries the message that the user is
// shown, in the system's own words, and a kind that callers may branch on.

#include <stdexcept>
#include <string>
#include <utility>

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

  Error(Kind kind, const std::string& message, std::string cause = {})
      : std::runtime_error(message), kind_(kind), cause_(std::move(cause)) {}

  Kind kind() const noexcept { return kind_; }
  std::string message() const { return what(); }
  // The path that the failure concerns and the system's reason, for a
  // front end that names them beside the fixed message (the command line's
  // standard error); empty when not known. The windows show the message
  // alone.
  const std::string& cause() const noexcept { return cause_; }

  // The failures of the file stream and of the text conversion, with the
  // exact texts the user sees.
  static Error FileOpen(const std::string& name, std::string cause = {});
  static Error ReadShort(std::string cause = {});
  static Error NotAnInteger(const std::string& text);
  static Error OutOfMemory();

 private:
  Kind kind_;
  std::string cause_;
};

// The system's own words for why the last system call of this thread
// failed, in the system's code page, for messages that name a cause. Read it
// right after the failed call, before any other.
std::string SystemErrorText();

// "PATH: REASON", the form in which a cause names a path and a reason.
std::string CauseText(const std::string& path, const std::string& reason);

// The causes of the file stream's two failures for the file `name` (taken
// against the current folder): the system's reason for a failed open, and
// a read that ended short of the file's length. Call OpenFailureCause right
// after the failed open.
std::string OpenFailureCause(const std::string& name);
std::string ShortReadCause(const std::string& name);

// The text that the standard error box shows for a failure: the message,
// with "." appended when its last character sorts after ".".
std::string ErrorBoxText(const std::string& message);

}  // namespace qv
