# SPDX-License-Identifier: GPL-3.0-or-later
# The journal benchmark on a tiny folder, so that it cannot rot unseen: it
# runs, makes its moves, and prints every line of its table. No time is
# judged; benchmarks measure, tests do not. Run as:
#   cmake -DBENCH=<journal_bench> -DWORK_DIR=<scratch> -P journalbench_check.cmake
set(files 12)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${BENCH}" --files ${files} --rounds 1 --dir "${WORK_DIR}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
file(REMOVE_RECURSE "${WORK_DIR}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "journal_bench ended with ${result}\n${out}${err}")
endif()

# Every file is a copy of the first: all but one move, in both runs.
math(EXPR moves "${files} - 1")
set(number "[0-9]+\\.[0-9]+")
foreach(line
        "round 0 without journal +${number} s, ${moves} moves\n"
        "round 0 with journal +${number} s, ${moves} moves\n"
        "files=${files} rounds=1 moves=${moves}\n"
        "median_without_s=${number} median_with_s=${number} ratio=${number}\n"
        "per_move_without_us=${number} per_move_journal_extra_us=-?${number}\n")
    if(NOT out MATCHES "${line}")
        message(FATAL_ERROR "journal_bench printed no line like \"${line}\":\n${out}${err}")
    endif()
endforeach()
