#pragma once
// <windows.h> for the Win32 layer and the Windows tests. Its A/W macros of
// the same names as the layer's own functions are taken away, so that
// qv::fs::GetCurrentDirectory stays itself; the W functions are called by
// their full names.

#include <windows.h>

#undef GetCurrentDirectory
#undef SetCurrentDirectory
#undef GetFileAttributes
#undef CreateDirectory
#undef CreateFile
