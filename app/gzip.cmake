# SPDX-License-Identifier: GPL-3.0-or-later
# Compresses IN into OUT as Debian wants its manual pages and changelogs:
# best compression, no name and no time stamp in the header, so the same
# input gives the same bytes.
execute_process(COMMAND gzip -9 -n -c "${IN}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip ${IN} failed: ${result}")
endif()
