// The script faces of the host's list and function helpers, KxTableUtils and
// KxFunctionUtils. They are plain script code: nothing here needs the host's C++.
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::lua {
namespace {

// The list helpers walk with #, so a nil hole gives them no dependable end; packSparseArray
// records the true count in n instead. packSparseArray(1, nil, nil) has n = 3 and unpacks to three
// values again. extractKeys follows the unspecified order of pairs, and arrayToSet folds
// duplicates into one key.
constexpr const char* kTableUtils = R"lua(
local M = {}
-- Keeps the count, so nil holes and trailing nils survive an unpack.
function M.packSparseArray(...)
  return { n = select('#', ...), ... }
end
function M.unpackSparseArray(packed, first, last)
  return unpack(packed, first or 1, last or packed.n or #packed)
end
function M.mapA(fn, list)
  local out = {}
  for i = 1, #list do out[i] = fn(list[i]) end
  return out
end
function M.simpleReduceA(initial, fn, list)
  local acc = initial
  for i = 1, #list do acc = fn(acc, list[i]) end
  return acc
end
function M.extractKeys(t)
  local out = {}
  for k in pairs(t) do out[#out + 1] = k end
  return out
end
function M.arrayToSet(list)
  local out = {}
  for i = 1, #list do out[list[i]] = true end
  return out
end
return M
)lua";

// Bound and call arguments are joined by their counts, not with #, so nils keep their place:
// bind1stTwo(f, 1, nil) called with 3 runs f(1, nil, 3). join fills a new table on each call, so
// nothing carries over between calls.
constexpr const char* kFunctionUtils = R"lua(
local M = {}
local pack = function(...) return { n = select('#', ...), ... } end
local function join(bound, ...)
  local args = pack(...)
  local all = { n = bound.n + args.n }
  for i = 1, bound.n do all[i] = bound[i] end
  for i = 1, args.n do all[bound.n + i] = args[i] end
  return all
end
local function bindN(fn, ...)
  local bound = pack(...)
  return function(...)
    local all = join(bound, ...)
    return fn(unpack(all, 1, all.n))
  end
end
function M.bind1st(fn, a) return bindN(fn, a) end
function M.bind1stTwo(fn, a, b) return bindN(fn, a, b) end
function M.bind1stThree(fn, a, b, c) return bindN(fn, a, b, c) end
function M.bind2nd(fn, b)
  return function(a, ...) return fn(a, b, ...) end
end
function M.compose(f, g)
  return function(...) return f(g(...)) end
end
return M
)lua";

// The chunk's one result, its table M, stays on the stack as the opener's result. guarded keeps a
// ScriptError from leaving the opener as a C++ exception.
int openFrom(lua_State* L, const char* code, const char* chunkName) {
  return guarded(L, [&] {
    runChunk(L, code, chunkName, 1);
    return 1;
  });
}

int openTableUtils(lua_State* L) { return openFrom(L, kTableUtils, "=KxTableUtils"); }
int openFunctionUtils(lua_State* L) { return openFrom(L, kFunctionUtils, "=KxFunctionUtils"); }

// The comma expression registers both openers during static initialisation; the bool only gives it
// a place to run.
const bool kRegistered = (host::registerHostModule("KxTableUtils", openTableUtils),
                          host::registerHostModule("KxFunctionUtils", openFunctionUtils), true);

}  // namespace
}  // namespace varnholt::lua
