// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/randomfolder.h"

#include "scan/files/folderlisting.h"
#include "tests/support/fixtures.h"

#include <sys/stat.h>

#include <algorithm>

namespace tovix {

using namespace Fixtures;

// Fills an existing folder with a mix of pictures, their copies and variants, unrelated pictures
// and files that are no pictures, and adds a Tovix_Temp folder with leftovers. The choices come
// from one generator started with the seed, so a draw added, removed or moved changes what later
// draws produce for that seed. The names written end up in order, shuffled.
void RandomFolder::write(const QByteArray &root, quint32 seed)
{
    QRandomGenerator random(seed);
    const char *formats[] = {"jpeg", "bmp", "gif"};
    const char *extensions[] = {"jpg", "bmp", "gif"};
    QList<QByteArray> names;
    auto add = [&](const QByteArray &content, int format) {
        // The count of files so far makes each name unique, whatever its extension: 0.jpg, 1.bmp,
        // 2.gif.
        const QByteArray name = QByteArray::number(names.size()) + '.' + extensions[format];
        writeFile(joinPath(root, name), content);
        names << name;
    };
    const int pictures = 1 + int(random.bounded(4));
    for (int p = 0; p < pictures; ++p) {
        // The factor 10 leaves room for the picture's index, at most 3: seed 4217 and picture 2
        // give 2172.
        const QImage picture = pattern(int(seed % 1000) * 10 + p, QSize(90, 60));
        const int format = int(random.bounded(3));
        const QByteArray original = encode(picture, formats[format], 90);
        add(original, format);
        for (int c = int(random.bounded(4)); c > 0; --c) {
            switch (random.bounded(3)) {
            case 0:
                add(original, format);
                break;
            case 1: {
                // A variant is 45 to 104 wide and 30 to 69 high, drawn separately, so its
                // proportions can differ from the original's 90 by 60.
                const int f = int(random.bounded(3));
                add(encode(
                        picture.scaled(45 + int(random.bounded(60)), 30 + int(random.bounded(40))),
                        formats[f], 60 + int(random.bounded(30))),
                    f);
                break;
            }
            default:
                add(encode(picture, "jpeg", 40 + int(random.bounded(50))), 0);
            }
        }
    }
    for (int u = int(random.bounded(3)); u > 0; --u)
        add(encode(pattern(5000 + int(random.bounded(100000)), QSize(70, 50)), "bmp"), 1);
    for (int b = int(random.bounded(3)); b > 0; --b)
        add(random.bounded(2) ? QByteArray("not a picture") : QByteArray(), int(random.bounded(3)));
    ::mkdir(joinPath(root, "Tovix_Temp").constData(), 0755);
    // About one name in five is already taken in Tovix_Temp.
    for (const QByteArray &name : names)
        if (random.bounded(5) == 0)
            writeFile(joinPath(root, "Tovix_Temp/" + name), "from an earlier run");
    std::shuffle(names.begin(), names.end(), random);
    order = names;
}

CompareSettings randomSettings(QRandomGenerator &random)
{
    switch (random.bounded(4)) {
    case 0:
        return {30, 10, 80, Itti::Ticked};
    case 1:
        // The draws span 0 to 50, 1 to 20 and 50 to 100.
        return CompareSettings{int(random.bounded(51)), 1 + int(random.bounded(20)),
                               50 + int(random.bounded(51)), 0};
    default:
        // Two of the four draws land here and one in three of those is Greyed, a sixth of all
        // settings.
        return {30, 10, 80, int(random.bounded(3)) == 1 ? Itti::Greyed : Itti::Unticked};
    }
}

} // namespace tovix
