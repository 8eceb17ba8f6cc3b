// The selection by URL, host and media type: the glob, the host of a URL,
// the usual type of an extension, and a run over the real cache entries
// that keeps one site's resources only.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "engine/copy_engine.h"
#include "engine/origin_selection.h"
#include "platform/fault_injection.h"
#include "tests/engine/test_support.h"

namespace qv {
namespace {

namespace sfs = std::filesystem;

// Each case is matched as a whole: '*' takes any run of characters, the empty run too, '?' takes
// exactly one, and letters are compared case by case, so "*.png" misses a URL that goes on with
// "?x=1" while "*.png*" takes it.
TEST(OriginSelection, GlobsMatchTheWholeUrl) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  for (const Case& c : {
           Case{"https://*.example.org/*", "https://cdn.example.org/a/b.png", true},
           Case{"https://*.example.org/*", "https://example.org/a.png", false},
           Case{"https://*.example.org/*", "http://cdn.example.org/a.png", false},
           Case{"*/img/*", "http://127.0.0.1:40349/img/thumb.png?size=small", true},
           Case{"*.png", "http://h/a.png?x=1", false},
           Case{"*.png*", "http://h/a.png?x=1", true},
           Case{"http://h/?.gif", "http://h/a.gif", true},
           Case{"http://h/?.gif", "http://h/ab.gif", false},
           Case{"*", "", true},
           Case{"", "", true},
           Case{"", "x", false},
           Case{"a*b*c", "aXXbYYc", true},
           Case{"a*b*c", "aXXbYY", false},
           Case{"HTTP://H/*", "http://h/a", false},
       }) {
    // The pattern and text are streamed on failure, so a failing row names itself.
    EXPECT_EQ(GlobMatches(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
  }
}

// Each case keeps a URL only when its host is the given one or ends in "." plus it, compared
// without regard to case and with any user part and port set aside; "badexample.org" and
// "example.org.evil.net" only end or begin alike and are not kept.
TEST(OriginSelection, HostsTakeTheirSubdomainsAndNothingThatOnlyEndsAlike) {
  struct Case {
    const char* host;
    const char* url;
    bool keep;
  };
  for (const Case& c : {
           Case{"example.org", "https://example.org/", true},
           Case{"example.org", "https://img.cdn.EXAMPLE.org/x", true},
           Case{"example.org", "https://badexample.org/x", false},
           Case{"example.org", "https://user@example.org:8443/x", true},
           Case{"example.org", "https://example.org.evil.net/x", false},
           Case{"127.0.0.1", "http://127.0.0.1:40349/img/a.png", true},
           Case{"[::1]", "http://[::1]:80/a", true},
           Case{"example.org", "about:home", false},
           Case{"example.org", "", false},
       }) {
    // A fresh selection for each case holds just that one host.
    OriginSelection s;
    s.hosts = {c.host};
    EXPECT_EQ(s.KeepsUrl(c.url), c.keep) << c.host << " " << c.url;
  }
}

TEST(OriginSelection, TypesMatchExactlyOrByTheirTopLevelType) {
  struct Case {
    std::vector<std::string> types;
    const char* type;
    bool keep;
  };
  for (const Case& c : {
           Case{{"image/*"}, "image/png", true},
           Case{{"image/*"}, "imagex/png", false},
           Case{{"image/*"}, "", false},
           Case{{"IMAGE/PNG"}, "image/png", true},
           Case{{"image/png"}, "image/pngx", false},
           Case{{"audio/*", "video/mp4"}, "video/mp4", true},
           Case{{"audio/*", "video/mp4"}, "video/webm", false},
           Case{{"*/*"}, "", true},
           Case{{}, "", true},
       }) {
    OriginSelection s;
    s.types = c.types;
    EXPECT_EQ(s.KeepsType(c.type), c.keep) << c.type;
  }
  // The extension is looked up with its dot and without regard to case; an unknown or empty one
  // gives an empty type.
  EXPECT_EQ(UsualMediaType(".JPG"), "image/jpeg");
  EXPECT_EQ(UsualMediaType(".mp3"), "audio/mpeg");
  EXPECT_EQ(UsualMediaType(".xyz"), "");
  EXPECT_EQ(UsualMediaType(""), "");
}

// Each case runs over the cached entries and two ordinary files, and the exact set of copies in
// the destination is compared, so a copy too many fails as surely as one too few.
TEST(OriginSelection, ARunKeepsOnlyTheSelectedResourcesAndFiles) {
  struct Case {
    const char* name;
    OriginSelection selection;
    std::set<std::string> copies;
  };
  OriginSelection images;
  images.types = {"image/*"};
  OriginSelection imgPath;
  imgPath.urlPatterns = {"*/img/*"};
  OriginSelection otherHost;
  otherHost.hosts = {"example.org"};
  OriginSelection both;
  both.urlPatterns = {"*/media/*"};
  both.types = {"audio/*"};
  for (const Case& c : {
           Case{"images: the resources of an image type and the ordinary gif",
                images,
                {"thumb.png", "日本.png", "noext.png", "icon.svg", "photo space.jpg", "logo.gif"}},
           Case{"a URL pattern: no ordinary file",
                imgPath,
                {"thumb.png", "日本.png", "noext.png", "icon.svg", "photo space.jpg"}},
           Case{"a host that served nothing", otherHost, {}},
           Case{"a pattern and a type together", both, {"sound.mp3"}},
       }) {
    SCOPED_TRACE(c.name);
    // A tree of its own for each case, so no copy of an earlier case is in the destination.
    test::TempTree tree("qv-select");
    const std::string src = tree.MakeDir("src");
    const std::string dest = tree.MakeDir("dest");
    // The ordinary gif is kept only where a selection by type takes it, by its extension's usual
    // type, and its "[1]" is cleaned from the copy's name, giving "logo.gif".
    tree.WriteFile("src/logo[1].gif", "gif");
    tree.WriteFile("src/notes.pdf", "pdf");
    sfs::create_directories(src + "/cache");
    // Only the fixture's regular files are copied into the walked cache folder.
    for (const auto& f : sfs::directory_iterator(std::string(QV_CACHE_FIXTURES) + "/chromium"))
      if (f.is_regular_file()) sfs::copy_file(f.path(), src + "/cache/" + f.path().filename().string());
    test::RecordingWindow window;
    window.texts[Control::Edit1] = src;
    window.texts[Control::Edit2] = dest;
    // ".pdf" is on the list, so notes.pdf is never copied only because the selection leaves it
    // out.
    window.memo1 = {".png", ".svg", ".jpg", ".gif", ".mp3", ".pdf", ".css", ".json", ".html"};
    CopyEngine engine(window);
    // The selection is the case's own, which lives until the loop ends, so the pointer outlives
    // the run.
    engine.Selection = &c.selection;
    fault::Disarm disarm;
    engine.StartCopyRun();
    std::set<std::string> copies;
    for (const auto& f : sfs::directory_iterator(dest)) copies.insert(f.path().filename().string());
    EXPECT_EQ(copies, c.copies);
  }
}

}  // namespace
}  // namespace qv
