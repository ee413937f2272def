# Installs the build into a scratch prefix and checks that the program, its
# menu entry and its icon land where desktops look for them.
cmake_minimum_required(VERSION 3.25)
# Arguments: BUILD_DIR, PREFIX, and the project's BINDIR and DATADIR.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(program "${PREFIX}/${BINDIR}/tovix")
set(entry "${PREFIX}/${DATADIR}/applications/tovix.desktop")
set(icon "${PREFIX}/${DATADIR}/icons/hicolor/32x32/apps/tovix.png")
foreach(path "${program}" "${entry}" "${icon}")
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()
file(READ "${program}" magic LIMIT 4 HEX)
if(NOT magic STREQUAL "7f454c46")
    message(FATAL_ERROR "not a program: ${program}")
endif()

file(STRINGS "${entry}" lines)
foreach(wanted "[Desktop Entry]" "Type=Application" "Name=Tovix" "Exec=tovix" "Icon=tovix")
    if(NOT wanted IN_LIST lines)
        message(FATAL_ERROR "${entry} lacks the line ${wanted}")
    endif()
endforeach()

# A PNG of 32 x 32 pixels: width and height are the big-endian words at 16 and 20.
file(READ "${icon}" header LIMIT 24 HEX)
string(SUBSTRING "${header}" 0 16 signature)
string(SUBSTRING "${header}" 32 16 size)
if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT size STREQUAL "0000002000000020")
    message(FATAL_ERROR "${icon} is not a 32 x 32 PNG (${header})")
endif()
