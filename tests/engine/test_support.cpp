/*
 * Gives the engine tests repeatable file contents, a call of ProcessFile made as the walker makes
 * it, and the walk's events read back from the recording window. ProcessAsWalker must stat the
 * bare name from inside its folder, so InFolder stays current until the call returns.
 */
#include "tests/engine/test_support.h"

namespace qv::test {

std::string PseudoRandomBytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u + seed;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each byte is the low eight bits of the state after one xorshift step, so the same seed and
    // length always give the same text.
    c = static_cast<char>(x);
  }
  return s;
}

void ProcessAsWalker(CopyEngine& engine, const std::string& folder, const std::string& name, int pass) {
  InFolder in(folder);
  const struct stat st = StatOf(name);
  engine.ProcessFile(name, folder, pass, static_cast<int64_t>(st.st_size),
                     FileTime::FromTicks(test::LastWriteTicks(name)));
}

std::vector<std::string> WalkTrace(const RecordingWindow& window) {
  std::vector<std::string> trace;
  for (const auto& e : window.events) {
    if (e.kind == RecordingWindow::Event::Kind::Caption && e.control == Control::Label11)
      trace.push_back("enter " + e.text);
    else if (e.kind == RecordingWindow::Event::Kind::Append && e.control == Control::Memo2)
      trace.push_back("file " + e.text);
  }
  return trace;
}

}  // namespace qv::test
