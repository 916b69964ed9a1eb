// Any bytes as a recording: the parser must answer with a recording or an error, never
// crash; whatever parses must survive the frame filter and write back out.
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "blocker/EvdevFrameFilter.h"
#include "blocker/EvemuFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  stillhand::evemu::ParseError error;
  auto rec = stillhand::evemu::parse(in, "fuzz", error);
  if (!rec) {
    if (error.message.empty()) __builtin_trap();  // a failure must say why
    return 0;
  }
  // Every scroll method, the device's default among them, whether the device offers it or not.
  const auto pick = size % 5;
  std::optional<stillhand::ScrollMethod> method;
  if (pick < 4) method = static_cast<stillhand::ScrollMethod>(pick);
  auto filter = std::make_unique<stillhand::EvdevFrameFilter>(rec->device, &stillhand::swipeVerdict,
                                                              stillhand::EvdevStartState{}, method);
  std::size_t forwarded = 0;
  for (const input_event& e : rec->events)
    forwarded += filter->push(e).size();
  forwarded += filter->neutral().size();
  std::ostringstream out;
  stillhand::evemu::writeHeader(out, rec->device);
  std::istringstream again(out.str());
  if (!stillhand::evemu::parse(again, "rewritten", error)) __builtin_trap();
  return forwarded > 0 ? 0 : 0;
}
