// Checks on address texts from the feed, before anything is fetched from them.
#pragma once

#include <string_view>

namespace stillhand {

// An absolute address: a scheme (a letter, then letters, digits, "+", "-" or "."), a colon,
// and the rest made only of characters an address may hold, with every "%" followed by two
// hex digits.
bool parsesAsAbsoluteAddress(std::string_view text) noexcept;

// An absolute address with the scheme https (any case) and a host: the only kind we fetch.
bool isHttpsAddress(std::string_view text) noexcept;

}  // namespace stillhand
