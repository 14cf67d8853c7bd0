#pragma once
// Log messages as the host's loggers write them: values joined by blanks. Header only.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "kernel/KxValue.h"

namespace varnholt::kx {

namespace detail {
inline void appendLogText(std::string& out, const std::string& s) { out += s; }
inline void appendLogText(std::string& out, std::string_view s) { out += s; }
inline void appendLogText(std::string& out, const char* s) { out += s ? s : "nil"; }
inline void appendLogText(std::string& out, bool b) { out += b ? "true" : "false"; }
inline void appendLogText(std::string& out, const Value& v) { out += v.toString(); }
inline void appendLogText(std::string& out, double d) { out += formatNumber(d); }
template <class T>
  requires std::is_integral_v<T>
inline void appendLogText(std::string& out, T i) { out += std::to_string(i); }
template <class T>
inline void appendLogText(std::string& out, const std::optional<T>& o) {
  if (o) appendLogText(out, *o); else out += "nil";
}
}  // namespace detail

// Joins values with blanks as a log message does.
template <class... Args>
std::string joinLogValues(const Args&... args) {
  std::string out;
  bool first = true;
  ((out += first ? "" : " ", first = false, detail::appendLogText(out, args)), ...);
  return out;
}

}  // namespace varnholt::kx
