#include "VeskKit/Core/BackupExclusion.h"

#include <QFile>

#include <cerrno>
#include <sys/xattr.h>

namespace vesk {

int excludeFromBackup(const QString& path) {
    static constexpr char value[] = "false";
    if (::setxattr(QFile::encodeName(path).constData(), backupExclusionAttribute, value, sizeof(value) - 1, 0) == 0)
        return 0;
    const int error = errno;
    return (error == ENOTSUP || error == EOPNOTSUPP) ? 0 : error;
}

} // namespace vesk
