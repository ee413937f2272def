// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/filenow.h"

#include "scan/decode/picturesize.h"

namespace tovix {

namespace {

// Gathers what is shown of a move's two files. moved() and kept() hand the row's place, recorded
// size and return flag to found(), which reads pixels and path only for a file that has a place. A
// recorded size of 0 or more wins over the present one. where() needs back for "restored", and
// back holds only while the file is in the folder.
FileNow found(const ReviewModel &model, const ReviewModel::Place &place, qint64 recorded, bool back)
{
    FileNow file;
    file.place = place;
    file.length = recorded >= 0 ? recorded : place.length;
    if (place.found()) {
        file.pixels = PictureSize::read(FileSystem::real(), model.dirFd(place), place.name);
        file.path = model.path(place);
    }
    file.back = back && place.where == ReviewModel::Place::Folder;
    return file;
}

} // namespace

FileNow FileNow::moved(const ReviewModel &model, const ReviewModel::Row &row)
{
    return found(model, row.moved, row.move.identity.size, row.state == MoveState::PutBack);
}

FileNow FileNow::kept(const ReviewModel &model, const ReviewModel::Row &row)
{
    return found(model, row.kept, row.move.keptSize, row.move.keptInHolding);
}

const char *FileNow::where() const
{
    switch (place.where) {
    case ReviewModel::Place::Folder:
        return back ? "restored" : "folder";
    case ReviewModel::Place::Holding:
        return "holding";
    case ReviewModel::Place::Nowhere:
        break;
    }
    return "missing";
}

} // namespace tovix
