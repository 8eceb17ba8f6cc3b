// The main function of every GoogleTest suite: the process is set up as the
// programs set it up before the first test runs.

#include <gtest/gtest.h>

#include "platform/process.h"

int main(int argc, char** argv) {
  qv::SetUpProcess();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
