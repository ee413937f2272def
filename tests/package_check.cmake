# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from the build tree with cpack, reads its control
# fields and file list, unpacks it into a scratch root and runs the program
# from there, and has lintian judge it.
cmake_minimum_required(VERSION 3.25)
# Arguments: BUILD_DIR, SOURCE_DIR, SCRATCH, VERSION.
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${result}):\n${out}\n${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()

run(cpack --config "${BUILD_DIR}/CPackConfig.cmake" -G DEB -B "${SCRATCH}")
file(GLOB debs "${SCRATCH}/*.deb")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(deb "${SCRATCH}/tovix_${VERSION}_${arch}.deb")
if(NOT debs STREQUAL deb)
    message(FATAL_ERROR "cpack made ${debs}, not ${deb}")
endif()

# The control fields: the dependencies are dpkg-shlibdeps' (each library the
# program links, with a version), not a hand-written list.
run(dpkg-deb -I "${deb}")
set(info "${out}")
foreach(field "Package: tovix" "Version: ${VERSION}" "Architecture: ${arch}" "Section: graphics"
              "Homepage: https://github.com/tovix/tovix")
    string(FIND "${info}" "\n ${field}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the package lacks the field ${field}:\n${info}")
    endif()
endforeach()
foreach(library libc6 libstdc\\+\\+6 libqt6core6 libqt6gui6 libqt6widgets6 libheif1 libwebp7)
    if(NOT info MATCHES "\n Depends: [^\n]*${library} \\(>= [0-9]")
        message(FATAL_ERROR "Depends lacks ${library} with its version:\n${info}")
    endif()
endforeach()

# Qt's WebP and TIFF readers, which the program loads as plugins.
if(NOT info MATCHES "\n Depends: [^\n]*qt6-image-formats-plugins")
    message(FATAL_ERROR "Depends lacks qt6-image-formats-plugins:\n${info}")
endif()

# The file list: everything in its standard place, owned by root.
run(dpkg-deb -c "${deb}")
set(listing "${out}")
foreach(path usr/bin/tovix usr/share/applications/tovix.desktop
             usr/share/metainfo/io.github.tovix.tovix.metainfo.xml
             usr/share/icons/hicolor/scalable/apps/tovix.svg usr/share/man/man1/tovix.1.gz
             usr/share/bash-completion/completions/tovix usr/share/doc/tovix/copyright
             usr/share/doc/tovix/changelog.gz)
    if(NOT listing MATCHES " root/root +[0-9]+ [0-9-]+ [0-9:]+ \\./${path}\n")
        message(FATAL_ERROR "the package lacks ${path}, as root's:\n${listing}")
    endif()
endforeach()
foreach(side 16 22 24 32 48 64 128 256)
    string(FIND "${listing}" "./usr/share/icons/hicolor/${side}x${side}/apps/tovix.png\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the package lacks the ${side}-pixel icon")
    endif()
endforeach()
if(listing MATCHES "/usr/local/|/build/|/tests?/")
    message(FATAL_ERROR "the package holds files from outside its install:\n${listing}")
endif()

# Unpacked, the program runs and the menu entry and its review action start
# it in /usr/bin.
set(root "${SCRATCH}/root")
run(dpkg-deb -x "${deb}" "${root}")
run("${root}/usr/bin/tovix" --version)
if(NOT out STREQUAL "tovix ${VERSION}\n")
    message(FATAL_ERROR "the packaged program says '${out}'")
endif()
file(STRINGS "${root}/usr/share/applications/tovix.desktop" entry REGEX "^Exec=")
if(NOT entry STREQUAL "Exec=/usr/bin/tovix %f;Exec=/usr/bin/tovix --review-last")
    message(FATAL_ERROR "the packaged menu entry runs ${entry}")
endif()
# The licence's full text, and the copyright file pointing to Debian's copy.
file(READ "${SOURCE_DIR}/LICENSE" licence)
if(EXISTS /usr/share/common-licenses/GPL-3)
    file(READ /usr/share/common-licenses/GPL-3 gpl3)
    if(NOT licence STREQUAL gpl3)
        message(FATAL_ERROR "LICENSE is not the text of the GPL, version 3")
    endif()
endif()
file(READ "${root}/usr/share/doc/tovix/copyright" copyright)
if(NOT copyright MATCHES "License: GPL-3.0-or-later\n" OR
   NOT copyright MATCHES "/usr/share/common-licenses/GPL-3")
    message(FATAL_ERROR "the copyright file does not name the licence:\n${copyright}")
endif()
# The completion loads as bash-completion loads it and names its function.
run(bash --norc --noprofile -c
    "source '${root}/usr/share/bash-completion/completions/tovix' && complete -p tovix")
if(NOT out STREQUAL "complete -F _tovix tovix\n")
    message(FATAL_ERROR "the completion registers '${out}'")
endif()

# lintian: no error and no warning (informational tags are allowed).
execute_process(COMMAND lintian --fail-on error,warning "${deb}" RESULT_VARIABLE result
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR out MATCHES "(^|\n)[EW]: ")
    message(FATAL_ERROR "lintian refused the package (${result}):\n${out}\n${err}")
endif()
