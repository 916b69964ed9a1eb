/*
 * Lists the event nodes in a directory and describes each from small sysfs text files, without
 * opening the device itself. The candidate search takes the sorted node names, reads a description
 * for each and keeps those that pass the candidate test. A description is built from one-value
 * files through helpers that report failure by returning false and filling an error text. Nothing
 * is cached, so each call shows the tree as it is at that moment.
 */
#include "platform/linux/evdev/InputNodes.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include <dirent.h>

#include "platform/linux/evdev/CloneIdentity.h"

namespace stillhand::platform::evdev {
namespace {

// An empty file counts as success and gives an empty string; only a file that cannot be opened is
// an error. Trailing newlines and spaces are cut, which the number parsing needs because it must
// consume the whole text.
bool readFile(const std::string& path, std::string& out, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = errnoText(path, errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return true;
}

bool readHex16(const std::string& path, std::uint16_t& value, std::string& error) {
  std::string text;
  if (!readFile(path, text, error)) return false;
  unsigned parsed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed, 16);
  // Stopping before the end means trailing junk, and empty text fails through ec. The range check
  // comes before the narrowing cast, which would otherwise turn 10003 into 0003.
  if (ec != std::errc{} || end != text.data() + text.size() || parsed > 0xFFFF) {
    error = path + ": not a 16-bit hexadecimal number";
    return false;
  }
  value = static_cast<std::uint16_t>(parsed);
  return true;
}

template <std::size_t N>
bool readBitmap(const std::string& path, std::bitset<N>& bits, std::string& error) {
  std::string text;
  if (!readFile(path, text, error)) return false;
  const auto words = parseBitmap(text);
  if (!words) {
    error = path + ": not a capability bitmap";
    return false;
  }
  // copyBits only sets bits and ignores those at N or above, so the caller must pass an empty
  // bitset.
  copyBits(*words, bits);
  return true;
}

// "event12" → 12; anything else → nothing.
std::optional<unsigned> eventNumber(std::string_view name) {
  constexpr std::string_view prefix = "event";
  // A bare "event" is refused here, while "event12x" passes and is refused below, where parsing
  // stops at the x.
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return {};
  unsigned n = 0;
  const char* first = name.data() + prefix.size();
  const char* last = name.data() + name.size();
  const auto [end, ec] = std::from_chars(first, last, n);
  if (ec != std::errc{} || end != last) return {};
  return n;
}

}  // namespace

std::string errnoText(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

std::optional<std::vector<std::uint64_t>> parseBitmap(std::string_view text) {
  std::vector<std::uint64_t> mostFirst;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n'))
      ++i;
    if (i == text.size()) break;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\n')
      ++j;
    std::uint64_t word = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + j, word, 16);
    if (ec != std::errc{} || end != text.data() + j) return std::nullopt;
    mostFirst.push_back(word);
    i = j;
  }
  // Blank text is a failure, while "0" is a valid bitmap with no bits set.
  if (mostFirst.empty()) return std::nullopt;
  // "3 0 0 fffe" becomes fffe, 0, 0, 3, so the 3 lands in word 3 and stands for bits 192 and 193.
  std::reverse(mostFirst.begin(), mostFirst.end());
  return mostFirst;
}

std::optional<NodeInfo> readNodeInfo(const InputPaths& paths, std::string_view node,
                                     std::string& error) {
  const std::string dir = paths.sysClassInput + "/" + std::string(node) + "/device/";
  NodeInfo info;
  info.node = std::string(node);
  EvdevDevice& d = info.device;
  std::bitset<EV_CNT> types;
  std::bitset<KEY_CNT> keys;
  std::bitset<REL_CNT> rels;
  std::bitset<ABS_CNT> abs;
  // Evaluation stops at the first failure, so error names that file, and the partly filled info is
  // discarded.
  if (!readFile(dir + "name", d.name, error) ||
      !readBitmap(dir + "capabilities/ev", types, error) ||
      !readBitmap(dir + "capabilities/key", keys, error) ||
      !readBitmap(dir + "capabilities/rel", rels, error) ||
      !readBitmap(dir + "capabilities/abs", abs, error) ||
      !readBitmap(dir + "properties", d.properties, error) ||
      !readHex16(dir + "id/bustype", d.bustype, error) ||
      !readHex16(dir + "id/vendor", d.vendor, error) ||
      !readHex16(dir + "id/product", d.product, error) ||
      !readHex16(dir + "id/version", d.version, error)) {
    return std::nullopt;
  }
  // A device without a phys has an empty file, or none on some kernels.
  std::string ignored;
  if (!readFile(dir + "phys", info.phys, ignored)) info.phys.clear();
  // The codes are kept in one set per event type, indexed by the type; only keys, relative and
  // absolute axes are filled in here.
  d.types = types;
  for (std::size_t c = 0; c < KEY_CNT; ++c) {
    if (keys.test(c)) d.codes[EV_KEY].set(c);
  }
  for (std::size_t c = 0; c < REL_CNT; ++c) {
    if (rels.test(c)) d.codes[EV_REL].set(c);
  }
  for (std::size_t c = 0; c < ABS_CNT; ++c) {
    if (abs.test(c)) d.codes[EV_ABS].set(c);
  }
  return info;
}

bool isEventNode(std::string_view name) {
  return eventNumber(name).has_value();
}

// Decided by the node name alone, not by the device's name or ids.
bool isClone(const NodeInfo& info) {
  return isOwnClone(info.node);
}

// A clone that looks like its touchpad could otherwise pass as a candidate and be taken in turn.
bool isTapCandidate(const NodeInfo& info) {
  return !isClone(info) && info.device.isCandidate();
}

std::vector<std::string> eventNodes(const InputPaths& paths) {
  std::vector<std::pair<unsigned, std::string>> found;
  // A directory that cannot be opened gives an empty list, with no error reported.
  if (DIR* dir = ::opendir(paths.devInput.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (auto n = eventNumber(entry->d_name)) found.emplace_back(*n, entry->d_name);
    }
    ::closedir(dir);
  }
  // Pairs sort by number first, so event2 comes before event10, which sorting by name would
  // reverse.
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  names.reserve(found.size());
  for (auto& f : found)
    names.push_back(std::move(f.second));
  return names;
}

std::vector<std::string> candidateNodes(const InputPaths& paths) {
  std::vector<std::string> out;
  for (const std::string& node : eventNodes(paths)) {
    std::string error;
    const auto info = readNodeInfo(paths, node, error);
    // A node that cannot be read, perhaps unplugged since the listing, is skipped and its error
    // text dropped, so one failure does not end the search.
    if (info && isTapCandidate(*info)) out.push_back(node);
  }
  return out;
}

}  // namespace stillhand::platform::evdev
