#pragma once
// The anonymous machine identifier sent with the update check: it tells computers
// apart without revealing their names, and is recomputed on every use, never stored.

#include <string>
#include <string_view>

namespace marrowfen::online {

// 22 characters of URL-safe Base64 (no padding): the first 16 bytes of the SHA-256
// digest of "<source identifier>:<host name>". An unknown host name counts as empty.
std::string getMachineID();

// The same, for a given host name.
std::string machineIDFor(std::string_view hostName);

// The computer's host name as the operating system reports it; empty when it cannot tell.
std::string hostName();

}  // namespace marrowfen::online
