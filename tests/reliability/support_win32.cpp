// What the reliability suites need to know of the Win32 file layer.

#include "tests/reliability/support.h"

namespace qv::test {

bool TimeQueryHasASecondForm() { return false; }

}  // namespace qv::test
