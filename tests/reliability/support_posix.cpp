// What the reliability suites need to know of POSIX's file layer.

#include "tests/reliability/support.h"

namespace qv::test {

bool TimeQueryHasASecondForm() { return true; }

}  // namespace qv::test
