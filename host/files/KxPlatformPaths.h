#pragma once
// How the host's file services read a path. Catalogs of Windows are read here as they
// are there: the locator, the registry and the organizer spell paths with '\'. When the
// host reads Windows catalogs (WIN_ENV) on a machine whose separator is '/', a path with
// '\' names the local file that its '/' spelling names, so a catalog folder built on a
// local --appdata folder ("/tmp/ad\Kavro\Quorvel Organizer\Catalogs\") is found. Only the
// file-system call sees the mapped path; every path handed back keeps its spelling.
#include <string>

namespace varnholt::host {

// The path to give the file system for `path`. The identity on Windows, without WIN_ENV,
// for a path without '\', and for a path that exists as written (a local name that holds
// a backslash wins); otherwise `path` with every '\' read as '/'.
std::string fileSystemPath(const std::string& path);

}  // namespace varnholt::host
