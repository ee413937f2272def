// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/plantext.h"

#include "cli/clioutput.h"
#include "cli/clitext.h"

#include <numeric>

namespace tovix {

namespace PlanText {

namespace {

// Prints a plan as indented text: groups() writes a line for each group's staying file and one
// below it for each move, with sizes() and likeness() supplying the parts. Files, moves and groups
// refer to each other by index into the plan's lists. Parts that are not known come back empty and
// are left out with their comma.
QByteArray sizes(const PlanFile &file)
{
    QByteArray text = CliText::sizeText(file.identity.size);
    const QByteArray pixels = CliText::pixelsText(file.pixels);
    if (!pixels.isEmpty())
        text += ", " + pixels;
    return text;
}

} // namespace

QByteArray likeness(const PlanMove &move)
{
    // Comes first, so a pair with equal bytes reads this way even when its points were counted.
    if (move.identical)
        return "same bytes";
    if (move.agreedPoints < 0 || move.samplePoints <= 0)
        return {};
    return QByteArray::number(move.agreedPoints) + " of " + QByteArray::number(move.samplePoints) +
           " points agreed";
}

QByteArray groups(const Plan &plan, bool leastAlikeFirst)
{
    std::vector<int> order;
    if (leastAlikeFirst) {
        order = plan.groupsLeastAlikeFirst();
    } else {
        order.resize(plan.groups().size());
        std::iota(order.begin(), order.end(), 0);
    }
    QByteArray text;
    for (const int g : order) {
        const PlanGroup &group = plan.groups()[size_t(g)];
        const PlanFile &stays = plan.files()[size_t(group.stays)];
        // Numbered by place in the plan, as in the JSON document, so the number is the same in
        // either order.
        text += "group " + QByteArray::number(g + 1) + (group.identical ? ", same bytes" : "") +
                ": stays " + CliOutput::name(stays.name) + "  " + sizes(stays) + "\n";
        for (const int m : leastAlikeFirst ? plan.movesLeastAlikeFirst(g) : group.moves) {
            const PlanMove &move = plan.moves()[size_t(m)];
            const PlanFile &moved = plan.files()[size_t(move.moved)];
            text += QByteArray(move.chosen ? "  [x] " : "  [ ] ") + CliOutput::name(moved.name) +
                    "  " + sizes(moved);
            const QByteArray alike = likeness(move);
            if (!alike.isEmpty())
                text += ", " + alike;
            text += "\n";
            // When A moves for B and B moves for C, the group stays with C. A's line then names B,
            // since B is the file it was compared with.
            if (move.kept != group.stays)
                text += "        same picture as " +
                        CliOutput::name(plan.files()[size_t(move.kept)].name) +
                        ", which moves too\n";
        }
    }
    return text;
}

} // namespace PlanText

} // namespace tovix
