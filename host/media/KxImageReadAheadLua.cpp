// The script face of the host's read-ahead of image files, module KxImageReadAhead:
//   KxImageReadAhead.configuredThreads() -> n   the pool size the host settings give
//   KxImageReadAhead.new(threads [, options]) -> reader   reads files as
//     KxImageIO.getInitialImageInfo(path, options) does, on `threads` threads of the host
//   reader:schedule(path)   starts reading the file (nothing without threads)
//   reader:take(path) -> info   the read scheduled (waited for), else one on the spot, as
//     getInitialImageInfo gives it; raises what the read raised
//   reader:taken() -> n   reads taken so far; reader:close()   waits for reads in flight
// The reads run on the host's threads and touch no script state; every result is handed
// over on the caller's thread.
#include <cstddef>
#include <memory>
#include <string>

#include "host/media/KxImageIOLua.h"
#include "host/media/KxImageReadAhead.h"
#include "host/script/KxScriptState.h"
#include "host/script/LuaSupport.h"

namespace varnholt::lua {
namespace {

constexpr const char* kReaderMeta = "KxImageReadAhead.reader";

struct ReaderBox {
  std::unique_ptr<host::KxImageReadAhead> reader;  // empty once closed
};

host::KxImageReadAhead& openReader(lua_State* L) {
  auto& box = checkUserdata<ReaderBox>(L, 1, kReaderMeta);
  if (!box.reader) luaL_error(L, "the read-ahead is closed");
  return *box.reader;
}

std::string checkPath(lua_State* L, int index) {
  size_t length = 0;
  const char* path = luaL_checklstring(L, index, &length);
  return std::string(path, length);
}

int reader_schedule(lua_State* L) {
  auto& reader = openReader(L);
  luaL_checkstring(L, 2);
  return guarded(L, [&] {
    reader.schedule(checkPath(L, 2));
    return 0;
  });
}

int reader_take(lua_State* L) {
  auto& reader = openReader(L);
  luaL_checkstring(L, 2);
  return guarded(L, [&] {
    pushInitialImageInfo(L, reader.take(checkPath(L, 2)));
    return 1;
  });
}

int reader_taken(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(openReader(L).taken()));
  return 1;
}

int reader_close(lua_State* L) {
  checkUserdata<ReaderBox>(L, 1, kReaderMeta).reader.reset();
  return 0;
}

const luaL_Reg kReaderMethods[] = {{"schedule", reader_schedule},
                                   {"take", reader_take},
                                   {"taken", reader_taken},
                                   {"close", reader_close},
                                   {nullptr, nullptr}};

// new(threads [, options]) -> reader                                       [-0, +1]
int lua_new(lua_State* L) {
  const lua_Number threads = luaL_checknumber(L, 1);
  if (threads < 0) return luaL_argerror(L, 1, "a thread count is not negative");
  const auto options = toInitialImageInfoOptions(L, 2);
  return guarded(L, [&] {
    auto read = [options](const std::string& path) { return host::KxImageIO::getInitialImageInfo(path, options); };
    pushUserdata(L, ReaderBox{std::make_unique<host::KxImageReadAhead>(read, static_cast<std::size_t>(threads))},
                 kReaderMeta, kReaderMethods);
    return 1;
  });
}

// configuredThreads() -> n                                                 [-0, +1]
int lua_configuredThreads(lua_State* L) {
  return guarded(L, [&] {
    lua_pushnumber(L, static_cast<lua_Number>(host::KxImageReadAhead::configuredThreads()));
    return 1;
  });
}

int openImageReadAhead(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, lua_new);
  lua_setfield(L, -2, "new");
  lua_pushcfunction(L, lua_configuredThreads);
  lua_setfield(L, -2, "configuredThreads");
  return 1;
}

const bool kRegistered = (host::registerHostModule("KxImageReadAhead", openImageReadAhead), true);

}  // namespace
}  // namespace varnholt::lua
