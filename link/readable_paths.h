#pragma once
// What the confined helper may read of the system, in one place: the paths Landlock lets it read
// (everything else it can neither read nor write), and the files a transfer cannot do without,
// which it opens once after confining so that a missing rule or file is a failure of its own
// instead of an "unknown host" or a TLS fault later.

#include <string>
#include <vector>

namespace helper::detail {

// Read-only beneath each of these (a file: itself): the resolver's files, the certificate store,
// the folder the C library loads its name-service modules from and the loader's cache. Where
// /etc/resolv.conf is a symbolic link (a resolver daemon's file, replaced by rename when the
// network changes), the folder of its target too. Paths that do not exist are left out.
std::vector<std::string> readablePaths();

// The single files among them, whether they exist now or not. A rule on a file holds the file it
// opened, so once one is replaced by rename (a resolver daemon's, an editor's, ldconfig's), or
// appears, after the helper confined itself, the new file is closed to that helper: the program
// compares them when a run takes a helper that waited.
const std::vector<std::string>& singleFilesRead();

struct RequiredFile {
    const char* path;
    // Needed even where the system has no such file; otherwise only a file that is there before
    // confining must still open afterwards (a system without /etc/resolv.conf asks the local host).
    bool mustExist;
};

// The resolver's and the certificate store's files a transfer opens.
const std::vector<RequiredFile>& requiredFiles();

}  // namespace helper::detail
