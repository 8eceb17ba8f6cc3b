// The duplicate check on its own: what it answers, when it compares, and
// what it leaves registered.

#include <gtest/gtest.h>

#include <string>

#include "engine/duplicate_check.h"
#include "platform/text.h"

namespace qv {
namespace {

// One row of the table: whether first.jpg is checked into the index before second.jpg, what the
// comparison callback answers for second.jpg, the answer expected for it, and whether the callback
// ran at all.
struct CheckCase {
  const char* name;
  bool twinRegistered;
  bool sameBytes;
  Duplication answer;
  bool compared;
};

const CheckCase kChecks[] = {
    {"no-twin", false, true, Duplication::New, false},
    {"twin-of-the-same-bytes", true, true, Duplication::Duplicate, true},
    {"twin-of-other-bytes", true, false, Duplication::TwinDiffers, true},
};

class DuplicateChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(DuplicateChecks, AnswersFromTheIndexAndTheComparisonAndRegistersOnlyANewFile) {
  const CheckCase& c = GetParam();
  DuplicateIndex index;
  // All three checks use this one print, so every file meets the same entry; the values matter
  // only in being equal.
  const ContentPrint print{0x1234u, 10};
  Twin twin;
  // ASSERT rather than EXPECT: if first.jpg did not come back New, every later expectation would
  // rest on an index in the wrong state.
  if (c.twinRegistered) {
    ASSERT_EQ(CheckDuplicate(index, print, "first.jpg", "/a", nullptr, twin,
                             [](const Twin&) { return false; }),
              Duplication::New);
  }
  // The twin's path is folder, separator, name, so "/a" and "first.jpg" come back joined by the
  // platform's separator.
  const std::string sep(1, text::PathSeparator());
  int comparisons = 0;
  std::string comparedWith;
  const Duplication answer =
      CheckDuplicate(index, print, "second.jpg", "/b", nullptr, twin, [&](const Twin& t) {
        ++comparisons;
        comparedWith = t.path;
        return c.sameBytes;
      });
  EXPECT_EQ(answer, c.answer);
  EXPECT_EQ(comparisons, c.compared ? 1 : 0);
  if (c.compared) {
    EXPECT_EQ(comparedWith, "/a" + sep + "first.jpg");
  }
  // Only a new file is registered: a third file of the same print finds
  // the one file that is.
  Twin third;
  std::string seenPath;
  EXPECT_EQ(CheckDuplicate(index, print, "third.jpg", "/c", nullptr, third,
                           [&](const Twin& t) {
                             seenPath = t.path;
                             return false;
                           }),
            Duplication::TwinDiffers);
  EXPECT_EQ(seenPath, c.twinRegistered ? "/a" + sep + "first.jpg" : "/b" + sep + "second.jpg");
  EXPECT_EQ(index.IndexCount(), 1u);
}

// Hyphens are replaced because gtest accepts only letters, digits and underscores in parameter
// names.
INSTANTIATE_TEST_SUITE_P(Cases, DuplicateChecks, ::testing::ValuesIn(kChecks), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (ch == '-') ch = '_';
  return n;
});

}  // namespace
}  // namespace qv
