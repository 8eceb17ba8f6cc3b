#pragma once
// The process-wide set-up that the platform layer needs before the first
// file is opened. Every program that runs the engine calls it once, at the
// start of main.

namespace qv {

void SetUpProcess();

}  // namespace qv
