# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a scratch prefix and checks that the program, its
# menu entry, its icons, its metainfo, its manual page and its bash
# completion land where desktops, man and bash look for them, and that their
# own validators accept the entry, the metainfo and the page.
cmake_minimum_required(VERSION 3.25)
# Arguments: BUILD_DIR, SOURCE_DIR, PREFIX (with a space in it), and the
# project's BINDIR, DATADIR and MANDIR.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(program "${PREFIX}/${BINDIR}/tovix")
set(entry "${PREFIX}/${DATADIR}/applications/tovix.desktop")
set(icons "${PREFIX}/${DATADIR}/icons/hicolor")
set(metainfo "${PREFIX}/${DATADIR}/metainfo/io.github.tovix.tovix.metainfo.xml")
set(manpage "${PREFIX}/${MANDIR}/man1/tovix.1.gz")
set(completion "${PREFIX}/${DATADIR}/bash-completion/completions/tovix")
foreach(path "${program}" "${entry}" "${icons}/scalable/apps/tovix.svg" "${metainfo}" "${manpage}"
        "${completion}" "${PREFIX}/${DATADIR}/doc/tovix/copyright")
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()
file(READ "${program}" magic LIMIT 4 HEX)
if(NOT magic STREQUAL "7f454c46")
    message(FATAL_ERROR "not a program: ${program}")
endif()

# The entry starts the installed program by its full path, quoted because
# of the space, whatever PATH holds.
file(STRINGS "${entry}" lines)
foreach(wanted "[Desktop Entry]" "Type=Application" "Name=Tovix" "Exec=\"${program}\" %f"
               "Icon=tovix" "MimeType=inode/directory;")
    if(NOT wanted IN_LIST lines)
        message(FATAL_ERROR "${entry} lacks the line ${wanted}")
    endif()
endforeach()

# Each PNG is square at the size its folder names: width and height are the
# big-endian words at 16 and 20.
foreach(side 16 22 24 32 48 64 128 256)
    set(icon "${icons}/${side}x${side}/apps/tovix.png")
    if(NOT EXISTS "${icon}")
        message(FATAL_ERROR "not installed: ${icon}")
    endif()
    file(READ "${icon}" header LIMIT 24 HEX)
    string(SUBSTRING "${header}" 0 16 signature)
    string(SUBSTRING "${header}" 32 16 size)
    math(EXPR word "${side}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${word}" 2 -1 word)
    string(LENGTH "${word}" digits)
    math(EXPR pad "8 - ${digits}")
    string(REPEAT "0" ${pad} zeros)
    if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT size STREQUAL "${zeros}${word}${zeros}${word}")
        message(FATAL_ERROR "${icon} is not a ${side} x ${side} PNG (${header})")
    endif()
endforeach()

# The metainfo names the installed entry as what it launches.
file(READ "${metainfo}" component)
if(NOT component MATCHES "<launchable type=\"desktop-id\">tovix.desktop</launchable>")
    message(FATAL_ERROR "${metainfo} does not launch tovix.desktop")
endif()

# Its screenshot is the committed file at the address the repository
# publishes it under, and wide enough for software centres (620 pixels).
set(raw "https://raw.githubusercontent.com/tovix/tovix/main/")
if(NOT component MATCHES "<image>${raw}([^<]+)</image>")
    message(FATAL_ERROR "${metainfo} has no screenshot under ${raw}")
endif()
set(shot "${SOURCE_DIR}/${CMAKE_MATCH_1}")
if(NOT EXISTS "${shot}")
    message(FATAL_ERROR "the screenshot ${CMAKE_MATCH_1} is not in the repository")
endif()
file(READ "${shot}" header LIMIT 24 HEX)
string(SUBSTRING "${header}" 32 8 width)
math(EXPR width "0x${width}")
if(NOT header MATCHES "^89504e470d0a1a0a" OR width LESS 620)
    message(FATAL_ERROR "${shot} is not a PNG 620 or more pixels wide (${width})")
endif()

# The licence, by its SPDX name, in the metainfo.
if(NOT component MATCHES "<project_license>GPL-3.0-or-later</project_license>")
    message(FATAL_ERROR "${metainfo} does not name the licence")
endif()

# Silence is success for each validator; man reports its page's faults on
# stderr, whatever its status.
foreach(check "desktop-file-validate;${entry}"
              "appstreamcli;validate;--no-net;--pedantic;${metainfo}"
              "${CMAKE_COMMAND};-E;env;LC_ALL=C.UTF-8;MANROFFSEQ=;MANWIDTH=80;man;--warnings;-l;${manpage}")
    execute_process(COMMAND ${check} RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE errors)
    if(NOT result EQUAL 0 OR output MATCHES "(error|warning|hint|pedantic):" OR NOT errors STREQUAL "")
        message(FATAL_ERROR "${check} refused it (${result}):\n${output}\n${errors}")
    endif()
endforeach()

# The page is the whole manual: every command and every option of today.
execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=200 man -l "${manpage}" OUTPUT_VARIABLE page)
foreach(word "tovix scan FOLDER" "tovix review FOLDER" "tovix restore FOLDER" "--tolerance N"
             "--threshold N" "--step N" "--exact" "--dry-run" "--json" "--html PAGE" "--run ID"
             "--all" "--version" "EXIT STATUS" "Tovix_Temp/.tovix-journal" "XDG_CONFIG_HOME")
    string(FIND "${page}" "${word}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the manual page lacks ${word}")
    endif()
endforeach()
