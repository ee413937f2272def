#include "reviewpage.h"

#include <QString>

namespace ReviewPage {

namespace {

using JournalFormat::Move;

QByteArray html(const QByteArray &bytes)
{
    return QString::fromUtf8(JournalFormat::escapeName(bytes)).toHtmlEscaped().toUtf8();
}

QByteArray num(qint64 n)
{
    return QByteArray::number(n);
}

QByteArray sizeText(qint64 size)
{
    if (size < 0)
        return "size unknown";
    // Grouped in threes, so that sizes of a pair compare at a glance.
    QByteArray digits = num(size);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, ',');
    return digits + " bytes";
}

QByteArray picture(const QByteArray &url, const QByteArray &label)
{
    if (url.isEmpty())
        return "<div class=\"none\">no picture</div>";
    const QByteArray href = QString::fromUtf8(url).toHtmlEscaped().toUtf8();
    return "<a href=\"" + href + "\"><img src=\"" + href + "\" alt=\"" + label +
           "\" loading=\"lazy\"></a>";
}

QByteArray state(const Move &move)
{
    if (move.restored)
        return "restored " + QString::fromLatin1(move.restoredAt).toHtmlEscaped().toUtf8();
    switch (move.state) {
    case Move::State::Moved:
        return "in Tovix_Temp";
    case Move::State::NotMoved:
        return "the move failed (errno " + num(move.systemError) + ")";
    case Move::State::Unfinished:
        break;
    }
    return "the run ended during this move";
}

QByteArray settingsText(const JournalFormat::Run &run)
{
    if (run.settings.exactMatch())
        return "exact match only";
    return "tolerance " + num(run.settings.tolerance) + ", threshold " +
           num(run.settings.threshold) + ", step " + num(run.settings.step);
}

} // namespace

QByteArray pictureUrl(const QByteArray &folder, const QByteArray &name, bool inHolding)
{
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/'))
        return {};
    QByteArray path = folder;
    if (!path.endsWith('/'))
        path += '/';
    if (inHolding)
        path += "Tovix_Temp/";
    path += name;
    return "file://" + path.toPercentEncoding("/");
}

QByteArray render(const QByteArray &folder, const JournalFormat::Content &journal)
{
    QByteArray page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Tovix: moves in " +
        html(folder) +
        "</title>\n<style>\n"
        "body{font-family:sans-serif;margin:1em;color:#222;background:#fff}\n"
        "h2{font-size:1.1em;margin-top:2em}\n"
        "table{border-collapse:collapse}\n"
        "td,th{border:1px solid #ccc;padding:.4em;vertical-align:top;text-align:left}\n"
        "img{max-width:240px;max-height:240px;display:block;background:#eee}\n"
        ".name{font-family:monospace;word-break:break-all;max-width:240px}\n"
        ".none{width:240px;color:#888}\n"
        "</style>\n</head>\n<body>\n<h1>Moves in " +
        html(folder) + "</h1>\n";
    if (journal.runs.isEmpty())
        page += "<p>No runs on record.</p>\n";
    for (qsizetype r = journal.runs.size() - 1; r >= 0; --r) {
        const JournalFormat::Run &run = journal.runs.at(r);
        page += "<h2>Run " + num(run.id) + ", " +
                QString::fromLatin1(run.time).toHtmlEscaped().toUtf8() + "</h2>\n<p>" +
                settingsText(run) + "; " + num(run.files) + " picture files";
        if (run.ended)
            page += ", " + num(run.moved) + " moved, " + num(run.errors) + " errors" +
                    (run.stopped ? ", stopped" : "");
        else
            page += ", ended before its summary";
        page += "</p>\n<table>\n<tr><th>Moved</th><th>Judged a copy of</th><th>State</th></tr>\n";
        for (qsizetype m = run.moves.size() - 1; m >= 0; --m) {
            const Move &move = run.moves.at(m);
            const bool inHolding = !move.restored && move.state == Move::State::Moved;
            const QByteArray where = inHolding ? move.heldName : move.name;
            page += "<tr><td>" + picture(pictureUrl(folder, where, inHolding), "moved") +
                    "<div class=\"name\">" + html(move.name) + "</div>";
            if (inHolding)
                page += "<div class=\"name\">now Tovix_Temp/" + html(move.heldName) + "</div>";
            page += "<div>" + sizeText(move.identity.size) + "</div></td><td>" +
                    picture(pictureUrl(folder, move.keptName, move.keptInHolding), "kept") +
                    "<div class=\"name\">" + (move.keptInHolding ? "Tovix_Temp/" : "") +
                    html(move.keptName) + "</div><div>" + sizeText(move.keptSize) +
                    "</div></td><td>" + state(move) + "</td></tr>\n";
        }
        page += "</table>\n";
        if (!run.failures.isEmpty()) {
            page += "<p>Failures:</p>\n<ul>\n";
            for (const JournalFormat::Failure &failure : run.failures)
                page += "<li><span class=\"name\">" + html(failure.name) + "</span>: Error №" +
                        num(failure.number) + "</li>\n";
            page += "</ul>\n";
        }
    }
    page += "</body>\n</html>\n";
    return page;
}

} // namespace ReviewPage
