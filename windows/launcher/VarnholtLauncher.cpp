// varnholt.exe: loads the command (varnholt_command.dll, beside it) and runs it. The
// command needs the host's libraries; were varnholt.exe to import them itself, a missing
// one would end it in the loader (c0000135) before it could say which. This program needs
// only the system, so it can name the library that is missing.
#include <windows.h>

#include <string>

#include "host/script/KxMissingLibrary.h"

namespace {

constexpr const wchar_t* kCommandLibrary = L"varnholt_command.dll";

// One line on stderr: UTF-16 to a console, UTF-8 to a file or pipe.
void printLine(const std::wstring& line) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0, written = 0;
  const std::wstring text = line + L"\r\n";
  if (GetConsoleMode(err, &mode)) {
    WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
  WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  std::wstring folder(32768, L'\0');
  folder.resize(GetModuleFileNameW(nullptr, folder.data(), static_cast<DWORD>(folder.size())));
  folder.resize(folder.find_last_of(L'\\') == std::wstring::npos ? 0 : folder.find_last_of(L'\\'));
  const std::wstring command = folder + L"\\" + kCommandLibrary;
  // No dialog from the system for a library that cannot be loaded: the line below says it.
  SetErrorMode(SEM_FAILCRITICALERRORS);
  HMODULE library = LoadLibraryExW(command.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!library) {
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(command.c_str());
    std::wstring missing = attributes == INVALID_FILE_ATTRIBUTES ? std::wstring(kCommandLibrary)
                                                                 : varnholt::host::platform::firstMissingLibrary(command);
    if (!missing.empty())
      printLine(L"varnholt: " + missing + L" is missing: it belongs in " + folder +
                L", beside varnholt.exe; unpack the whole varnholt zip there again");
    else
      printLine(L"varnholt: " + command + L" cannot be loaded (Windows error " + std::to_wstring(code) +
                L"); unpack the whole varnholt zip again");
    return 1;
  }
  using Main = int (*)(int, char**);
  auto run = reinterpret_cast<Main>(reinterpret_cast<void*>(GetProcAddress(library, "varnholtCommandMain")));
  if (!run) {
    printLine(L"varnholt: " + command + L" is not the command's library; unpack the whole varnholt zip again");
    return 1;
  }
  return run(argc, argv);
}
