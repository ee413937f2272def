# Installs the build into a scratch prefix and checks that the program, its
# menu entry, its icons and its metainfo land where desktops look for them,
# and that the desktop's own validators accept the entry and the metainfo.
cmake_minimum_required(VERSION 3.25)
# Arguments: BUILD_DIR, PREFIX (with a space in it), and the project's BINDIR
# and DATADIR.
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
foreach(path "${program}" "${entry}" "${icons}/scalable/apps/tovix.svg" "${metainfo}")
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

foreach(check "desktop-file-validate;${entry}" "appstreamcli;validate;--no-net;${metainfo}")
    execute_process(COMMAND ${check} RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT result EQUAL 0 OR output MATCHES "(error|warning|hint):")
        message(FATAL_ERROR "${check} refused it (${result}):\n${output}")
    endif()
endforeach()
