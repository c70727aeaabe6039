#pragma once

// What the IP tools window accepts and which whois page it opens, toolkit-free.

#include <string>
#include <string_view>

namespace tq {

// What Ping and Trace Route accept: a dotted-quad IPv4 address or a host name of
// letters, digits, dots and hyphens that does not start with a hyphen (so it can never
// be read as an option or by a shell). Everything else starts nothing.
bool isToolTarget(std::string_view text);

// Four dot-separated decimal fields of one to three digits, each at most 255; blanks
// around the whole are allowed.
bool isDottedQuad(std::string_view text);

enum class WhoisRegistry { Arin, Ripe, Apnic };

// The registry's whois page for the text: base (scheme and host; trailing slashes
// dropped) + the registry's path and query + the text percent-encoded as one value
// (every byte but letters, digits and "-._~").
std::string whoisUrlText(WhoisRegistry registry, std::string_view base, std::string_view text);

} // namespace tq
