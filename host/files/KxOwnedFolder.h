#pragma once
// Private temporary folders that tell whose they are: each holds a lock file that its
// process keeps locked for the folder's life, and the lock dies with the process. So the
// folders of a killed process can be told from those of live ones and removed.
#include <cstddef>
#include <optional>
#include <string>

namespace varnholt::host {

class KxOwnedFolder {
 public:
  // Makes a new folder <temporary folder>/<prefix>XXXXXX (TMPDIR, else /tmp) and locks
  // it; nothing when that fails. The object owns the folder: destruction removes it with
  // everything in it. Move only.
  static std::optional<KxOwnedFolder> make(const std::string& prefix);
  ~KxOwnedFolder();
  KxOwnedFolder(KxOwnedFolder&& other) noexcept;
  KxOwnedFolder& operator=(KxOwnedFolder&& other) noexcept;
  KxOwnedFolder(const KxOwnedFolder&) = delete;
  KxOwnedFolder& operator=(const KxOwnedFolder&) = delete;

  // Takes the existing folder (made by a caller that names it, such as the import's
  // UUID-named folder) as this process's: its lock file appears already locked, so no
  // other process ever sees it unowned. The object owns the folder as make's does.
  // Nothing when the folder cannot be locked.
  static std::optional<KxOwnedFolder> claim(const std::string& folder);

  const std::string& path() const { return path_; }

  // The folder new folders are made in: TMPDIR, else /tmp.
  static std::string temporaryFolder();

  // Removes this user's folders <temporary folder>/<prefix>* that no live process owns:
  // their lock is free, or (a maker that died before locking) they have no lock file and
  // are more than a minute old. Returns how many it removed. Never raises.
  static size_t removeAbandoned(const std::string& prefix);

  // Removes the folders directly inside `parent` whose lock file is there and free (a
  // killed process's claim); a folder without a lock file is not known to be ours and
  // stays. Returns how many it removed. Never raises.
  static size_t removeAbandonedIn(const std::string& parent);

 private:
  KxOwnedFolder(std::string path, int lock) : path_(std::move(path)), lock_(lock) {}
  void remove();

  std::string path_;
  int lock_ = -1;
};

}  // namespace varnholt::host
