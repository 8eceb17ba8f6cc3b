#pragma once
// How often a window paints while a run goes on. Every paint of the run's
// counters costs the run its time (on a virtual X server or under Wine,
// several milliseconds), and the faster the run, the more of it that is.
// A label paint therefore waits at least a frame and at least kShare times
// what the last paint cost, up to kLongestWait: the paints take at most
// about one part in kShare of the run, and a counter still moves several
// times a second. A paint of the whole window is never held back.
#include <algorithm>
#include <chrono>

namespace qv::ui {

class PaintPacing {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kShare = 50;
  static constexpr Clock::duration kLongestWait = std::chrono::milliseconds(250);

  explicit PaintPacing(Clock::duration frame, Clock::duration longestWait = kLongestWait)
      : frame_(frame), longestWait_(longestWait), wait_(frame) {}

  // True when a label paint started at `now` is due.
  bool Due(Clock::time_point now) const { return now - last_ >= wait_; }

  // Records a paint that began at `began` and ended at `ended`.
  void Painted(Clock::time_point began, Clock::time_point ended) {
    last_ = ended;
    wait_ =
        std::clamp<Clock::duration>((ended - began) * kShare, frame_, std::max(frame_, longestWait_));
  }

  Clock::duration Wait() const { return wait_; }

 private:
  Clock::duration frame_;
  Clock::duration longestWait_;
  Clock::duration wait_;
  Clock::time_point last_{};
};

}  // namespace qv::ui
