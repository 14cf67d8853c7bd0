#include "kernel/tamsil/RegKey.h"
#include "kernel/tamsil/RegistryFile.h"
#include "kernel/tamsil/TamsilSettings.h"

namespace tamsil {

RegKey::~RegKey() { close(); }

void RegKey::close() {
  delete static_cast<RegistryKeyValues*>(key_);
  key_ = nullptr;
}

bool RegKey::getStringValue(const std::u16string& valueName, std::u16string& out) const {
  if (result_ != 0 || !key_) return false;
  const auto& strings = static_cast<const RegistryKeyValues*>(key_)->strings;
  auto it = strings.find(registryFold(valueName));
  if (it == strings.end()) return false;
  out = it->second;
  return true;
}

RegKeyCU::RegKeyCU(const std::u16string& subKey, unsigned long /*access: a file has one view*/) : RegKey(subKey) {
  const std::string file = settings::registryFile();
  if (file.empty()) return;  // no hive: nothing is recorded
  std::u16string path = registryFold(subKey);
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  while (!path.empty() && path.front() == u'\\') path.erase(path.begin());
  // The file is read afresh for each key, as the registry would answer: an edit shows at once.
  std::string problem;
  auto hive = readRegistryFile(file, problem, &path);
  if (!hive) {
    settings::log(KxTamsilLog_warn, "tamsil", "cannot read the registry file " + file + " - " + problem);
    return;
  }
  auto it = hive->keys.find(path);
  if (it == hive->keys.end()) return;
  key_ = new RegistryKeyValues(std::move(it->second));
  result_ = 0;
}

RegKeyCU::~RegKeyCU() = default;

}  // namespace tamsil
