/*
 * Looks up configuration values in the shared host settings under the joined name "section.key",
 * and reads them as switches.
 */
#include "host/app/KxConfiguration.h"

#include <string>

#include "host/app/KxHostSettings.h"
#include "host/files/KxStringUtils.h"

namespace varnholt::host::KxConfiguration {

Value value(std::string_view section, std::string_view key) {
  const auto& configuration = hostSettings().configuration;
  auto found = configuration.find(std::string(section) + "." + std::string(key));
  return found == configuration.end() ? Value() : found->second;
}

bool isOn(std::string_view section, std::string_view key) {
  Value v = value(section, key);
  // Numbers are on unless 0. Texts are on only for the four words below, in any case, so "2" as
  // text is off.
  if (v.isNumber()) return v.toNumber().value_or(0) != 0;
  const std::string* text = v.text();
  if (!text) return false;
  const std::string lower = KxStringUtils::asciiLower(*text);
  return lower == "true" || lower == "yes" || lower == "on" || lower == "1";
}

}  // namespace varnholt::host::KxConfiguration
