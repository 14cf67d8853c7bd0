#pragma once
// The registry wrappers. On Windows they call the registry; elsewhere the current
// user's hive is read from the registry export file that the host set with
// KxTamsil_setRegistryFile (see RegistryFile.h), and without one nothing is recorded.
#include <string>

#include "kernel/tamsil/tamsil.h"

namespace tamsil {

inline constexpr unsigned long kKeyRead = 0x20019;        // KEY_READ
inline constexpr unsigned long kKeyWow64_32Key = 0x0200;  // KEY_WOW64_32KEY: the 32-bit view

class TAMSIL_API RegKey {
 public:
  virtual ~RegKey();
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // 0 when the key was opened; a Windows error code otherwise (2: not found).
  long getResult() const { return result_; }
  void* getKey() const { return key_; }
  const std::u16string& getName() const { return name_; }

  // The string value `valueName` of the key; false when the key is not open, the value
  // is absent or is not a string.
  bool getStringValue(const std::u16string& valueName, std::u16string& out) const;

 protected:
  RegKey(std::u16string name) : name_(std::move(name)) {}
  void close();

  std::u16string name_;
  long result_ = 2;
  void* key_ = nullptr;  // HKEY on Windows; the parsed key elsewhere
};

// A key of HKEY_CURRENT_USER opened with the given access mask.
class TAMSIL_API RegKeyCU : public RegKey {
 public:
  RegKeyCU(const std::u16string& subKey, unsigned long access);
  ~RegKeyCU() override;
};

}  // namespace tamsil
