// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes as a plan file, through the reader tovix apply uses. Besides crashes,
// hangs and sanitizer reports, a finding is a plan taken that names anything
// but one folder entry, holds more moves than the bound, moves a file twice,
// has a group without exactly one file that stays, or does not read back the
// same once written.

#include "cli/plandocument.h"
#include "fuzz/fuzzcheck.h"

#include <cstdint>

using namespace tovix;

namespace {

// Spelt out here rather than taken from the reader, which it checks.
bool oneEntry(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains('\0') && name.size() <= 255 && name != "Tovix_Temp";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    Plan plan;
    if (!PlanDocument::read(input, plan).isEmpty()) {
        check(plan.moves().empty() && plan.files().empty(), "a refused plan holds nothing");
        return 0;
    }
    check(qsizetype(plan.moves().size()) <= PlanDocument::kMaxMoves, "moves are bounded");
    check(plan.folder.startsWith('/'), "the folder is absolute");
    for (const PlanFile &file : plan.files())
        check(oneEntry(file.name), "every name is one entry of the folder");
    std::vector<int> moves(plan.files().size(), 0);
    for (const PlanMove &move : plan.moves()) {
        check(move.moved != move.kept, "no pair of one file");
        check(++moves[size_t(move.moved)] == 1, "a file moves once");
        check(move.agreedPoints <= move.samplePoints, "agreed points are of the sampled");
    }
    for (const PlanGroup &group : plan.groups()) {
        check(group.stays >= 0 && moves[size_t(group.stays)] == 0, "its file stays");
        for (const int m : group.moves)
            check(plan.moves()[size_t(m)].moved != group.stays, "the file that stays stays");
    }
    Plan again;
    const QByteArray written = PlanDocument::write(plan);
    check(PlanDocument::read(written, again).isEmpty(), "a plan written reads back");
    check(PlanDocument::write(again) == written, "and reads back the same");
    Plan sorted;
    check(PlanDocument::read(PlanDocument::write(plan, true), sorted).isEmpty() &&
              sorted.moves().size() == plan.moves().size(),
          "written least alike first, the same moves read back");
    return 0;
}
