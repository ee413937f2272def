/*
 * Builds and trims folder paths as text, and lists a folder's image files with their sizes. The
 * listing reads all names first, then filters by extension before the stat call, so other files
 * cost nothing more.
 */
#include "folderlisting.h"

#include "getext.h"

#include <fcntl.h>

QByteArray joinPath(const QByteArray &folder, const QByteArray &name)
{
    if (folder.endsWith('/'))
        return folder + name;
    return folder + '/' + name;
}

QString trimTrailingSeparator(const QString &folderText)
{
    // The size test keeps the root "/" whole; just one separator goes, so "/a//" becomes "/a/".
    if (folderText.size() > 1 && folderText.endsWith(QLatin1Char('/')))
        return folderText.chopped(1);
    return folderText;
}

std::vector<ListedFile> listImageFiles(FileSystem &fs, const QByteArray &folder)
{
    std::vector<ListedFile> files;
    const int dirFd = fs.openAt(AT_FDCWD, folder.constData(), O_RDONLY | O_DIRECTORY);
    if (dirFd < 0)
        return files;
    // A second descriptor for the stat calls: readDirectory takes over the first.
    const int statFd = fs.openAt(AT_FDCWD, folder.constData(), O_RDONLY | O_DIRECTORY);
    std::vector<QByteArray> names;
    fs.readDirectory(dirFd, names);
    // dirFd is already closed by readDirectory(), so nothing is left open here.
    if (statFd < 0)
        return files;
    for (const QByteArray &name : names) {
        if (!Module1::isImageName(name))
            continue;
        struct stat st;
        // A file that went since the listing is passed over.
        if (fs.statAt(statFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(st.st_mode))
            continue;
        files.push_back({name, qint64(st.st_size)});
    }
    fs.close(statFd);
    return files;
}
