// A run over more than half a million small generated files with the
// content check on: it must complete, register every file it should, and
// keep its lookups right, which an independent model of the index checks.
// Prints the run's time and the process's peak memory.
//
//   reliability_scale_run [FILES] [WORK_FOLDER]
//
// Not part of the test suite: tests/reliability/scale/run-scale runs it.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/process.h"
#include "tests/reliability/index_model.h"
#include "tests/reliability/support.h"
#include "tests/support/tree_check.h"

using namespace qv;
using namespace qv::test;

namespace {

long PeakKiB() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Every file's bytes, made again from its number, so that nothing of the
// tree has to be held in memory while the engine runs.
std::string BytesOf(long i) {
  // Every tenth file repeats the bytes of a file met earlier.
  if (i % 10 == 9) i = (i * 7919) % (i - 1 > 0 ? i - 1 : 1);
  std::string s = "scale file " + std::to_string(i);
  s.append(static_cast<size_t>(i % 61), static_cast<char>('a' + i % 26));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  qv::SetUpProcess();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const long files = argc > 1 ? std::atol(argv[1]) : 520000;
  const std::string work = argc > 2 ? argv[2] : "/tmp";
  setenv("TMPDIR", work.c_str(), 1);
  TempTree tmp("qvscale");
  const std::string src = tmp / "src", dst = tmp / "dst";
  MakeDir(src);
  MakeDir(dst);
  constexpr long kPerFolder = 1000;
  constexpr long kInDestination = 2000;

  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < files; ++i) {
    const std::string folder = src + "/d" + std::to_string(i / kPerFolder);
    if (i % kPerFolder == 0) MakeDir(folder);
    WriteFile(folder + "/f" + std::to_string(i) + (i % 2 ? ".jpg" : ".gif"), BytesOf(i), 1500000000 + i);
  }
  // The destination already holds some of the files' bytes.
  for (long i = 0; i < kInDestination; ++i)
    WriteFile(dst + "/old" + std::to_string(i) + ".jpg", BytesOf(i * 13 + 1), 1400000000 + i);
  const double generate = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("generated %ld source files in %ld folders and %ld destination files in %.1f s\n", files,
              (files + kPerFolder - 1) / kPerFolder, kInDestination, generate);
  const long peakBefore = PeakKiB();

  // What became of each file of the copy pass, in the order examined:
  // 'c' copied, 'd' left out as a duplicate, 't' a twin with other bytes
  // (then copied), for finding the first file on which run and model part.
  std::string decisions;
  TracingWindow w;
  SetFolders(w, src, dst);
  w.onPaint = [&](Control c) {
    if (c == Control::Label9) decisions += '?';
    else if (c == Control::Label12 && !decisions.empty()) decisions.back() = 'd';
    else if (c == Control::Label16 && !decisions.empty()) decisions.back() = 't';
    else if (c == Control::Label10 && !decisions.empty() && decisions.back() == '?')
      decisions.back() = 'c';
  };
  CopyEngine engine(w);
  t0 = std::chrono::steady_clock::now();
  const Outcome o = RunButton(engine, w);
  const double run = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long peak = PeakKiB();
  std::printf("run: %.1f s, peak memory %.1f MiB (%.1f MiB before the run)\n", run, peak / 1024.0,
              peakBefore / 1024.0);
  std::printf("counters: %s index entries %u\n", o.Counters().c_str(), engine.Index().IndexCount());

  // The model: the destination first (index pass), then the source in the
  // walk's order, folder by folder as the top listing gives them.
  IndexModel model;
  for (const std::string& name : IndexModel::ListingOrder(dst)) {
    // Only what lay there before the run; the listing holds the copies now.
    if (name.rfind("old", 0) != 0) continue;
    const std::string bytes = ReadFile(dst + "/" + name);
    // The index pass registers a file or finds its twin, like the copy pass.
    model.Take(name, bytes);
  }
  const uint64_t indexDuplicates = model.duplicates, indexTwins = model.twins;
  model.duplicates = model.twins = model.copied = 0;
  std::vector<std::string> folders;
  {
    DIR* d = opendir(src.c_str());
    while (struct dirent* de = readdir(d))
      if (de->d_name[0] == 'd') folders.emplace_back(de->d_name);
    closedir(d);
  }
  std::string predicted;
  std::vector<std::string> order;
  for (const std::string& f : folders) {
    for (const std::string& name : IndexModel::ListingOrder(src + "/" + f)) {
      const uint64_t d = model.duplicates, t = model.twins;
      model.Take(name, BytesOf(std::atol(name.c_str() + 1)));
      predicted += model.duplicates != d ? 'd' : model.twins != t ? 't' : 'c';
      order.push_back(f + "/" + name);
    }
  }
  for (size_t k = 0; k < predicted.size() && k < decisions.size(); ++k) {
    if (predicted[k] == decisions[k]) continue;
    std::printf("first difference at file %zu, %s: run '%c', model '%c'\n", k, order[k].c_str(),
                decisions[k], predicted[k]);
    break;
  }
  for (const std::string& m : o.messages) std::printf("message: %s\n", m.c_str());

  int faults = 0;
  auto expect = [&](const char* what, const std::string& got, uint64_t want) {
    const bool ok = got == std::to_string(want);
    std::printf("%-40s %s (model %llu)%s\n", what, got.c_str(), static_cast<unsigned long long>(want),
                ok ? "" : "  <-- MISMATCH");
    faults += !ok;
  };
  expect("Label9 files examined", o.counters.at(Control::Label9), static_cast<uint64_t>(files));
  expect("Label13 destination files indexed", o.counters.at(Control::Label13),
         kInDestination - indexDuplicates);
  expect("Label12 duplicates left out", o.counters.at(Control::Label12), model.duplicates);
  expect("Label16 twins with other bytes", o.counters.at(Control::Label16), model.twins + indexTwins);
  expect("Label10 copies", o.counters.at(Control::Label10), model.copied);
  expect("index entries", std::to_string(engine.Index().IndexCount()), model.registered);
  if (o.error) {
    std::printf("error: %s\n", o.error->c_str());
    ++faults;
  }
  if (!o.messages.empty() || !o.cwdRestored) ++faults;

  // Every copy against its source, byte for byte and with its times.
  t0 = std::chrono::steady_clock::now();
  size_t checked = 0, wrong = 0;
  for (const std::string& name : IndexModel::ListingOrder(dst)) {
    if (name.rfind("old", 0) == 0) continue;
    const long i = std::atol(name.c_str() + 1);
    const auto why =
        CompareCopy(src + "/d" + std::to_string(i / kPerFolder) + "/" + name, dst + "/" + name);
    ++checked;
    if (!why.empty()) {
      if (wrong < 10) std::printf("copy fault: %s\n", why.front().c_str());
      ++wrong;
    }
  }
  std::printf("copies checked byte for byte with their times: %zu, faulty: %zu (%.1f s)\n", checked,
              wrong, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  expect("copies in the destination", std::to_string(checked), model.copied);
  faults += wrong > 0;
  std::printf(faults ? "SCALE RUN FAILED\n" : "scale run passed\n");
  return faults ? 1 : 0;
}
