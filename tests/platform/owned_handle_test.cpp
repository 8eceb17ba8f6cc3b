// The one owner of the layer's native handles: it closes its handle exactly
// once, whoever holds it last, and never one that it gave up.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/handle.h"

namespace qv {
namespace {

using fs::OwnedHandle;

int OpenNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(OwnedHandle, ClosesItsHandleWhenItGoes) {
  const int fd = OpenNull();
  ASSERT_GE(fd, 0);
  {
    OwnedHandle h(fd);
    EXPECT_TRUE(h.valid());
    EXPECT_EQ(h.get(), fd);
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));
}

TEST(OwnedHandle, AMoveHandsTheHandleOverAndLeavesNothingToClose) {
  const int fd = OpenNull();
  ASSERT_GE(fd, 0);
  OwnedHandle later;
  {
    OwnedHandle first(fd);
    OwnedHandle second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(first.get(), fs::NoNativeHandle());
    EXPECT_EQ(second.get(), fd);
    later = std::move(second);
    EXPECT_FALSE(second.valid());
  }
  // Neither of the owners that went closed it.
  EXPECT_TRUE(IsOpen(fd));
  EXPECT_TRUE(later.Close());
  EXPECT_FALSE(later.valid());
  EXPECT_FALSE(IsOpen(fd));
  // A second close closes nothing, and succeeds.
  EXPECT_TRUE(later.Close());
}

TEST(OwnedHandle, AMoveOntoAnOwnerClosesTheHandleThatItHeld) {
  const int a = OpenNull();
  const int b = OpenNull();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  OwnedHandle ha(a);
  OwnedHandle hb(b);
  ha = std::move(hb);
  EXPECT_FALSE(IsOpen(a));
  EXPECT_TRUE(IsOpen(b));
  EXPECT_EQ(ha.get(), b);
  // A move onto itself keeps the handle.
  OwnedHandle& self = ha;
  ha = std::move(self);
  EXPECT_TRUE(ha.valid());
  EXPECT_TRUE(IsOpen(b));
}

TEST(OwnedHandle, AHandleGivenUpIsNeverClosedByTheOwner) {
  const int fd = OpenNull();
  ASSERT_GE(fd, 0);
  {
    OwnedHandle h(fd);
    EXPECT_EQ(h.Release(), fd);
    EXPECT_FALSE(h.valid());
  }
  EXPECT_TRUE(IsOpen(fd));
  close(fd);
}

}  // namespace
}  // namespace qv
