#include "platform/error.h"

namespace qv {

Error Error::FileOpen(const std::string& name) {
  return Error(Kind::FileOpen, "ファイル " + name + " は開けません");
}

Error Error::ReadShort() {
  return Error(Kind::Read, "ストリームからの読み込みエラー");
}

Error Error::NotAnInteger(const std::string& text) {
  return Error(Kind::Convert, "'" + text + "' は整数ではありません");
}

Error Error::OutOfMemory() {
  return Error(Kind::OutOfMemory, "メモリが不足しています");
}

std::string ErrorBoxText(const std::string& message) {
  // The comparison is on the last byte as an unsigned value, so that the
  // trailing byte of a multi-byte character (always above 0x7F) also sorts
  // after ".".
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
    return message + ".";
  return message;
}

}  // namespace qv
