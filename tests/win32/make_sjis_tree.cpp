// Makes the source tree of the end-to-end comparison through the Windows
// calls: folder and file names in code page 932 through the ANSI (A)
// functions, as a Windows program of this code page makes them, with fixed
// contents and times. Usage: make_sjis_tree FOLDER (which must not exist).

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

bool MakeFile(const std::string& path, const std::string& bytes, unsigned days) {
  HANDLE h =
      ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
            put == bytes.size();
  // 2020-01-01 00:00 UTC plus whole days, and an odd number of 100 ns
  // units, so that a copy that loses precision shows.
  const unsigned long long t = 132223104000000000ULL + days * 864000000000ULL + 1234567ULL;
  const FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  ok = ok && ::SetFileTime(h, &ft, &ft, &ft);
  return ::CloseHandle(h) && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sjis_tree FOLDER\n");
    return 2;
  }
  if (::GetACP() != 932) {
    std::fprintf(stderr, "make_sjis_tree: the code page is %u, not 932\n", ::GetACP());
    return 3;
  }
  // FOLDER\src is the source tree, FOLDER\dst a destination that holds one
  // file already.
  const std::string src = std::string(argv[1]) + "\\src", dst = std::string(argv[1]) + "\\dst";
  // 表 (95 5C) and ソ (83 5C) end in the code of '\'; 瑤 (EA A2) has a lead
  // byte of the upper range; ー (81 5B) ends in the code of '['.
  const std::string hyo = "\x95\x5C", so = "\x83\x5C", yo = "\xEA\xA2";
  const std::string data = "\x83\x66\x81\x5B\x83\x5E\x81\x5B";  // データー
  const std::string folders[] = {
      argv[1], src, dst, src + "\\" + hyo, src + "\\" + hyo + "\\" + so, src + "\\" + yo};
  for (const auto& f : folders)
    if (!::CreateDirectoryA(f.c_str(), nullptr)) {
      std::fprintf(stderr, "make_sjis_tree: cannot make a folder (error %lu)\n", ::GetLastError());
      return 1;
    }
  struct Item {
    std::string path, bytes;
    unsigned days;
  };
  // The result must not depend on the order of a listing, which is the file
  // system's: Wine lists sorted, Linux does not. So the two files of one
  // content share their target name and time (whichever comes first is
  // copied, the other is the duplicate), and the taken name is one that the
  // destination holds before the run. Only one extension is off the list:
  // the skipped list is in the order of discovery.
  const Item items[] = {
      {dst + "\\" + hyo + ".jpg", "already in the destination", 5},
      {src + "\\" + hyo + "[1].jpg", "jpeg one", 10},
      {src + "\\" + yo + "\\" + hyo + "[3].jpg", "jpeg one", 10},
      {src + "\\" + hyo + "\\" + so + "\\" + so + "[2].gif", "gif one", 30},
      {src + "\\" + yo + "\\" + data + ".gif", "gif two", 50},
      {src + "\\" + yo + "\\" + yo + ".txt", "not on the list", 60},
      {src + "\\" + so + ".JPG", "upper case jpeg", 70},
  };
  for (const auto& it : items)
    if (!MakeFile(it.path, it.bytes, it.days)) {
      std::fprintf(stderr, "make_sjis_tree: cannot make a file (error %lu)\n", ::GetLastError());
      return 1;
    }
  std::printf("made %zu files\n", sizeof items / sizeof items[0]);
  return 0;
}
