#pragma once

#include <QByteArray>
#include <QString>

// One listed file of a run, as the walk knows it.
struct RunFile
{
    QByteArray name;   // empty once out of play
    QByteArray listed; // the name as listed, kept
    QByteArray path;
    QString shownName;      // the name as the captions show it
    qint64 length = 0;      // as listed
    QByteArray holdingName; // its name in the holding folder once moved
    qint64 movedLength = 0; // its length when it moved
};
