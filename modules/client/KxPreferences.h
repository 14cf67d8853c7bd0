#pragma once
// The host's user preferences as the toolkit calls them: KxPreferences.user[key].
#include <optional>
#include <string>

#include "modules/client/KxHostCall.h"

namespace varnholt::client::KxPreferences {

// What is stored under `key`: whether anything is, and its text when it is text.
struct Stored {
  bool present = false;
  std::optional<std::string> text;
};
Stored user(lua_State* L, const std::string& key);

// Stores the text under `key`; nothing removes the key. Raises ScriptError when the host does.
void setUser(lua_State* L, const std::string& key, const std::optional<std::string>& text);

}  // namespace varnholt::client::KxPreferences
