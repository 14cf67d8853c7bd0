#pragma once
// tamsil's own view of the settings the host set (tamsil.h); not exported.
#include <optional>
#include <string>

namespace tamsil::settings {

std::string registryFile();
std::optional<std::string> specialFolder(int csidl);
// Hands `message` to the host's log function, or to stderr without one.
void log(int level, const char* channel, const std::string& message);

}  // namespace tamsil::settings
