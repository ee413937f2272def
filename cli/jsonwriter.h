// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace tovix {

// JSON written in the order its keys are given, indented by two spaces, so
// that a report reads as docs/json.md lists it (QJsonObject sorts its keys).
// Texts are written as UTF-8; names come already escaped (CliOutput::name),
// so every text here is valid UTF-8.
class JsonWriter
{
public:
    void beginObject(const char *key = nullptr);
    void endObject();
    void beginArray(const char *key = nullptr);
    void endArray();

    void field(const char *key, const QByteArray &utf8);
    void field(const char *key, const QString &text) { field(key, text.toUtf8()); }
    void field(const char *key, const char *utf8) { field(key, QByteArray(utf8)); }
    void field(const char *key, qint64 number);
    void field(const char *key, int number) { field(key, qint64(number)); }
    void field(const char *key, bool value);
    void field(const char *key, double number);
    void null(const char *key);
    // A string element of the array being written.
    void element(const QByteArray &utf8);

    // The document, ending in a newline.
    QByteArray text() const { return m_text + '\n'; }

    static QByteArray quoted(const QByteArray &utf8);

private:
    void startValue(const char *key);
    void close(char bracket);

    QByteArray m_text;
    QList<bool> m_empty; // per open object or array: nothing written in it yet
};

} // namespace tovix
