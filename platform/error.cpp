#include "platform/error.h"

#include "platform/fs.h"

namespace qv {

Error Error::FileOpen(const std::string& name, std::string cause) {
  return Error(Kind::FileOpen, "ファイル " + name + " は開けません", std::move(cause));
}

Error Error::ReadShort(std::string cause) {
  return Error(Kind::Read, "ストリームからの読み込みエラー", std::move(cause));
}

std::string CauseText(const std::string& path, const std::string& reason) {
  return (path.empty() ? std::string("(an empty path)") : path) + ": " + reason;
}

Error Error::NotAnInteger(const std::string& text) {
  return Error(Kind::Convert, "'" + text + "' は整数ではありません");
}

Error Error::OutOfMemory() { return Error(Kind::OutOfMemory, "メモリが不足しています"); }

namespace {

std::string FullPath(const std::string& name) {
  if (fs::IsAbsolutePath(name)) return name;
  const auto folder = fs::GetCurrentDirectory();
  return folder ? fs::ResolveAgainst(*folder, name) : name;
}

}  // namespace

std::string OpenFailureCause(const std::string& name) {
  const std::string reason = SystemErrorText();
  return CauseText(FullPath(name), reason);
}

std::string ShortReadCause(const std::string& name) {
  return CauseText(FullPath(name), "fewer bytes could be read than the file's length");
}

std::string ErrorBoxText(const std::string& message) {
  // The comparison is on the last byte as an unsigned value, so that the
  // trailing byte of a multi-byte character (always above 0x7F) also sorts
  // after ".".
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

}  // namespace qv
