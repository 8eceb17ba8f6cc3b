// The duplicate index's memory per registered file, names included: N files
// with cache-like names (a stem, a number, a bracketed number and an
// extension, about 16 bytes, as bench/make-cache-tree writes them) in
// folders of a few hundred files each, every one with a content of its own,
// registered one after another as a run registers them. The heap in use
// (every byte that operator new has handed out and not taken back, whether
// touched or not, counted by this program's own operator new) is read
// before the index is made and after the last file.
//
//   index_memory [N ...]
//
// Prints, per N, "files N heap_bytes B fixed_bytes F per_file P
// name_bytes A", where F is the index's fixed part (its 65,536 chain heads)
// and P = (B - F) / N; then the mean and the largest P over a dense series of
// sizes from 2,000 to the largest N, so that the growth steps of the
// index's arrays (each doubles when it is full) are weighed as a run meets
// them.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/duplicate_index.h"

namespace {

size_t inUse = 0;

size_t HeapInUse() { return inUse; }

struct Names {
  std::vector<std::string> names;
  std::vector<std::string> folders;
  double averageName = 0;
};

Names MakeNames(size_t n) {
  static const char* const stems[] = {"logo",   "spacer", "button", "banner", "photo",  "thumb",
                                      "header", "img",    "icon",   "Applet", "script", "style"};
  static const char* const exts[] = {".gif", ".jpg", ".GIF", ".jpeg",  ".htm",
                                     ".js",  ".css", ".png", ".class", ".mp3"};
  std::mt19937 gen(42);
  Names out;
  out.names.reserve(n);
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    std::string name = stems[gen() % 12];
    name += std::to_string(gen() % 40000);
    name += "[1]";
    name += exts[gen() % 10];
    total += name.size();
    out.names.push_back(std::move(name));
  }
  const size_t folders = n / 700 + 1;
  for (size_t f = 0; f < folders; ++f) {
    std::string folder = "/tmp/quorvex-bench/cache/";
    for (int k = 0; k < 8; ++k) folder += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[gen() % 36];
    out.folders.push_back(std::move(folder));
  }
  out.averageName = n ? static_cast<double>(total) / static_cast<double>(n) : 0;
  return out;
}

// Heap in use by an index of the first n files of `names`, and by an empty
// one.
void Measure(const Names& names, size_t n, size_t* heap, size_t* fixed) {
  const size_t before = HeapInUse();
  auto index = std::make_unique<qv::DuplicateIndex>();
  *fixed = HeapInUse() - before;
  std::string twin;
  const size_t perFolder = names.names.size() / names.folders.size() + 1;
  for (size_t i = 0; i < n; ++i) {
    // Every file a content of its own: distinct fingerprints and sizes.
    const qv::ContentPrint print{static_cast<uint32_t>(i * 2654435761u), 512 + i};
    if (index->FindOrAdd(print, names.names[i], names.folders[i / perFolder], twin)) {
      std::fprintf(stderr, "index_memory: file %zu found a twin\n", i);
      std::exit(1);
    }
  }
  *heap = HeapInUse() - before;
}

}  // namespace

// Each block carries its size in front of it, so that the count is exact.
void* operator new(size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  inUse += n;
  return static_cast<char*>(p) + 16;
}

void operator delete(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - 16;
  inUse -= *reinterpret_cast<size_t*>(block);
  std::free(block);
}

void operator delete(void* p, size_t) noexcept { operator delete(p); }

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {2000, 20000, 200000, 600000, 1000000};
  const size_t largest = *std::max_element(sizes.begin(), sizes.end());
  const Names names = MakeNames(largest);
  for (size_t n : sizes) {
    size_t heap = 0, fixed = 0;
    Measure(names, n, &heap, &fixed);
    std::printf("files %zu heap_bytes %zu fixed_bytes %zu per_file %.1f name_bytes %.1f\n", n, heap,
                fixed, static_cast<double>(heap - fixed) / static_cast<double>(n), names.averageName);
  }
  // A dense series: 32 sizes per tenfold, from 2,000 up.
  double sum = 0, most = 0;
  int count = 0;
  for (double n = 2000; n <= static_cast<double>(largest); n *= 1.075) {
    size_t heap = 0, fixed = 0;
    Measure(names, static_cast<size_t>(n), &heap, &fixed);
    const double per = static_cast<double>(heap - fixed) / n;
    sum += per;
    most = std::max(most, per);
    ++count;
  }
  std::printf("series %d sizes from 2000 to %zu: mean per_file %.1f largest per_file %.1f\n", count,
              largest, count ? sum / count : 0.0, most);
  return 0;
}
