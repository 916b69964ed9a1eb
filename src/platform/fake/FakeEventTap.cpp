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
  TapVerdict deliver(std::uint32_t type, const ScrollFields& fields) const {
    return enabled_ ? callback_(type, fields) : TapVerdict::pass;
  }

 private:
  FakeEventTapService& owner_;
  TapCallback callback_;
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
