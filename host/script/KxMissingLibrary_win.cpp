#include "host/script/KxMissingLibrary.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <set>
#include <vector>

namespace varnholt::host::platform {
namespace {

std::wstring folderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// The names in the import table of the PE file (read from the file: nothing is loaded).
std::vector<std::wstring> importsOf(const std::wstring& path) {
  std::vector<char> file;
  if (std::FILE* in = _wfopen(path.c_str(), L"rb")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) file.insert(file.end(), buffer, buffer + n);
    std::fclose(in);
  }
  auto at = [&](size_t offset, size_t size) { return offset <= file.size() && size <= file.size() - offset; };
  std::vector<std::wstring> out;
  if (!at(0, sizeof(IMAGE_DOS_HEADER))) return out;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data());
  const auto ntAt = static_cast<size_t>(dos->e_lfanew);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || !at(ntAt, sizeof(IMAGE_NT_HEADERS64))) return out;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(file.data() + ntAt);
  if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
      nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
    return out;
  const size_t sectionsAt = ntAt + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader;
  const size_t sectionCount = nt->FileHeader.NumberOfSections;
  if (!at(sectionsAt, sectionCount * sizeof(IMAGE_SECTION_HEADER))) return out;
  const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(file.data() + sectionsAt);
  // The file offset of an address of the loaded image; SIZE_MAX outside every section.
  auto offsetOf = [&](DWORD rva) -> size_t {
    for (size_t i = 0; i < sectionCount; ++i) {
      const auto& s = sections[i];
      if (rva >= s.VirtualAddress && rva - s.VirtualAddress < std::max(s.Misc.VirtualSize, s.SizeOfRawData))
        return static_cast<size_t>(s.PointerToRawData) + (rva - s.VirtualAddress);
    }
    return SIZE_MAX;
  };
  const DWORD table = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  if (table == 0) return out;
  for (size_t entry = offsetOf(table); at(entry, sizeof(IMAGE_IMPORT_DESCRIPTOR)); entry += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(file.data() + entry);
    if (descriptor->Name == 0) break;
    size_t name = offsetOf(descriptor->Name);
    std::wstring text;
    for (; at(name, 1) && file[name] != '\0' && text.size() < MAX_PATH; ++name)
      text += static_cast<wchar_t>(static_cast<unsigned char>(file[name]));
    if (!text.empty()) out.push_back(text);
  }
  return out;
}

std::wstring programFolder() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return folderOf(path);
}

std::wstring missingBelow(const std::wstring& path, std::set<std::wstring>& seen) {
  const std::wstring folder = folderOf(path);
  for (const std::wstring& name : importsOf(path)) {
    const std::wstring key = lower(name);
    // API sets are names the loader resolves itself; they are no files.
    if (key.rfind(L"api-ms-", 0) == 0 || key.rfind(L"ext-ms-", 0) == 0 || !seen.insert(key).second) continue;
    // Libraries beside the one that needs them are ours: what they need is looked at too.
    bool found = false;
    for (const std::wstring& place : {folder, programFolder()}) {
      const std::wstring candidate = place + L"\\" + name;
      if (!isFile(candidate)) continue;
      if (std::wstring below = missingBelow(candidate, seen); !below.empty()) return below;
      found = true;
      break;
    }
    if (!found && SearchPathW(nullptr, name.c_str(), nullptr, 0, nullptr, nullptr) == 0) return name;
  }
  return {};
}

}  // namespace

std::wstring firstMissingLibrary(const std::wstring& path) {
  std::set<std::wstring> seen;
  return missingBelow(path, seen);
}

}  // namespace varnholt::host::platform
