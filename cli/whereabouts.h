#pragma once

#include "scan/record/journalformat.h"

#include <QByteArray>
#include <QHash>
#include <QSize>

// Where a file a run judged is now: still in the folder, in its Tovix_Temp,
// in the folder again after being in Tovix_Temp (put back), or in neither.
// A file is followed by the journal's later moves: a kept file moved by a
// later run is found in Tovix_Temp under its held name, a held one put back
// is found under its original name. Only entries directly in the folder or
// in its Tovix_Temp are looked at, never through a link.
struct Place
{
    enum Kind { Folder, Holding, Restored, Missing };
    Kind kind = Missing;
    QByteArray name;    // its name in the folder or in Tovix_Temp, as bytes
    QSize pixels;       // as stored, from its headers; invalid when unknown
    qint64 length = -1; // as it is now

    // The length on record, else the one it has now.
    qint64 lengthOr(qint64 recorded) const { return recorded >= 0 ? recorded : length; }

    bool inHolding() const { return kind == Holding; }
    // "folder", "holding", "restored", "missing", as the JSON says.
    const char *word() const;
};

class Whereabouts
{
public:
    // folder: absolute, as bytes. Without a journal, files are looked for
    // where they were judged only.
    explicit Whereabouts(const QByteArray &folder, const JournalFormat::Content *journal = nullptr);

    // A move made since the journal was read (this run's own).
    void addMove(const QByteArray &name, const QByteArray &heldName);

    Place inFolder(const QByteArray &name) const;  // judged in the folder
    Place inHolding(const QByteArray &name) const; // judged in Tovix_Temp
    Place moved(const JournalFormat::Move &move) const;
    Place kept(const JournalFormat::Move &move) const;

    // The place's absolute path; empty when missing.
    QByteArray path(const Place &place) const;
    const QByteArray &folder() const { return m_folder; }

    // Width and height from the picture's first bytes; invalid when it is no
    // picture Qt reads, or not a plain file.
    static QSize pixelSize(const QByteArray &path);

private:
    bool isFile(bool inHolding, const QByteArray &name) const;
    Place found(Place::Kind kind, const QByteArray &name) const;

    struct Moved
    {
        QByteArray name;
        QByteArray heldName;
        bool restored = false;
    };
    QByteArray m_folder;
    // The newest move of each original name, and of each held name.
    QHash<QByteArray, Moved> m_byName;
    QHash<QByteArray, Moved> m_byHeld;
};
