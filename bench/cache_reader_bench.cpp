// What reading a browser cache costs per entry file against a plain whole
// read of the same files: Classify and ReadEntry on every file of a real
// Chromium and a real Firefox cache folder, a real Chromium Cache Storage
// cache, and a WebKitGTK network cache's and Cache Storage's records
// folders (the test fixtures), and on one large entry with a body that is
// not encoded. Each read opens, reads and closes the file, as the engine's
// source will.

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <string>
#include <vector>

#include "engine/cache/browser_cache.h"
#include "tests/engine/cache_disk_folder.h"
#include "tests/engine/cache_fixture_tools.h"

namespace {

const std::string kFixtures = QV_CACHE_FIXTURES;

std::vector<std::string> FilesOf(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_type == DT_REG) names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

// A folder with one entry whose 8 MiB body is not encoded, made from a
// real entry by giving it a larger body.
std::string LargeEntryFolder() {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/qv-cache-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    qv::test::SimpleParts p =
        qv::test::SplitSimple(qv::test::Slurp(kFixtures + "/chromium/82b81cdcc73a10cd_0"));
    p.body.assign(8u << 20, '\0');
    for (size_t i = 0; i < p.body.size(); ++i) p.body[i] = static_cast<char>(i * 2654435761u >> 24);
    p.stream0 = qv::test::WithPickleHeaders(
        p.stream0, qv::test::SetHeader(qv::test::PickleHeaders(p.stream0), std::string(1, '\0'),
                                       "Content-Length", std::to_string(p.body.size())));
    const std::string bytes = qv::test::JoinSimple(p);
    FILE* f = fopen((dir + "/0123456789abcdef_0").c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return dir;
  }();
  return folder;
}

std::string FolderFor(int which) {
  switch (which) {
    case 0: return kFixtures + "/chromium";
    case 1: return kFixtures + "/firefox";
    case 2: return LargeEntryFolder();
    case 3:
      return kFixtures +
             "/chromium-cachestorage/CacheStorage/8f6388afd1e0890e0634c6519491a563bc482e1a/"
             "ffc16a73-e99f-4dd4-b126-9a92a7468444";
    case 4:
      return kFixtures +
             "/webkit-http/WebKitCache/Version "
             "17/Records/955CCDE64F5382314ABE5CCB2AE72F3DE382691A/Resource";
    default:
      return kFixtures +
             "/webkit-cachestorage/CacheStorage/A546FA7E3B098625FEB68590BDA017D302B49ECE/Version 16/"
             "Records/565D00EC926843C86EDBA0ABF3055854039A4605/f192fcba-6b23-4325-ba88-359ec7e44027";
  }
}

const char* kLabels[] = {"chromium",          "firefox",
                         "large-plain-entry", "chromium-cachestorage",
                         "webkit-http",       "webkit-cachestorage"};

void BM_PlainRead(benchmark::State& state) {
  const std::string folder = FolderFor(static_cast<int>(state.range(0)));
  qv::test::DiskFolder source(folder);
  const std::vector<std::string> names = FilesOf(folder);
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& n : names) {
      // A fresh buffer for each file, as the copy's whole-file read takes.
      std::string buffer;
      const auto size = source.FileSize(n);
      source.ReadAt(n, 0, static_cast<size_t>(*size), buffer);
      benchmark::DoNotOptimize(buffer.data());
      bytes += static_cast<int64_t>(*size);
    }
  }
  state.SetLabel(kLabels[state.range(0)]);
  state.SetBytesProcessed(bytes);
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(names.size()) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

void BM_CacheRead(benchmark::State& state) {
  const std::string folder = FolderFor(static_cast<int>(state.range(0)));
  qv::test::DiskFolder source(folder);
  const std::vector<std::string> names = FilesOf(folder);
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& n : names) {
      const qv::cache::Classification c = qv::cache::Classify(source, n);
      for (const qv::cache::EntryRef& e : c.entries) {
        const qv::cache::Resource r = qv::cache::ReadEntry(source, e);
        benchmark::DoNotOptimize(r.content.data());
      }
      bytes += static_cast<int64_t>(*source.FileSize(n));
    }
  }
  state.SetLabel(kLabels[state.range(0)]);
  state.SetBytesProcessed(bytes);
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(names.size()) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  state.counters["reads/file"] =
      static_cast<double>(source.reads) /
      (static_cast<double>(names.size()) * static_cast<double>(state.iterations()));
}

// The same through HeldFileSource, one for each file examined.
void BM_CacheReadHeld(benchmark::State& state) {
  const std::string folder = FolderFor(static_cast<int>(state.range(0)));
  qv::test::DiskFolder source(folder);
  const std::vector<std::string> names = FilesOf(folder);
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& n : names) {
      qv::cache::HeldFileSource held(source);
      const qv::cache::Classification c = qv::cache::Classify(held, n);
      for (const qv::cache::EntryRef& e : c.entries) {
        const qv::cache::Resource r = qv::cache::ReadEntry(held, e);
        benchmark::DoNotOptimize(r.content.data());
      }
      bytes += static_cast<int64_t>(*held.FileSize(n));
    }
  }
  state.SetLabel(kLabels[state.range(0)]);
  state.SetBytesProcessed(bytes);
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(names.size()) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  state.counters["reads/file"] =
      static_cast<double>(source.reads) /
      (static_cast<double>(names.size()) * static_cast<double>(state.iterations()));
}

// As the run reads them: through HeldFileSource, each body opened as a
// stream and read in pieces of 1 MiB.
void BM_CacheStream(benchmark::State& state) {
  const std::string folder = FolderFor(static_cast<int>(state.range(0)));
  qv::test::DiskFolder source(folder);
  const std::vector<std::string> names = FilesOf(folder);
  std::string piece(1u << 20, '\0');
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& n : names) {
      qv::cache::HeldFileSource held(source);
      const qv::cache::Classification c = qv::cache::Classify(held, n);
      for (const qv::cache::EntryRef& e : c.entries) {
        qv::cache::Resource r = qv::cache::OpenEntry(held, e);
        if (!r.body) continue;
        size_t got = 0;
        while (r.body->Read(piece.data(), piece.size(), got) && got > 0)
          benchmark::DoNotOptimize(piece.data());
      }
      bytes += static_cast<int64_t>(*held.FileSize(n));
    }
  }
  state.SetLabel(kLabels[state.range(0)]);
  state.SetBytesProcessed(bytes);
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(names.size()) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  state.counters["reads/file"] =
      static_cast<double>(source.reads) /
      (static_cast<double>(names.size()) * static_cast<double>(state.iterations()));
}

BENCHMARK(BM_PlainRead)->DenseRange(0, 5);
BENCHMARK(BM_CacheRead)->DenseRange(0, 5);
BENCHMARK(BM_CacheReadHeld)->DenseRange(0, 5);
BENCHMARK(BM_CacheStream)->DenseRange(0, 5);

}  // namespace

BENCHMARK_MAIN();
