// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tovix {

// How taking a folder for some work went (a run, a review, a restore, a
// swap, an apply): ready, one of the program's own outcomes, or a system
// error with its errno. The program's own are not errno values: another run
// holding the folder is Busy, whatever flock said.
class OpenOutcome
{
public:
    enum Kind {
        Ready,
        Busy,      // another run holds the folder's lock
        NoJournal, // nothing is on record there: no folder, Tovix_Temp or journal
        Gone,      // what the work is about is no longer there
        Failed,    // a system error: systemError() says which
    };

    constexpr OpenOutcome() = default;
    static constexpr OpenOutcome busy() { return OpenOutcome(Busy); }
    static constexpr OpenOutcome noJournal() { return OpenOutcome(NoJournal); }
    static constexpr OpenOutcome gone() { return OpenOutcome(Gone); }
    // The errno of a failed call; 0 is ready.
    static constexpr OpenOutcome failed(int systemError)
    {
        return systemError ? OpenOutcome(Failed, systemError) : OpenOutcome();
    }

    // A call on the way to what is on record (the folder, its Tovix_Temp,
    // the journal): a missing one means there is nothing on record.
    static OpenOutcome ofRecord(int systemError);

    constexpr Kind kind() const { return m_kind; }
    constexpr bool ready() const { return m_kind == Ready; }
    // The errno of a system error; 0 for the other kinds.
    constexpr int systemError() const { return m_systemError; }
    // The number the texts and the JSON reports (docs/json.md) show for it:
    // the errno of a system error; for the program's own outcomes the one
    // they have always shown, EWOULDBLOCK for Busy, ENOENT for NoJournal and
    // Gone.
    int number() const;

    friend constexpr bool operator==(const OpenOutcome &a, const OpenOutcome &b)
    {
        return a.m_kind == b.m_kind && a.m_systemError == b.m_systemError;
    }

private:
    constexpr explicit OpenOutcome(Kind kind, int systemError = 0)
        : m_kind(kind), m_systemError(systemError)
    {
    }

    Kind m_kind = Ready;
    int m_systemError = 0;
};

} // namespace tovix
