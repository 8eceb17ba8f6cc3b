// The Win32 file-system layer on the real system (under Wine in the test
// lane): code page 932 names, the listing's attribute word, share mode 0,
// the three file times, long paths, names with no form in the code page,
// and the time calls against the system's own.
//
// Where Wine differs from Windows the test says so and asserts what Windows
// does as far as Wine lets it be seen.

#include "platform/win32/windows_api.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/copy_engine.h"
#include "engine/headless_window.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/win32/wide_path.h"
#include "tests/support/win_tree.h"

namespace qv {
namespace {

using test::WinTree;

// Restores the current folder on leaving a test.
struct KeepCurrentFolder {
  KeepCurrentFolder() : saved(fs::SavedFolder::Capture()) {}
  ~KeepCurrentFolder() {
    if (saved) saved->Restore();
  }
  std::optional<fs::SavedFolder> saved;
};

std::vector<std::string> ListCurrent() {
  std::vector<std::string> names;
  auto listing = fs::DirListing::OpenCurrent();
  EXPECT_TRUE(listing.has_value());
  if (!listing) return names;
  fs::DirEntry e;
  while (listing->Next(e)) names.push_back(e.name);
  return names;
}

std::string Hex(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : s) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// ---------------------------------------------------------------- code page

TEST(CodePage, IsTheSystemsAnsiCodePageWithItsLeadBytes) {
  // The lane runs Wine under ja_JP.UTF-8, whose ANSI code page is 932.
  ASSERT_EQ(::GetACP(), 932u) << "the Japanese locale is missing (ja_JP.UTF-8)";
  EXPECT_EQ(text::SystemCodePage(), text::CodePage::ShiftJis);
  EXPECT_EQ(text::PathSeparator(), '\\');
  // The lead-byte rule built into the text rules is the system's own, byte
  // for byte.
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(text::IsLeadByte(text::CodePage::ShiftJis, static_cast<unsigned char>(b)),
              ::IsDBCSLeadByteEx(932, static_cast<BYTE>(b)) != 0)
        << "byte " << b;
}

struct SjisName {
  const wchar_t* wide;
  const char* bytes;  // the name in code page 932
};

// 表 and ソ end in 0x5C, the code of '\'; 瑤 has a lead byte from the
// upper range (0xE0-0xFC); ー ends in 0x5B, the code of '['.
const SjisName kSjisNames[] = {
    {L"表.jpg", "\x95\x5C.jpg"},
    {L"ソ[1].gif", "\x83\x5C[1].gif"},
    {L"瑤", "\xEA\xA2"},
    {L"データー.png", "\x83\x66\x81\x5B\x83\x5E\x81\x5B.png"},
};

TEST(CodePage, ShiftJisNamesConvertToTheirBytesAndBack) {
  for (const auto& c : kSjisNames) {
    EXPECT_EQ(Hex(win32::ToNarrow(c.wide)), Hex(c.bytes));
    std::wstring back;
    ASSERT_TRUE(win32::ToWide(c.bytes, &back));
    EXPECT_EQ(back, c.wide);
  }
  // A lead byte with nothing after it is no text in the code page.
  std::wstring w;
  EXPECT_FALSE(win32::ToWide("a\x95", &w));
}

TEST(CodePage, TextRulesOnShiftJisPathsUseTheSystemDefaults) {
  struct Case {
    std::string path, name, folder, ext;
  };
  const Case cases[] = {
      // The second byte of 表 is never a separator.
      {"C:\\d\\\x95\x5C.jpg", "\x95\x5C.jpg", "C:\\d\\", ".jpg"},
      {"C:\\\x83\x5C\\a.txt", "a.txt", "C:\\\x83\x5C\\", ".txt"},
      {"\x83\x5C\x95\x5C", "\x83\x5C\x95\x5C", "", ""},
      // ':' ends a drive name here.
      {"C:\xEA\xA2.b", "\xEA\xA2.b", "C:", ".b"},
      {"C:\\x.y\\\xEA\xA2", "\xEA\xA2", "C:\\x.y\\", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(text::ExtractFilePath(c.path), c.folder) << c.path;
    EXPECT_EQ(text::ExtractFileExt(c.path), c.ext) << c.path;
  }
}

TEST(CodePage, JoiningAfterAFolderThatEndsIn0x5CAddsTheSeparator) {
  EXPECT_EQ(fs::ResolveAgainst("C:\\\x95\x5C", "a.jpg"), "C:\\\x95\x5C\\a.jpg");
  EXPECT_EQ(fs::ResolveAgainst("C:\\x\\", "a.jpg"), "C:\\x\\a.jpg");
  EXPECT_EQ(fs::ResolveAgainst("C:\\x", "D:\\a.jpg"), "D:\\a.jpg");
  EXPECT_EQ(fs::ResolveAgainst("C:\\x", "\\\\srv\\s\\a"), "\\\\srv\\s\\a");
  EXPECT_TRUE(fs::IsAbsolutePath("c:/x"));
  EXPECT_FALSE(fs::IsAbsolutePath("C:x"));
  EXPECT_FALSE(fs::IsAbsolutePath("\x95\x5C"));
}

TEST(CodePage, NamingRuleCutsShiftJisNamesOnWholeCharacters) {
  const auto cp = text::CodePage::ShiftJis;
  // ソ's 0x5C and ー's 0x5B are second bytes, not a separator or a bracket.
  EXPECT_EQ(FirstTargetCandidate("\x83\x5C[1].gif", cp, '\\'), "\x83\x5C.gif");
  EXPECT_EQ(FirstTargetCandidate("\x83\x66\x81\x5B[2]\x81\x5B.png", cp, '\\'), "\x83\x66\x81\x5B.png");
  EXPECT_EQ(FirstTargetCandidate("\x95\x5C[3]", cp, '\\'), "\x95\x5C");
  EXPECT_EQ(NextTargetCandidate("\x95\x5C.jpg", ".jpg", 1, cp), "\x95\x5C[1].jpg");
  EXPECT_EQ(NextTargetCandidate("\xEA\xA2", "", 2, cp), "\xEA\xA2[2]");
}

// ---------------------------------------------------------------- listing

TEST(Listing, GivesShiftJisNamesDotsAndTheSystemsAttributeWord) {
  WinTree tree;
  for (const auto& c : kSjisNames) tree.WriteFile(c.wide, "x");
  tree.MakeDir(L"フォルダ");
  tree.WriteFile(L".dot", "d");
  const std::wstring hidden = tree.WriteFile(L"hidden.txt", "h");
  ASSERT_TRUE(::SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  const std::wstring ro = tree.WriteFile(L"ro.txt", "r");
  ASSERT_TRUE(::SetFileAttributesW(ro.c_str(), FILE_ATTRIBUTE_READONLY));

  KeepCurrentFolder keep;
  ASSERT_TRUE(fs::SetCurrentDirectory(tree.NarrowRoot()));
  auto listing = fs::DirListing::OpenCurrent();
  ASSERT_TRUE(listing);
  std::vector<fs::DirEntry> entries;
  fs::DirEntry e;
  while (listing->Next(e)) entries.push_back(e);
  auto find = [&](const std::string& n) -> const fs::DirEntry* {
    for (const auto& x : entries)
      if (x.name == n) return &x;
    return nullptr;
  };
  ASSERT_TRUE(find(".")) << "the listing of a folder begins with . and ..";
  ASSERT_TRUE(find(".."));
  EXPECT_EQ(find(".")->kind, fs::DirEntry::Kind::Folder);
  for (const auto& c : kSjisNames) {
    const auto* x = find(c.bytes);
    ASSERT_TRUE(x) << Hex(c.bytes);
    EXPECT_EQ(x->kind, fs::DirEntry::Kind::File);
    EXPECT_EQ(x->size, 1);
    // A new file carries ARCHIVE, as Windows gives it.
    EXPECT_EQ(x->attributes & fs::kAttrArchive, uint32_t{fs::kAttrArchive});
  }
  const auto* folder = find("\x83\x74\x83\x48\x83\x8B\x83\x5F");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->kind, fs::DirEntry::Kind::Folder);
  EXPECT_TRUE(folder->attributes & fs::kAttrDirectory);
  EXPECT_EQ(find("hidden.txt")->attributes & (fs::kAttrHidden | fs::kAttrSystem),
            uint32_t{fs::kAttrHidden | fs::kAttrSystem});
  EXPECT_TRUE(find("ro.txt")->attributes & fs::kAttrReadOnly);
  // A dot-file is an ordinary name on Windows. Wine reports it hidden unless
  // its ShowDotFiles setting is on, which the test prefix sets.
  EXPECT_FALSE(find(".dot")->attributes & fs::kAttrHidden);
  // Wine lists a folder sorted, as NTFS does (case-blind); it cannot show
  // the unsorted order of a FAT volume, so no order beyond the dots is
  // asserted here.
  EXPECT_EQ(fs::GetFileAttributes(tree.NarrowRoot() + "\\ro.txt"), find("ro.txt")->attributes);
}

TEST(Listing, DescribeAndQueriesAgreeWithTheListing) {
  WinTree tree;
  tree.WriteFile(L"表.jpg", "12345");
  const std::string root = tree.NarrowRoot();
  const auto d = fs::Describe(root + "\\\x95\x5C.jpg");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "\x95\x5C.jpg");
  EXPECT_EQ(d->size, 5);
  EXPECT_EQ(d->kind, fs::DirEntry::Kind::File);
  EXPECT_FALSE(fs::DirectoryExists(root + "\\\x95\x5C.jpg"));
  EXPECT_TRUE(fs::DirectoryExists(root));
  // The file test of a held folder: by bare name, a folder is no file, and
  // a name with a separator (or a stream's ':') is not one name.
  tree.MakeDir(L"sub");
  auto folder = fs::Folder::Open(root);
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->FileExists("\x95\x5C.jpg"));
  EXPECT_FALSE(folder->FileExists("missing"));
  EXPECT_FALSE(folder->FileExists("sub"));
  EXPECT_FALSE(folder->FileExists("sub\\x"));
  EXPECT_FALSE(folder->FileExists("\x95\x5C.jpg:stream"));
  EXPECT_EQ(fs::GetFileAttributes(root + "\\missing"), fs::kInvalidAttributes);
  EXPECT_FALSE(fs::Describe(root + "\\missing"));
}

// ---------------------------------------------------------------- folders

TEST(Folders, CreateDirMakesOneLevelAndFailsAsWindowsDoes) {
  WinTree tree;
  const std::string root = tree.NarrowRoot();
  EXPECT_TRUE(fs::CreateDir(root + "\\\x95\x5C"));
  EXPECT_TRUE(fs::DirectoryExists(root + "\\\x95\x5C"));
  // An existing folder: ERROR_ALREADY_EXISTS.
  EXPECT_FALSE(fs::CreateDir(root + "\\\x95\x5C"));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // A missing parent: ERROR_PATH_NOT_FOUND; nothing is made on the way.
  EXPECT_FALSE(fs::CreateDir(root + "\\no\\such"));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(fs::DirectoryExists(root + "\\no"));
}

TEST(Folders, CurrentFolderAndSavedFolderRoundTrip) {
  WinTree tree;
  tree.MakeDir(L"ソ\\表");
  KeepCurrentFolder keep;
  const std::string inner = tree.NarrowRoot() + "\\\x83\x5C\\\x95\x5C";
  auto before = fs::SavedFolder::Capture();
  ASSERT_TRUE(before);
  ASSERT_TRUE(fs::SetCurrentDirectory(inner));
  auto cwd = fs::GetCurrentDirectory();
  ASSERT_TRUE(cwd);
  // No final separator, though the last byte of 表 has its code.
  EXPECT_EQ(*cwd, inner);
  ASSERT_TRUE(before->Restore());
  EXPECT_NE(fs::GetCurrentDirectory(), inner);
  EXPECT_FALSE(fs::SetCurrentDirectory(tree.NarrowRoot() + "\\missing"));
}

TEST(Folders, IdentityIsTheSameHoweverTheFolderIsNamed) {
  WinTree tree;
  tree.MakeDir(L"a\\b");
  tree.MakeDir(L"c");
  const std::string root = tree.NarrowRoot();
  const auto ab = fs::IdentifyFolder(root + "\\a\\b");
  const auto ab2 = fs::IdentifyFolder(root + "\\a\\.\\..\\a\\b\\");
  const auto c = fs::IdentifyFolder(root + "\\c");
  ASSERT_TRUE(ab && ab2 && c);
  EXPECT_EQ(*ab, *ab2);
  EXPECT_FALSE(*ab == *c);
  tree.WriteFile(L"f", "x");
  EXPECT_FALSE(fs::IdentifyFolder(root + "\\f"));
  EXPECT_FALSE(fs::IdentifyFolder(root + "\\missing"));
}

TEST(Folders, PathsBeyondMaxPathWorkThroughTheLongForm) {
  WinTree tree;
  std::string path = tree.NarrowRoot();
  // 表 twice in each level: a 0x5C second byte in every component.
  const std::string level = "\x95\x5C\x95\x5C" + std::string(40, 'd');
  while (path.size() < 400) {
    path += "\\" + level;
    ASSERT_TRUE(fs::CreateDir(path)) << path.size();
  }
  const std::string file = path + "\\\x83\x5C.bin";
  ASSERT_GT(file.size(), size_t{MAX_PATH});
  auto folder = fs::Folder::Open(path);
  ASSERT_TRUE(folder);
  {
    fs::PendingFile f = fs::PendingFile::Create(*folder);
    ASSERT_TRUE(f.valid()) << ::GetLastError();
    ASSERT_TRUE(f.WriteExact("long", 4));
    ASSERT_EQ(f.Place("\x83\x5C.bin"), fs::PendingFile::Placed::Done);
  }
  EXPECT_TRUE(folder->FileExists("\x83\x5C.bin"));
  {
    // The walk enters such a folder and lists it. Wine takes a current
    // folder of any length; Windows takes one beyond MAX_PATH only for a
    // program that declares itself long-path aware on a system with long
    // paths enabled, which Wine cannot show.
    KeepCurrentFolder keep;
    ASSERT_TRUE(fs::SetCurrentDirectory(path));
    EXPECT_EQ(fs::GetCurrentDirectory(), path);
    const auto names = ListCurrent();
    EXPECT_NE(std::find(names.begin(), names.end(), "\x83\x5C.bin"), names.end());
  }
  const auto buf = fs::ReadWholeFile(file);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), buf.size()), "long");
  EXPECT_TRUE(fs::IdentifyFolder(path));
  std::wstring wide;
  ASSERT_TRUE(win32::ToWide(file, &wide));
  EXPECT_TRUE(::DeleteFileW(win32::LongForm(wide).c_str()));
  EXPECT_FALSE(folder->FileExists("\x83\x5C.bin"));
}

// ---------------------------------------------------------------- files

DWORD OtherProcessOpens(const std::wstring& path) {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring probe(self, n);
  probe = probe.substr(0, probe.rfind(L'\\') + 1) + L"win32_open_probe.exe";
  std::wstring cmd = L"\"" + probe + L"\" \"" + path + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(probe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
    ADD_FAILURE() << "cannot start the probe, error " << ::GetLastError();
    return 0xFFFFFFFF;
  }
  ::WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 0xFFFFFFFF;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return code;
}

// The names in a folder that are not the hidden names of pending files.
std::vector<std::wstring> FinalNames(const std::wstring& folder) {
  std::vector<std::wstring> out;
  for (const auto& n : test::NamesW(folder))
    if (n.rfind(L".quorvex-pending-", 0) != 0) out.push_back(n);
  return out;
}

std::vector<std::wstring> PendingNames(const std::wstring& folder) {
  std::vector<std::wstring> out;
  for (const auto& n : test::NamesW(folder))
    if (n.rfind(L".quorvex-pending-", 0) == 0) out.push_back(n);
  return out;
}

TEST(Files, ShareModeZeroTurnsAwayEveryOtherOpener) {
  WinTree tree;
  const std::wstring w = tree.WriteFile(L"表.jpg", "abc");
  const std::string path = win32::ToNarrow(w);
  {
    fs::File f = fs::File::Open(path, fs::File::Mode::ReadExisting);
    ASSERT_TRUE(f.valid());
    // In this process: a second open fails with a sharing violation.
    fs::File again = fs::File::Open(path, fs::File::Mode::ReadExisting);
    EXPECT_FALSE(again.valid());
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // In another process (Wine keeps share modes between the processes of
    // one prefix only, which is where the probe runs).
    EXPECT_EQ(OtherProcessOpens(w), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(OtherProcessOpens(w), 0u);
  }
  // A pending file is held the same way under its hidden name.
  auto folder = fs::Folder::Open(tree.NarrowRoot());
  ASSERT_TRUE(folder);
  fs::PendingFile p = fs::PendingFile::Create(*folder);
  ASSERT_TRUE(p.valid());
  const auto hidden = PendingNames(tree.root());
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(OtherProcessOpens(tree.Path(hidden[0])), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST(Files, ASharedReadGoesOnBesideTheProgramThatWritesTheFile) {
  WinTree tree;
  const std::wstring w = tree.WriteFile(L"caches.sqlite", "SQLite format 3");
  const std::string path = win32::ToNarrow(w);
  // The browser's own open, as SQLite makes it: reading and writing,
  // sharing both.
  HANDLE writer = ::CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE) << ::GetLastError();
  // The open that denies sharing is turned away; the shared read is not,
  // and reads what is there.
  EXPECT_FALSE(fs::File::Open(path, fs::File::Mode::ReadExisting).valid());
  fs::File shared = fs::File::Open(path, fs::File::Mode::ReadShared);
  ASSERT_TRUE(shared.valid()) << ::GetLastError();
  std::string head(6, '\0');
  ASSERT_TRUE(shared.ReadAt(0, head.data(), head.size()));
  EXPECT_EQ(head, "SQLite");
  // And the browser goes on writing while it is read.
  DWORD written = 0;
  EXPECT_TRUE(::WriteFile(writer, "x", 1, &written, nullptr));
  ::CloseHandle(writer);
}

TEST(Files, AFileOpenedForReadingTellsWhetherItChangedMeanwhile) {
  WinTree tree;
  const std::wstring w = tree.WriteFile(L"ソ", "old content");
  fs::File f = fs::File::Open(win32::ToNarrow(w), fs::File::Mode::ReadExisting);
  ASSERT_TRUE(f.valid());
  EXPECT_TRUE(f.Unchanged());
  // Share mode 0 keeps writers of the content out, but not an open for the
  // attributes alone, which may still move the last-write time.
  HANDLE h = ::CreateFileW(w.c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
  FILETIME later{};
  ::GetSystemTimeAsFileTime(&later);
  later.dwHighDateTime += 1;
  ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &later));
  ::CloseHandle(h);
  EXPECT_FALSE(f.Unchanged());
  // A folder is not a file to read.
  EXPECT_FALSE(fs::File::Open(tree.NarrowRoot(), fs::File::Mode::ReadExisting).valid());
  EXPECT_THROW(fs::ReadWholeFile(tree.NarrowRoot() + "\\missing"), Error);
}

// ---------------------------------------------------------------- pending files

TEST(PendingFiles, PlacingNeverReplacesWhatStandsUnderTheName) {
  WinTree tree;
  tree.WriteFile(L"ソ", "old content");
  tree.MakeDir(L"表");
  auto folder = fs::Folder::Open(tree.NarrowRoot());
  ASSERT_TRUE(folder);
  fs::PendingFile p = fs::PendingFile::Create(*folder);
  ASSERT_TRUE(p.valid());
  ASSERT_TRUE(p.WriteExact("new", 3));
  // A file that appears under the chosen name after the test and before
  // the placing is never replaced either.
  tree.WriteFile(L"疼", "came meanwhile");
  struct Case {
    const char* name;  // code page 932
    const wchar_t* wide;
    const char* content;  // what must still stand there; null for a folder
  } cases[] = {
      {"\x83\x5C", L"ソ", "old content"},
      {"\x95\x5C", L"表", nullptr},
      {"\xE1\x75", L"疼", "came meanwhile"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p.Place(c.name), fs::PendingFile::Placed::NameTaken) << c.name;
    if (c.content) EXPECT_EQ(test::ReadFileW(tree.Path(c.wide)), c.content);
    else EXPECT_TRUE(fs::DirectoryExists(win32::ToNarrow(tree.Path(c.wide))));
  }
  // Still pending, and still hidden: it can go under a free name.
  ASSERT_TRUE(p.valid());
  EXPECT_EQ(PendingNames(tree.root()).size(), 1u);
  EXPECT_EQ(p.Place("\xEA\xA2"), fs::PendingFile::Placed::Done);  // 瑤
  EXPECT_FALSE(p.valid());
  EXPECT_EQ(test::ReadFileW(tree.Path(L"瑤")), "new");
  // Placed, it looks like any new file: not hidden any more.
  const DWORD a = ::GetFileAttributesW(tree.Path(L"瑤").c_str());
  EXPECT_FALSE(a & FILE_ATTRIBUTE_HIDDEN) << a;
  EXPECT_TRUE(PendingNames(tree.root()).empty());
  // Names that are not one name are refused.
  fs::PendingFile q = fs::PendingFile::Create(*folder);
  for (const char* bad : {"", "a\\b", "a/b", "..", "."})
    EXPECT_EQ(q.Place(bad), fs::PendingFile::Placed::Failed) << bad;
  // One name whose ':' would name a stream of another file: refused as a
  // name, so that the caller can change it.
  EXPECT_EQ(q.Place("x:y"), fs::PendingFile::Placed::NameRefused);
  EXPECT_TRUE(q.valid());
}

TEST(PendingFiles, APendingFileIsNeverSeenUnderAFinalName) {
  WinTree tree;
  tree.WriteFile(L"kept", "k");
  auto folder = fs::Folder::Open(tree.NarrowRoot());
  ASSERT_TRUE(folder);
  const std::vector<std::wstring> before{L"kept"};
  {
    // Written and dropped: by Discard, and by the end of the object.
    fs::PendingFile discarded = fs::PendingFile::Create(*folder);
    fs::PendingFile dropped = fs::PendingFile::Create(*folder);
    ASSERT_TRUE(discarded.valid() && dropped.valid());
    ASSERT_TRUE(discarded.WriteExact("one", 3));
    ASSERT_TRUE(dropped.WriteExact("two", 3));
    EXPECT_EQ(FinalNames(tree.root()), before);
    const auto hidden = PendingNames(tree.root());
    ASSERT_EQ(hidden.size(), 2u);
    for (const auto& h : hidden) {
      const DWORD a = ::GetFileAttributesW(tree.Path(h).c_str());
      EXPECT_TRUE(a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_HIDDEN)) << a;
    }
    EXPECT_FALSE(folder->FileExists(win32::ToNarrow(hidden[0])) && folder->FileExists("one"));
    discarded.Discard();
    EXPECT_FALSE(discarded.valid());
    EXPECT_EQ(PendingNames(tree.root()).size(), 1u);
  }
  EXPECT_EQ(test::NamesW(tree.root()), before);
}

TEST(PendingFiles, CleanUpRemovesAbandonedPendingFilesOnly) {
  WinTree tree;
  // What a killed run leaves: a name of the pending form, marked hidden and
  // system as a pending file is, that no one holds any more.
  const std::wstring abandoned = tree.WriteFile(L".quorvex-pending-1-1-ab", "half");
  ASSERT_TRUE(::SetFileAttributesW(abandoned.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  // No leftover of a run: the user's own file under the prefix, and a name
  // of the pending form without the mark (made by hand, or a copy).
  tree.WriteFile(L".quorvex-pending-notes.jpg", "the user's notes");
  const std::wstring unmarked = tree.WriteFile(L".quorvex-pending-2-2-cd", "made by hand");
  ASSERT_TRUE(::SetFileAttributesW(unmarked.c_str(), FILE_ATTRIBUTE_HIDDEN));
  // A folder and a file that only look alike are not pending files.
  tree.MakeDir(L".quorvex-pending-folder");
  tree.WriteFile(L"quorvex-pending-x", "x");
  // The search pattern ignores case; the clean-up must not.
  tree.WriteFile(L".QUORVEX-PENDING-upper", "u");
  auto folder = fs::Folder::Open(tree.NarrowRoot());
  ASSERT_TRUE(folder);
  fs::PendingFile live = fs::PendingFile::Create(*folder);
  ASSERT_TRUE(live.valid());
  ASSERT_TRUE(live.WriteExact("live", 4));
  // Another handle on the same folder, as another run in the same
  // destination would hold.
  auto other = fs::Folder::Open(tree.NarrowRoot());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->RemoveAbandonedPending(), 1);
  const auto names = test::NamesW(tree.root());
  EXPECT_EQ(std::count(names.begin(), names.end(), L".quorvex-pending-1-1-ab"), 0);
  EXPECT_EQ(test::ReadFileW(tree.Path(L".quorvex-pending-notes.jpg")), "the user's notes");
  EXPECT_EQ(test::ReadFileW(tree.Path(L".quorvex-pending-2-2-cd")), "made by hand");
  EXPECT_EQ(std::count(names.begin(), names.end(), L".quorvex-pending-folder"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), L"quorvex-pending-x"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), L".QUORVEX-PENDING-upper"), 1);
  // The live one, the folder, the user's file and the unmarked one.
  EXPECT_EQ(PendingNames(tree.root()).size(), 4u);
  EXPECT_EQ(other->RemoveAbandonedPending(), 0);
  ASSERT_EQ(live.Place("done"), fs::PendingFile::Placed::Done);
  EXPECT_EQ(test::ReadFileW(tree.Path(L"done")), "live");
}

TEST(PendingFiles, TheHeldFolderCannotBeMovedWhileTheRunHoldsIt) {
  WinTree tree;
  tree.MakeDir(L"dst");
  const std::wstring dst = tree.Path(L"dst");
  const std::wstring moved = tree.Path(L"moved");
  {
    auto folder = fs::Folder::Open(win32::ToNarrow(dst));
    ASSERT_TRUE(folder);
    const auto id = folder->Identity();
    ASSERT_TRUE(id);
    EXPECT_EQ(id, fs::IdentifyFolder(win32::ToNarrow(dst)));
    // Moving and removing take delete access, which the folder's handle
    // does not share.
    EXPECT_FALSE(::MoveFileExW(dst.c_str(), moved.c_str(), 0));
    const DWORD err = ::GetLastError();
    EXPECT_TRUE(err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED) << err;
    EXPECT_FALSE(::RemoveDirectoryW(dst.c_str()));
    // Files are still made and placed in it.
    fs::PendingFile p = fs::PendingFile::Create(*folder);
    ASSERT_TRUE(p.valid());
    EXPECT_EQ(p.Place("f"), fs::PendingFile::Placed::Done);
    EXPECT_TRUE(folder->FileExists("f"));
  }
  // Let go, the folder moves as any other.
  EXPECT_TRUE(::MoveFileExW(dst.c_str(), moved.c_str(), 0)) << ::GetLastError();
  EXPECT_EQ(test::ReadFileW(moved + L"\\f"), "");
}

TEST(Files, AllThreeTimesAreSetAndReadBack) {
  WinTree tree;
  const std::string path = win32::ToNarrow(tree.Path(L"表.jpg"));
  SystemTime st{2001, 2, 0, 3, 4, 5, 6, 789};
  FileTime creation, access, write;
  ASSERT_TRUE(SystemTimeToFileTime(st, &creation));
  // The last access after the last write: a Linux file system mounted
  // relatime (under Wine) moves an access time that is older than the
  // last write at the next open.
  write = FileTime::FromTicks(creation.ticks() + 12345678901ULL);
  access = FileTime::FromTicks(creation.ticks() + 98765432101ULL);
  auto folder = fs::Folder::Open(tree.NarrowRoot());
  ASSERT_TRUE(folder);
  {
    fs::PendingFile p = fs::PendingFile::Create(*folder);
    ASSERT_TRUE(p.valid());
    ASSERT_TRUE(p.WriteExact("abc", 3));
    ASSERT_TRUE(p.SetTimes(creation, access, write));
    ASSERT_EQ(p.Place("\x95\x5C.jpg"), fs::PendingFile::Placed::Done);
  }
  // Read back without opening the file: under Wine a new open lets a Linux
  // file system mounted relatime move the access time, which is older than
  // the change time that setting the times made.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(::GetFileAttributesExW(tree.Path(L"表.jpg").c_str(), GetFileExInfoStandard, &data));
  FileTime c, a, w;
  a = FileTime{data.ftLastAccessTime.dwLowDateTime, data.ftLastAccessTime.dwHighDateTime};
  {
    FileTime unusedAccess;
    fs::File f = fs::File::Open(path, fs::File::Mode::ReadExisting);
    ASSERT_TRUE(f.valid());
    ASSERT_TRUE(f.GetTimes(&c, &unusedAccess, &w));
  }
  const auto described = fs::Describe(path);
  ASSERT_TRUE(described);
  EXPECT_EQ(described->lastWrite.ticks(), write.ticks());
  // To the 100 ns, as NTFS keeps them.
  EXPECT_EQ(w.ticks(), write.ticks());
  EXPECT_EQ(a.ticks(), access.ticks());
  // Windows keeps the creation time that was set. Wine cannot: it has no
  // place for it on a Linux file system and reports the last-write time
  // instead, so under Wine only that the value is one of the two is checked.
  EXPECT_TRUE(c.ticks() == creation.ticks() || c.ticks() == write.ticks()) << "creation " << c.ticks();
  if (c.ticks() != creation.ticks())
    std::printf("note: this system does not keep the creation time (Wine)\n");
}

TEST(Files, ReadAndWriteOfSeveralMegabytesArriveWhole) {
  WinTree tree;
  const std::string path = tree.NarrowRoot() + "\\big";
  std::string data(5 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 11));
  {
    auto folder = fs::Folder::Open(tree.NarrowRoot());
    ASSERT_TRUE(folder);
    fs::PendingFile f = fs::PendingFile::Create(*folder);
    ASSERT_TRUE(f.WriteExact(data.data(), data.size()));
    ASSERT_EQ(f.Place("big"), fs::PendingFile::Placed::Done);
  }
  const auto buf = fs::ReadWholeFile(path);
  ASSERT_EQ(buf.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), reinterpret_cast<const char*>(buf.data())));
  fs::File f = fs::File::Open(path, fs::File::Mode::ReadExisting);
  std::string more(data.size() + 1, '\0');
  EXPECT_FALSE(f.ReadExact(more.data(), more.size()));
}

// ------------------------------------------------ names with no code page form

TEST(Unconvertible, NamesAreListedOpenedAndCopiedUnderTheirRealName) {
  WinTree tree;
  // é and the Hangul syllable have no form in code page 932; 😀 is a
  // surrogate pair.
  const std::wstring odd = L"caf\u00E9\uAC00\U0001F600.jpg";
  tree.WriteFile(L"src\\" + odd, "odd content");
  tree.WriteFile(L"src\\表.jpg", "plain content");
  tree.MakeDir(L"dst");
  const std::string derived = win32::ToNarrow(odd);
  EXPECT_EQ(derived, "caf?00E9?AC00?D83D?DE00.jpg");
  std::wstring back;
  ASSERT_TRUE(win32::ToWide(derived, &back));
  EXPECT_EQ(back, odd);

  KeepCurrentFolder keep;
  ASSERT_TRUE(fs::SetCurrentDirectory(win32::ToNarrow(tree.Path(L"src"))));
  const auto names = ListCurrent();
  EXPECT_NE(std::find(names.begin(), names.end(), derived), names.end());
  EXPECT_EQ(text::ExtractFileExt(derived), ".jpg");

  // A whole run: both files are copied, the odd one under its own name.
  HeadlessWindow window;
  CopyEngine engine(window);
  window.texts[Control::Edit1] = win32::ToNarrow(tree.Path(L"src"));
  window.texts[Control::Edit2] = win32::ToNarrow(tree.Path(L"dst"));
  window.checks[Control::CheckBox1] = false;
  engine.StartCopyRun();
  EXPECT_TRUE(window.messages.empty()) << window.messages.front();
  const auto copied = test::NamesW(tree.Path(L"dst"));
  EXPECT_EQ(copied, (std::vector<std::wstring>{odd, L"表.jpg"}));
  EXPECT_EQ(test::ReadFileW(tree.Path(L"dst\\" + odd)), "odd content");
}

// ---------------------------------------------------------------- time calls

TEST(TimeCalls, AgreeWithTheSystemsOwn) {
  struct Case {
    SystemTime st;
    bool valid;
    // Wine's SystemTimeToFileTime takes every year divisible by 4 as a leap
    // year, so it accepts 29 February of 2100, which Windows refuses. There
    // the system's answer is not compared; ours is checked against the
    // calendar.
    bool wineAcceptsIt = false;
  };
  const Case cases[] = {
      {{1601, 1, 0, 1, 0, 0, 0, 0}, true},         {{1970, 1, 4, 1, 0, 0, 0, 0}, true},
      {{2000, 2, 2, 29, 23, 59, 59, 999}, true},   {{2021, 2, 0, 30, 0, 0, 0, 0}, false},
      {{2100, 2, 0, 29, 0, 0, 0, 0}, false, true}, {{30827, 12, 0, 31, 23, 59, 59, 999}, true},
      {{1600, 12, 0, 31, 0, 0, 0, 0}, false},      {{2024, 13, 0, 1, 0, 0, 0, 0}, false},
      {{2024, 1, 0, 1, 24, 0, 0, 0}, false},       {{2024, 1, 0, 1, 0, 60, 0, 0}, false},
  };
  for (const auto& c : cases) {
    const SystemTime& st = c.st;
    SYSTEMTIME w{st.year, st.month,  st.dayOfWeek, st.day,
                 st.hour, st.minute, st.second,    st.milliseconds};
    FILETIME sys{};
    FileTime ours{};
    const bool sysOk = ::SystemTimeToFileTime(&w, &sys) != 0;
    const bool ourOk = SystemTimeToFileTime(st, &ours);
    EXPECT_EQ(ourOk, c.valid) << st.year << "-" << st.month << "-" << st.day;
    if (!c.wineAcceptsIt || !sysOk) {
      EXPECT_EQ(sysOk, c.valid) << st.year << "-" << st.month << "-" << st.day;
    }
    if (sysOk && ourOk) {
      EXPECT_EQ(ours.low, sys.dwLowDateTime);
      EXPECT_EQ(ours.high, sys.dwHighDateTime);
    }
  }
  const uint64_t ticks[] = {
      0, 1, 0xFFFFFFFFull, 0x100000000ull, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull};
  for (uint64_t a : ticks)
    for (uint64_t b : ticks) {
      const FILETIME fa{static_cast<DWORD>(a), static_cast<DWORD>(a >> 32)};
      const FILETIME fb{static_cast<DWORD>(b), static_cast<DWORD>(b >> 32)};
      EXPECT_EQ(CompareFileTime(FileTime::FromTicks(a), FileTime::FromTicks(b)),
                ::CompareFileTime(&fa, &fb));
    }
}

}  // namespace
}  // namespace qv
