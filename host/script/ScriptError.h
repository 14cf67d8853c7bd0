#pragma once
// The one error type of the host and the toolkit: its message is the text a script sees.
#include <stdexcept>
#include <string>

namespace varnholt::host {

class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace varnholt::host
