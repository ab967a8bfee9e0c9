#pragma once

#include <QString>

namespace vesk {

// The freedesktop extended attribute that backup tools read.
inline constexpr char backupExclusionAttribute[] = "user.xdg.robots.backup";

// Marks a file or folder as not to be backed up. A file system without user
// attributes cannot carry the mark and counts as done. Returns 0 or errno.
int excludeFromBackup(const QString& path);

} // namespace vesk
