#include "platform/fake/FakeEventTap.h"

namespace stillhand::platform::fake {

class FakeEventTapService::FakeTap final : public Tap {
 public:
  FakeTap(FakeEventTapService& owner, TapCallback callback) : owner_(owner), callback_(callback) {}
  ~FakeTap() override {
    --owner_.live;
    if (owner_.current_ == this) owner_.current_ = nullptr;
  }
  void enable(bool on) override {
    enabled_ = on;
    owner_.enableCalls.push_back(on);
  }
  void setOnLost(std::function<void()> lost) override { lost_ = std::move(lost); }
  TapVerdict deliver(std::uint32_t type, const ScrollFields& fields) const {
    return enabled_ ? callback_(type, fields) : TapVerdict::pass;
  }
  void lose() {
    enabled_ = false;
    if (lost_) lost_();
  }

 private:
  FakeEventTapService& owner_;
  TapCallback callback_;
  std::function<void()> lost_;
  bool enabled_ = false;
};

std::unique_ptr<Tap> FakeEventTapService::createTap(TapCallback callback) {
  if (refuse) return nullptr;
  auto tap = std::make_unique<FakeTap>(*this, callback);
  ++created;
  ++live;
  current_ = tap.get();
  return tap;
}

TapVerdict FakeEventTapService::deliver(std::uint32_t type, const ScrollFields& fields) {
  return current_ ? current_->deliver(type, fields) : TapVerdict::pass;
}

bool FakeEventTapService::lose() {
  if (!current_) return false;
  current_->lose();
  return true;
}

FakeEventTapService& fakeEventTapService() {
  static FakeEventTapService service;
  return service;
}

}  // namespace stillhand::platform::fake

namespace stillhand::platform {
EventTapService& eventTapService() {
  return fake::fakeEventTapService();
}
}  // namespace stillhand::platform
