#pragma once

#include <cstddef>
#include <cstring>

#include <linux/input.h>

#include <unistd.h>

namespace stillhand::testing {

// The bare forwarder the input service is measured against: whole frames from `in` to `out`
// as they come, one write each time, a frame's start held until its SYN_REPORT arrives.
class FrameForwarder {
 public:
  void drain(int in, int out) {
    for (;;) {
      const ssize_t n = ::read(in, buffer_ + held_, (kSize - held_) * sizeof(input_event));
      if (n <= 0) return;
      held_ += static_cast<std::size_t>(n) / sizeof(input_event);
      std::size_t end = 0;
      for (std::size_t i = 0; i < held_; ++i) {
        if (buffer_[i].type == EV_SYN && buffer_[i].code == SYN_REPORT) end = i + 1;
      }
      if (end > 0) {
        [[maybe_unused]] auto w = ::write(out, buffer_, end * sizeof(input_event));
        std::memmove(buffer_, buffer_ + end, (held_ - end) * sizeof(input_event));
        held_ -= end;
      }
      if (held_ == kSize) held_ = 0;  // a frame longer than the buffer: not from our source
    }
  }

 private:
  static constexpr std::size_t kSize = 256;
  input_event buffer_[kSize];
  std::size_t held_ = 0;
};

}  // namespace stillhand::testing
