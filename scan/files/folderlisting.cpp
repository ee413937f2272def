// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/folderlisting.h"

#include <fcntl.h>

#include <cerrno>

namespace tovix {

namespace {

// About a millisecond of stat calls.
constexpr size_t kNamesBetweenCalls = 256;

} // namespace

QByteArray joinPath(const QByteArray &folder, const QByteArray &name)
{
    if (folder.endsWith('/'))
        return folder + name;
    return folder + '/' + name;
}

QByteArray trimTrailingSeparator(const QByteArray &folder)
{
    if (folder.size() > 1 && folder.endsWith('/'))
        return folder.chopped(1);
    return folder;
}

std::vector<ListedFile> listImageFiles(FileSystem &fs, const QByteArray &folder,
                                       const PictureFormats &formats)
{
    const int folderFd = fs.openAt(AT_FDCWD, folder.constData(), O_RDONLY | O_DIRECTORY);
    if (folderFd < 0)
        return {};
    std::vector<ListedFile> files = listImageFilesAt(fs, folderFd, {}, nullptr, formats);
    fs.close(folderFd);
    return files;
}

std::vector<ListedFile> listImageFilesAt(FileSystem &fs, int folderFd,
                                         const std::function<void()> &keepAlive, int *error,
                                         const PictureFormats &formats, qint64 *leftOut)
{
    std::vector<ListedFile> files;
    if (error)
        *error = 0;
    if (leftOut)
        *leftOut = 0;
    // "." of the open folder is that folder, whatever its path names by now.
    // Reaching it takes the search permission that every name in it needs.
    const int dirFd = fs.openAt(folderFd, ".", O_RDONLY | O_DIRECTORY);
    if (dirFd < 0) {
        if (error)
            *error = errno;
        return files;
    }
    const int statFd = folderFd;
    std::vector<QByteArray> names;
    // readDirectory takes over its descriptor; the stat calls use the caller's.
    if (fs.readDirectory(dirFd, names, keepAlive) != 0 && error)
        *error = errno;
    size_t seen = 0;
    for (const QByteArray &name : names) {
        if (keepAlive && ++seen % kNamesBetweenCalls == 0)
            keepAlive();
        const bool listed = formats.lists(name);
        if (!listed && !(leftOut && formats.leavesOut(name)))
            continue;
        struct stat st;
        if (fs.statAt(statFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(st.st_mode))
            continue;
        if (listed)
            files.push_back({name, qint64(st.st_size)});
        else
            ++*leftOut;
    }
    return files;
}

} // namespace tovix
