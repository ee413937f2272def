// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/files/openoutcome.h"

#include <cerrno>

namespace tovix {

OpenOutcome OpenOutcome::ofRecord(int systemError)
{
    return systemError == ENOENT ? noJournal() : failed(systemError);
}

int OpenOutcome::number() const
{
    // Only Failed reports the stored errno; the other kinds map to a fixed number, so callers get
    // an errno even where none was stored.
    switch (m_kind) {
    case Ready:
        return 0;
    case Busy:
        return EWOULDBLOCK;
    case NoJournal:
    case Gone:
        return ENOENT;
    case Failed:
        break;
    }
    return m_systemError;
}

} // namespace tovix
