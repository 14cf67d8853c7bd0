#pragma once
// The host's one view of the organizer catalog for a run (KxSourceSnapshot.take): while
// it lives, every read-only open of the path reads the same bytes, and a change of the
// file under the run can be told.
#include <string>

#include "modules/client/KxHostCall.h"

namespace varnholt::client {

class SourceSnapshot {
 public:
  // Raises ScriptError with the host's sentence for the user when it cannot be taken.
  SourceSnapshot(lua_State* L, const std::string& path);
  ~SourceSnapshot();
  SourceSnapshot(const SourceSnapshot&) = delete;
  SourceSnapshot& operator=(const SourceSnapshot&) = delete;

  // Raises (a DatabaseError-like ScriptError with a sentence) when the file changed since.
  void verifyUnchanged() const;

 private:
  Ref snapshot_;
};

}  // namespace varnholt::client
