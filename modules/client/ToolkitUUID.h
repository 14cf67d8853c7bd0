#pragma once
// Fresh identifiers (id_global) made by the toolkit itself: random version-4 UUIDs in
// upper-case hex with hyphens, as the host writes them. Random bytes need no host.
#include <cstdint>
#include <random>
#include <string>

#include "modules/client/KxHostCall.h"

namespace varnholt::client {

// One generator per script state, seeded from the system's entropy source once: a copy
// makes two ids per medium, and a system call for each would cost more than the rows.
class UUIDGenerator {
 public:
  UUIDGenerator();
  std::string generate();

 private:
  std::mt19937_64 engine_;
};

// The generator of L's state; keep the reference for a loop rather than asking per row.
inline UUIDGenerator& uuidGenerator(lua_State* L) { return stateData<UUIDGenerator>(L); }
inline std::string generateUUID(lua_State* L) { return uuidGenerator(L).generate(); }

}  // namespace varnholt::client
