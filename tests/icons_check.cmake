# SPDX-License-Identifier: GPL-3.0-or-later
# Renders every icon size again from app/icons/tovix.svg with
# tools/render-icons and compares the result with the committed PNGs, so no
# size can be left behind, or drawn in another style, after the drawing
# changes. rsvg-convert writes the same bytes for the same drawing.
cmake_minimum_required(VERSION 3.25)
# Arguments: SOURCE_DIR, SCRATCH.
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(COMMAND "${SOURCE_DIR}/tools/render-icons" "${SCRATCH}" RESULT_VARIABLE result
                ERROR_VARIABLE err)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "tools/render-icons failed (${result}): ${err}")
endif()
file(GLOB committed RELATIVE "${SOURCE_DIR}/app/icons" "${SOURCE_DIR}/app/icons/*/tovix.png")
file(GLOB rendered RELATIVE "${SCRATCH}" "${SCRATCH}/*/tovix.png")
list(SORT committed)
list(SORT rendered)
if(NOT committed STREQUAL rendered)
    message(FATAL_ERROR "committed sizes ${committed}, rendered ${rendered}")
endif()
foreach(icon ${rendered})
    file(SHA256 "${SCRATCH}/${icon}" drawn)
    file(SHA256 "${SOURCE_DIR}/app/icons/${icon}" kept)
    if(NOT drawn STREQUAL kept)
        message(FATAL_ERROR "app/icons/${icon} is not the drawing's rendering: run tools/render-icons")
    endif()
endforeach()
