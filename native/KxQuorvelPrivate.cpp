// The only file that includes libplist.
#include "native/KxQuorvelPrivate.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/tamsil/KxNamespace.h"
#include "kernel/tamsil/tamsil.h"

namespace varnholt::quorvelPrivate {
namespace {

// Preference files are a few kilobytes. libplist recurses once per nesting level and
// copies an object once per reference to it, so a small hostile file could exhaust the
// stack (deep nesting) or memory (a chain of shared references); such files are
// refused before libplist sees them.
constexpr size_t kMaxFileSize = 8u << 20;
constexpr size_t kMaxDepth = 100;
constexpr size_t kMaxNodes = 250000;

void warn(const Log& log, const std::string& path, const std::string& problem) {
  log("warn", "cannot read the preference file " + path + " - " + problem);
}

// The whole file when it is a regular file no larger than the limit; a problem text otherwise.
struct FileBytes {
  std::optional<std::string> bytes;
  std::string problem;  // "" with no bytes: the file does not exist
};
// O_NONBLOCK: a FIFO put in place of the file must not block the open.
FileBytes readSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {std::nullopt, ""};
    return {std::nullopt, std::strerror(errno)};
  }
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {std::nullopt, std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return {std::nullopt, "not a regular file"};
  const std::string tooLarge = "larger than 8 MiB";
  if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) return {std::nullopt, tooLarge};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {std::nullopt, std::strerror(errno)};
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > kMaxFileSize) return {std::nullopt, tooLarge};  // it grew since fstat
  }
  return {std::move(bytes), ""};
}

// Big-endian unsigned integer of `size` bytes at `at`; false when it does not fit in `data`.
bool readBigEndian(std::string_view data, uint64_t at, uint64_t size, uint64_t& out) {
  if (size == 0 || size > 8 || at > data.size() || size > data.size() - at) return false;
  out = 0;
  for (uint64_t i = 0; i < size; ++i) out = (out << 8) | static_cast<unsigned char>(data[at + i]);
  return true;
}

// Walks a binary property list's object graph without recursion and checks that fully
// expanded it stays within kMaxDepth and kMaxNodes, and that every reference is in range.
std::string checkBinaryShape(std::string_view data) {
  constexpr uint64_t kHeader = 8, kTrailer = 32;
  if (data.size() < kHeader + kTrailer) return "truncated";
  const uint64_t trailer = data.size() - kTrailer;
  const uint64_t offsetSize = static_cast<unsigned char>(data[trailer + 6]);
  const uint64_t refSize = static_cast<unsigned char>(data[trailer + 7]);
  uint64_t objects = 0, top = 0, tableAt = 0;
  readBigEndian(data, trailer + 8, 8, objects);
  readBigEndian(data, trailer + 16, 8, top);
  readBigEndian(data, trailer + 24, 8, tableAt);
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objects == 0 || top >= objects ||
      tableAt < kHeader || tableAt > trailer || objects > (trailer - tableAt) / offsetSize)
    return "damaged trailer";

  std::vector<std::pair<uint64_t, size_t>> pending{{top, 1}};  // object, depth
  size_t nodes = 0;
  while (!pending.empty()) {
    auto [object, depth] = pending.back();
    pending.pop_back();
    if (++nodes > kMaxNodes) return "too many values";
    if (depth > kMaxDepth) return "nested too deeply";
    uint64_t at = 0;
    if (!readBigEndian(data, tableAt + object * offsetSize, offsetSize, at) || at < kHeader || at >= tableAt)
      return "damaged offset table";
    const auto marker = static_cast<unsigned char>(data[at]);
    const unsigned kind = marker >> 4;
    if (kind != 0xA && kind != 0xC && kind != 0xD) continue;  // not a container
    uint64_t count = marker & 0x0F;
    uint64_t refsAt = at + 1;
    if (count == 0x0F) {
      if (refsAt >= tableAt) return "damaged container";
      const auto intMarker = static_cast<unsigned char>(data[refsAt]);
      const uint64_t intSize = uint64_t{1} << (intMarker & 0x0F);
      if ((intMarker >> 4) != 0x1 || !readBigEndian(data, refsAt + 1, intSize, count)) return "damaged container";
      refsAt += 1 + intSize;
    }
    const uint64_t refs = kind == 0xD ? count * 2 : count;
    if (count > tableAt || refsAt > tableAt || refs > (tableAt - refsAt) / refSize) return "damaged container";
    if (refs > kMaxNodes - pending.size()) return "too many values";
    for (uint64_t i = 0; i < refs; ++i) {
      uint64_t child = 0;
      readBigEndian(data, refsAt + i * refSize, refSize, child);
      if (child >= objects) return "reference out of range";
      pending.emplace_back(child, depth + 1);
    }
  }
  return "";
}

// Checks the element nesting of an XML property list (which has no references, so its
// size bounds the rest): comments, processing instructions, declarations and CDATA skipped.
std::string checkXmlShape(std::string_view data) {
  size_t depth = 0, nodes = 0;
  for (size_t at = data.find('<'); at != std::string_view::npos; at = data.find('<', at)) {
    std::string_view rest = data.substr(at);
    auto skipTo = [&](std::string_view end) {
      size_t found = data.find(end, at + 1);
      at = found == std::string_view::npos ? data.size() : found + end.size();
    };
    if (rest.substr(0, 4) == "<!--") skipTo("-->");
    else if (rest.substr(0, 9) == "<![CDATA[") skipTo("]]>");
    else if (rest.substr(0, 2) == "<?") skipTo("?>");
    else if (rest.substr(0, 2) == "<!") skipTo(">");
    else if (rest.substr(0, 2) == "</") {
      if (depth > 0) --depth;
      skipTo(">");
    } else {
      size_t end = data.find('>', at + 1);
      if (end == std::string_view::npos) return "";  // unterminated: libplist refuses it
      if (data[end - 1] != '/' && ++depth > kMaxDepth) return "nested too deeply";
      if (++nodes > kMaxNodes) return "too many values";
      at = end + 1;
    }
  }
  return "";
}

bool isBinary(std::string_view data) { return data.substr(0, 8) == "bplist00"; }

using PList = std::unique_ptr<void, void (*)(plist_t)>;

// The name as it may be logged: control characters (a NUL among them) as \xNN.
std::string printable(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
      continue;
    }
    const char* digits = "0123456789ABCDEF";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 0x0F];
  }
  return out;
}

bool refusedName(const std::string& name) {
  return name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
         name.find('\0') != std::string::npos;
}

// Logs `message` on channel "KxQuorvel" through the host's global TnLogger; a state
// without one, or a logger that raises, loses the message.
void logThroughHost(lua_State* L, const char* level, const std::string& message) {
  const int top = lua_gettop(L);
  lua_getglobal(L, "TnLogger");
  if (lua_isfunction(L, -1)) {
    lua_pushstring(L, "KxQuorvel");
    if (lua_pcall(L, 1, 1, 0) == 0 && lua_istable(L, -1)) {
      lua_getfield(L, -1, level);
      lua_pushlstring(L, message.data(), message.size());
      lua_pcall(L, 1, 0, 0);
    }
  }
  lua_settop(L, top);
}

}  // namespace

std::string currentCatalogFolderFromPList(const std::string& preferencesFolder, const std::string& name, const Log& log) {
  if (refusedName(name)) {
    log("warn", "refused the preference file name " + printable(name));
    return "";
  }
  if (preferencesFolder.empty()) return "";
  const std::string path = preferencesFolder + (preferencesFolder.back() == '/' ? "" : "/") + name;
  FileBytes file = readSmallFile(path);
  if (!file.bytes) {
    if (!file.problem.empty()) warn(log, path, file.problem);
    return "";
  }
  const std::string_view data = *file.bytes;
  std::string problem = isBinary(data) ? checkBinaryShape(data) : checkXmlShape(data);
  if (!problem.empty()) {
    warn(log, path, problem);
    return "";
  }
  plist_t parsed = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &parsed);
  PList root(parsed, plist_free);
  if (!root) {
    warn(log, path, isBinary(data) ? "not a binary property list" : "not an XML property list");
    return "";
  }
  if (plist_get_node_type(root.get()) != PLIST_DICT) {
    warn(log, path, "its top level is not a dictionary");
    return "";
  }
  plist_t value = plist_dict_get_item(root.get(), kCurrentCatalogFolderKey);
  if (!value) {
    // Not an error (the organizer may never have had a catalog), but the one clue when the
    // file holds the folder under another key.
    log("trace", "the preference file " + path + " holds no " + kCurrentCatalogFolderKey);
    return "";
  }
  if (plist_get_node_type(value) != PLIST_STRING) {
    warn(log, path, std::string(kCurrentCatalogFolderKey) + " is not a string");
    return "";
  }
  char* text = nullptr;
  plist_get_string_val(value, &text);
  std::unique_ptr<char, void (*)(void*)> owned(text, std::free);
  return text ? std::string(text) : std::string();
}

int lua_getCurrentCatalogFolderFromPListNamed(lua_State* L) {
  // Only text names a file; the length keeps an embedded NUL visible to the check.
  size_t size = 0;
  const char* arg = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &size) : nullptr;
  std::string folder;
  try {
    if (arg) {
      Log log = [L](const char* level, const std::string& message) { logThroughHost(L, level, message); };
      folder = currentCatalogFolderFromPList(tamsil::preferencesFolder(), std::string(arg, size), log);
    }
  } catch (const std::exception&) {
    folder.clear();  // never raises: a failure is an empty answer
  }
  lua_pushlstring(L, folder.data(), folder.size());
  return 1;
}

}  // namespace varnholt::quorvelPrivate

namespace {

const luaL_Reg kKxQuorvelPrivateFunctions[] = {
    {"getCurrentCatalogFolderFromPListNamed", varnholt::quorvelPrivate::lua_getCurrentCatalogFolderFromPListNamed},
    {nullptr, nullptr},
};

}  // namespace

extern "C" int KxQuorvelPrivateNamespace_load(lua_State* L) {
  KxNamespace_exportFunctions(L, "KxQuorvelPrivate", kKxQuorvelPrivateFunctions);
  return 0;
}
