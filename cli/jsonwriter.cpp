// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/jsonwriter.h"

namespace tovix {

// Builds JSON by appending to one buffer, next to a stack of flags, one for each open object or
// array, that tell whether it is still empty. The begin, field, null and element calls go through
// startValue(), which writes the comma, line break, indent and key before the value itself. Begin
// and end calls must pair up, as close() pops the flag that a begin call pushed.
void JsonWriter::startValue(const char *key)
{
    if (!m_empty.isEmpty()) {
        if (!m_empty.last())
            m_text += ',';
        m_empty.last() = false;
        m_text += '\n' + QByteArray(m_empty.size() * 2, ' ');
    }
    if (key)
        m_text += quoted(key) + ": ";
}

void JsonWriter::close(char bracket)
{
    // Popped before the indent is worked out, so the bracket lines up with the outer level: at
    // depth 2 it gets 2 spaces. An empty object stays on one line as {}.
    const bool empty = m_empty.takeLast();
    if (!empty)
        m_text += '\n' + QByteArray(m_empty.size() * 2, ' ');
    m_text += bracket;
}

void JsonWriter::beginObject(const char *key)
{
    startValue(key);
    m_text += '{';
    m_empty.append(true);
}

void JsonWriter::endObject()
{
    close('}');
}

void JsonWriter::beginArray(const char *key)
{
    startValue(key);
    m_text += '[';
    m_empty.append(true);
}

void JsonWriter::endArray()
{
    close(']');
}

void JsonWriter::field(const char *key, const QByteArray &utf8)
{
    startValue(key);
    m_text += quoted(utf8);
}

void JsonWriter::field(const char *key, qint64 number)
{
    startValue(key);
    m_text += QByteArray::number(number);
}

void JsonWriter::field(const char *key, bool value)
{
    startValue(key);
    m_text += value ? "true" : "false";
}

void JsonWriter::field(const char *key, double number)
{
    startValue(key);
    m_text += QByteArray::number(number, 'f', 3);
}

void JsonWriter::null(const char *key)
{
    startValue(key);
    m_text += "null";
}

void JsonWriter::element(const QByteArray &utf8)
{
    startValue(nullptr);
    m_text += quoted(utf8);
}

QByteArray JsonWriter::quoted(const QByteArray &utf8)
{
    QByteArray out = "\"";
    for (const char c : utf8) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            out += "\\u00" + QByteArray::number(u, 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    return out + '"';
}

} // namespace tovix
