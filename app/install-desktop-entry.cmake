# SPDX-License-Identifier: GPL-3.0-or-later
# Run by cmake --install: writes the desktop entry with its Exec naming the
# installed program by full path. Set by the caller: TOVIX_ENTRY_SOURCE,
# TOVIX_BINDIR and TOVIX_DATADIR (each relative to the prefix, or absolute).
foreach(dir BINDIR DATADIR)
    if(IS_ABSOLUTE "${TOVIX_${dir}}")
        set(full_${dir} "${TOVIX_${dir}}")
    else()
        set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${TOVIX_${dir}}")
    endif()
endforeach()

# A path with characters the Exec key reserves goes in double quotes, with
# '"', '`', '$' and '\' escaped; the key's own string escaping then doubles
# every backslash.
set(program "${full_BINDIR}/tovix")
if(NOT program MATCHES "^[A-Za-z0-9/._+-]+$")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" program "${program}")
    set(program "\"${program}\"")
    string(REPLACE "\\" "\\\\" program "${program}")
endif()

file(READ "${TOVIX_ENTRY_SOURCE}" entry)
string(REPLACE "\nExec=tovix " "\nExec=${program} " entry "${entry}")
set(target "$ENV{DESTDIR}${full_DATADIR}/applications/tovix.desktop")
message(STATUS "Installing: ${target}")
file(WRITE "${target}" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${full_DATADIR}/applications/tovix.desktop")
