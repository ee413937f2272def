// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scan/record/reviewmodel.h"

#include <QByteArray>
#include <QSize>

namespace tovix {

// One file of a journaled move as the command line's text, page and JSON
// show it: where the review model finds it, with its length and its size in
// pixels, read from its headers where it is now.
struct FileNow
{
    ReviewModel::Place place;
    qint64 length = -1; // as the run judged it; when not on record, as it is now
    QSize pixels;       // invalid when it is nowhere or no picture
    QByteArray path;    // absolute; empty when it is nowhere
    bool back = false;  // in the folder again after it was in Tovix_Temp

    static FileNow moved(const ReviewModel &model, const ReviewModel::Row &row);
    static FileNow kept(const ReviewModel &model, const ReviewModel::Row &row);

    // "folder", "holding", "restored", "missing", as the JSON says.
    const char *where() const;
};

} // namespace tovix
