/*
 * Turns a registry export into a map from folded key paths to their string values.
 * readRegistryFile loads the bytes, decode makes UTF-16 text of them, and Parser goes through that
 * text once, front to back, editing the hive as it goes, so a later line overrides an earlier one
 * and a deletion affects just what stands before it. The first failure at any stage leaves its
 * sentence in `problem`, and no partial hive is returned. Key and value names are folded before
 * they are stored, so a lookup has to fold its name with registryFold too.
 */
#include "kernel/tamsil/RegistryFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "kernel/tamsil/KxUnicode.h"

namespace tamsil {
namespace {

using Text = std::u16string_view;

// Windows-1252 for 0x80-0x9F; its five unassigned bytes map to the C1 controls, as
// Windows itself converts them. The rest of the code page is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Cannot fail: each byte gives exactly one UTF-16 unit. Byte 0x80 takes table entry 0 and becomes
// 0x20AC, while 0xE9 lies outside the table's range and stays 0x00E9.
std::u16string fromCp1252(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and miss
    // the range test.
    auto b = static_cast<unsigned char>(ch);
    out += (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
  }
  return out;
}

bool readBytes(const std::string& path, std::string& bytes, std::string& problem) {
  std::error_code ec;
  // Only regular files: a pipe or a device would block or never end.
  const std::filesystem::path local(path);  // file names are bytes here
  auto status = std::filesystem::status(local, ec);
  if (ec || !std::filesystem::exists(status)) {
    problem = "the file does not exist or cannot be reached";
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    problem = "it is not a regular file";
    return false;
  }
  // A failed size query is not an error here: it merely skips the early refusal and the reserve,
  // and the read loop enforces the limit by itself.
  auto size = std::filesystem::file_size(local, ec);
  const std::string tooLarge = "it is larger than " + std::to_string(kMaxRegistryFileSize) + " bytes";
  if (!ec && size > kMaxRegistryFileSize) {
    problem = tooLarge;
    return false;
  }
  std::ifstream in(local, std::ios::binary);
  if (!in) {
    problem = "it cannot be opened for reading";
    return false;
  }
  // In pieces, and at most one byte past the limit, in case the file grew since it was measured.
  bytes.clear();
  if (!ec) bytes.reserve(static_cast<std::size_t>(size));
  char chunk[64 * 1024];
  while (in && bytes.size() <= kMaxRegistryFileSize) {
    // At least 1, since the loop condition keeps the size at or below the limit. With exactly the
    // limit read, one more byte is asked for, which tells a file of that size from a larger one.
    std::size_t want = std::min(sizeof chunk, kMaxRegistryFileSize + 1 - bytes.size());
    in.read(chunk, static_cast<std::streamsize>(want));
    // The last read usually comes up short and sets the stream's fail and eof bits; gcount still
    // gives the bytes that arrived, and the loop then ends.
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  // Only bad() means a real read error; fail() is also set by an ordinary end of file.
  if (in.bad()) {
    problem = "reading it failed";
    return false;
  }
  if (bytes.size() > kMaxRegistryFileSize) {
    problem = tooLarge;
    return false;
  }
  return true;
}

// The file as UTF-16 text without its byte-order mark.
bool decode(const std::string& bytes, std::u16string& text, std::string& problem) {
  // substr shortens the count at the end of the text, so a file smaller than the prefix compares
  // unequal instead of reading past its end.
  auto starts = [&](std::string_view prefix) { return std::string_view(bytes).substr(0, prefix.size()) == prefix; };
  if (bytes.empty()) {
    problem = "the file is empty";
    return false;
  }
  if (starts("\xFF\xFE")) {
    if (bytes.size() % 2 != 0) {
      problem = "it ends in the middle of a UTF-16 character (an odd number of bytes)";
      return false;
    }
    // The mark guarantees at least two bytes, so the subtraction cannot wrap; it leaves the mark's
    // own unit out of the count.
    text.reserve(bytes.size() / 2 - 1);
    // Low byte first: the bytes 41 00 give 0x0041. The even size checked above keeps i + 1 in
    // range.
    for (std::size_t i = 2; i < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                    (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return true;
  }
  if (starts("\xFE\xFF")) {
    problem = "it is in UTF-16 big-endian, an encoding registry exports never use";
    return false;
  }
  bool utf8Bom = starts("\xEF\xBB\xBF");
  std::string_view body = std::string_view(bytes).substr(utf8Bom ? 3 : 0);
  // This has to come before the conversion: NUL is valid UTF-8, so unmarked UTF-16 of plain ASCII
  // text would otherwise be accepted as text full of NULs.
  if (body.find('\0') != std::string_view::npos) {
    problem = "it is in an unknown encoding (it holds NUL bytes: UTF-16 without a byte-order mark?)";
    return false;
  }
  // UTF-8 is tried first because the Windows-1252 fallback accepts every byte sequence and would
  // never report a mismatch. A file that carries the UTF-8 mark has declared its encoding and gets
  // no fallback.
  int err = 0;
  text = UTF8ToUTF16(body, &err);
  if (err == 0) return true;
  if (utf8Bom) {
    problem = "it starts with a UTF-8 byte-order mark but is not valid UTF-8";
    return false;
  }
  text = fromCp1252(body);
  return true;
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

Text trim(Text s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool isHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Only the head of s is copied and folded, so a long hex line costs no more than a short one.
bool startsWithFolded(Text s, Text prefix) {
  if (s.size() < prefix.size()) return false;
  return registryFold(std::u16string(s.substr(0, prefix.size()))) == registryFold(std::u16string(prefix));
}

// Keeps a reference to the text and a pointer to the wanted key, so both must outlive it. Lines
// are views into that text. run moves the hive out, which makes a Parser good for one run.
class Parser {
 public:
  Parser(const std::u16string& text, const std::u16string* onlyKey) : text_(text), onlyKey_(onlyKey) {}

  std::optional<RegistryHive> run(std::string& problem) {
    Text header;
    // The header has to be the very first line; even a blank line or a comment before it refuses
    // the file.
    if (!nextLine(header) || !isKnownHeader(trim(header))) {
      problem = "it has no known header (\"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"): "
                "an unknown encoding or not a registry export";
      return std::nullopt;
    }
    Text line;
    while (nextLine(line)) {
      if (!parseLine(trim(line))) {
        // The number is that of the last line taken, so an error within a continued hex value
        // names the continuation line, not the line where the value began.
        problem = "line " + std::to_string(lineNumber_) + ": " + error_;
        return std::nullopt;
      }
    }
    return std::move(hive_);
  }

 private:
  // `none` lasts until the first key line, and a value there is an error. `ignored` follows a key
  // of another hive or a deleted key: its values are still checked, then dropped.
  enum class Scope { none, ignored, key };

  bool nextLine(Text& line) {
    // Equality still passes, so text ending in a line break yields one last empty line. For "a\n"
    // (size 2) the lines are "a" and "", after which pos_ is 3 and the next call returns false.
    if (pos_ > text_.size()) return false;
    std::size_t end = text_.find(u'\n', pos_);
    if (end == std::u16string::npos) end = text_.size();
    line = Text(text_).substr(pos_, end - pos_);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    pos_ = end + 1;
    ++lineNumber_;
    return true;
  }

  static bool isKnownHeader(Text line) { return line == u"Windows Registry Editor Version 5.00" || line == u"REGEDIT4"; }

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool parseLine(Text line) {
    // Comments leave before the NUL test, so their content is not checked at all.
    if (line.empty() || line.front() == u';') return true;
    if (line.find(u'\0') != Text::npos) return fail("it holds a NUL character");
    if (line.front() == u'[') return parseKeyLine(line);
    if (line.front() == u'"' || line.front() == u'@') return parseValueLine(line);
    return fail("it is neither a key, a value nor a comment");
  }

  bool parseKeyLine(Text line) {
    if (line.size() < 2 || line.back() != u']') return fail("the key name is not closed by ']'");
    // Only the last character closes the key, so a ']' inside the name is kept as part of it.
    Text name = line.substr(1, line.size() - 2);
    bool deletion = !name.empty() && name.front() == u'-';
    if (deletion) name.remove_prefix(1);
    std::size_t sep = name.find(u'\\');
    // Without a separator, sep is npos and the whole name is the hive; rest is then empty, which
    // stands for the root of the hive.
    Text hive = name.substr(0, sep);
    Text rest = sep == Text::npos ? Text() : name.substr(sep + 1);
    std::u16string folded = registryFold(std::u16string(hive));
    if (folded != u"hkey_current_user" && folded != u"hkcu") {
      scope_ = Scope::ignored;
      return true;
    }
    while (!rest.empty() && rest.front() == u'\\') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);
    // [HKCU\Software\X\] arrives here as Software\X and is stored as software\x.
    std::u16string path = registryFold(std::u16string(rest));
    if (deletion) {
      deleteKey(path);
      // Values after a deleted key belong to no key.
      scope_ = Scope::ignored;
      return true;
    }
    addKey(path);
    current_ = std::move(path);
    scope_ = Scope::key;
    return true;
  }

  // The separator test keeps siblings apart: software\ab starts with software\a but is not below
  // it. An empty top is the root, so everything is below it and deleting the root clears the hive.
  static bool isAtOrBelow(const std::u16string& key, const std::u16string& top) {
    if (top.empty()) return true;
    return key == top || (key.size() > top.size() && key.compare(0, top.size(), top) == 0 && key[top.size()] == u'\\');
  }

  void addKey(const std::u16string& path) {
    if (onlyKey_) {
      // A subkey's line is enough to make the wanted key exist. operator[] keeps an entry that is
      // already there, so a key listed twice collects the values of both places.
      if (isAtOrBelow(path, *onlyKey_)) hive_.keys[*onlyKey_];
      return;
    }
    // For a\b\c the loop below then adds a\b and a. Its cut > 0 test stops at a leading separator,
    // where cut - 1 would wrap around.
    hive_.keys[path];
    // The parents exist too, as in the registry.
    for (std::size_t cut = path.rfind(u'\\'); cut != std::u16string::npos && cut > 0; cut = path.rfind(u'\\', cut - 1))
      hive_.keys[path.substr(0, cut)];
  }

  // Also right with onlyKey_: the map then holds at most that key, and deleting one of its parents
  // removes it.
  void deleteKey(const std::u16string& path) {
    for (auto it = hive_.keys.begin(); it != hive_.keys.end();)
      it = isAtOrBelow(it->first, path) ? hive_.keys.erase(it) : std::next(it);
  }

  // Null means the value is to be checked but not kept. The scope is tested first because current_
  // still holds the previous key while the scope is `ignored`.
  RegistryKeyValues* currentValues() {
    if (scope_ != Scope::key || (onlyKey_ && current_ != *onlyKey_)) return nullptr;
    return &hive_.keys[current_];
  }

  // A quoted string at the start of s (escapes \\ and \"); s is left after the closing quote.
  bool parseQuoted(Text& s, std::u16string& out) {
    // The caller has already seen the opening quote, so s is not empty here.
    s.remove_prefix(1);
    out.clear();
    for (;;) {
      if (s.empty()) return fail("a string is not closed by '\"'");
      char16_t c = s.front();
      s.remove_prefix(1);
      if (c == u'"') return true;
      if (c == u'\\') {
        if (s.empty()) return fail("a string is not closed by '\"'");
        if (s.front() != u'\\' && s.front() != u'"') return fail("a string holds an escape other than \\\\ or \\\"");
        // The escaped character goes straight to the append, past the test for a closing quote, so
        // \" does not end the string. C:\\a in the file becomes C:\a.
        c = s.front();
        s.remove_prefix(1);
      }
      out += c;
    }
  }

  bool parseValueLine(Text line) {
    std::u16string name;
    Text rest = line;
    if (rest.front() == u'@') {
      // The name stays empty, which is the map key of the default value.
      rest.remove_prefix(1);
    } else if (!parseQuoted(rest, name)) {
      return false;
    }
    rest = trim(rest);
    if (rest.empty() || rest.front() != u'=') return fail("a value name is not followed by '='");
    // Nothing after '=' leaves rest empty; it matches no form below and parseOtherData refuses it.
    rest = trim(rest.substr(1));
    if (scope_ == Scope::none) return fail("a value comes before any key");
    RegistryKeyValues* values = currentValues();
    std::u16string folded = registryFold(name);

    if (!rest.empty() && rest.front() == u'"') {
      std::u16string data;
      if (!parseQuoted(rest, data)) return false;
      if (!trim(rest).empty()) return fail("text follows the closing '\"' of a string");
      if (values) values->strings[folded] = std::move(data);
      return true;
    }
    if (rest == u"-") {
      if (values) values->strings.erase(folded);
      return true;
    }
    // Checked before the erase, and checked even when values is null, so a malformed value under
    // an ignored key still refuses the file.
    if (!parseOtherData(rest)) return false;
    // A value that is not a string is no longer the string it may have been before.
    if (values) values->strings.erase(folded);
    return true;
  }

  // Checks the form and stores nothing; for hex data it also consumes the continuation lines, so
  // run resumes after the value.
  bool parseOtherData(Text data) {
    if (startsWithFolded(data, u"dword:")) {
      Text digits = data.substr(6);
      if (digits.empty() || digits.size() > 8) return fail("a dword value does not have one to eight hex digits");
      for (char16_t c : digits)
        if (!isHexDigit(c)) return fail("a dword value holds a character that is not a hex digit");
      return true;
    }
    Text bytes;
    if (startsWithFolded(data, u"hex:")) {
      bytes = data.substr(4);
    } else if (startsWithFolded(data, u"hex(")) {
      std::size_t close = data.find(u"):");
      // In "hex(2):" close is 5 and the type is the one character at 4; close == 4 is "hex():",
      // with no type.
      if (close == Text::npos || close == 4) return fail("a hex(N) value type is not closed by \"):\"");
      for (char16_t c : data.substr(4, close - 4))
        if (!isHexDigit(c)) return fail("a hex(N) value type holds a character that is not a hex digit");
      bytes = data.substr(close + 2);
    } else {
      return fail("a value is neither a string, '-', dword:, hex: nor hex(N):");
    }
    // Hex bytes may go on over lines that end in '\'.
    for (;;) {
      // The line was trimmed, so a backslash followed by blanks still counts as the last
      // character.
      bool continued = !bytes.empty() && bytes.back() == u'\\';
      if (continued) bytes.remove_suffix(1);
      for (char16_t c : bytes)
        if (!isHexDigit(c) && c != u',' && !isBlank(c)) return fail("a hex value holds a character that is not a hex digit");
      if (!continued) return true;
      Text next;
      // The empty piece after the file's last line break is no continuation.
      if (!nextLine(next) || (pos_ > text_.size() && trim(next).empty()))
        return fail("the file ends in the middle of a hex value");
      bytes = trim(next);
    }
  }

  const std::u16string& text_;
  const std::u16string* onlyKey_;
  // Start of the next unread line; text_.size() + 1 once the text is used up.
  std::size_t pos_ = 0;
  std::size_t lineNumber_ = 0;
  std::string error_;
  Scope scope_ = Scope::none;
  std::u16string current_;
  RegistryHive hive_;
};

}  // namespace

// Changes A to Z only; other letters such as É keep their case, so names that differ there stay
// different keys.
std::u16string registryFold(const std::u16string& s) {
  std::u16string out = s;
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

std::optional<RegistryHive> readRegistryFile(const std::string& path, std::string& problem,
                                             const std::u16string* onlyKey) {
  problem.clear();
  try {
    std::u16string text;
    {
      // Scoped so that the raw bytes are freed before parsing builds the hive beside the text.
      std::string bytes;
      if (!readBytes(path, bytes, problem) || !decode(bytes, text, problem)) return std::nullopt;
    }
    return Parser(text, onlyKey).run(problem);
  } catch (const std::exception& e) {
    // Only memory can run out here; bad content is reported above.
    problem = std::string("it could not be read: ") + e.what();
    return std::nullopt;
  }
}

}  // namespace tamsil
