# Installation and the Debian package. Included at the end of the top-level
# CMakeLists.txt, after the lyrdump target exists:
#
#   cmake --install build --prefix /usr/local      # from source
#   cd build && cpack -G DEB                       # lyrdump_VERSION_amd64.deb
#
# The manual page and the changelog are installed gzipped, as Debian wants
# them; both are compressed at build time with gzip -n, so that the package
# does not change with the time of the build.

include(GNUInstallDirs)

find_program(LYRDUMP_GZIP gzip)
if(NOT LYRDUMP_GZIP)
    message(FATAL_ERROR "gzip is needed to compress the manual page")
endif()

# Installed directories are rwxr-xr-x whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

set(LYRDUMP_MAINTAINER "lyrdump developers <lyrdump@lyrdump.invalid>")
set(LYRDUMP_DOC_DIR ${PROJECT_BINARY_DIR}/doc)

# The Debian changelog of this native package, made from NEWS.md: one entry
# per release, each dated as the release is, not as the build.
find_program(LYRDUMP_AWK awk)
if(NOT LYRDUMP_AWK)
    message(FATAL_ERROR "awk is needed to make the changelog from NEWS.md")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/NEWS.md
             ${PROJECT_SOURCE_DIR}/cmake/changelog.awk)
file(MAKE_DIRECTORY ${LYRDUMP_DOC_DIR})
execute_process(
    COMMAND ${LYRDUMP_AWK} -v "maintainer=${LYRDUMP_MAINTAINER}"
            -f ${PROJECT_SOURCE_DIR}/cmake/changelog.awk
            ${PROJECT_SOURCE_DIR}/NEWS.md
    OUTPUT_FILE ${LYRDUMP_DOC_DIR}/changelog.in
    RESULT_VARIABLE LYRDUMP_CHANGELOG_STATUS)
if(NOT LYRDUMP_CHANGELOG_STATUS EQUAL 0)
    message(FATAL_ERROR "NEWS.md cannot be made into the Debian changelog")
endif()
configure_file(${LYRDUMP_DOC_DIR}/changelog.in ${LYRDUMP_DOC_DIR}/changelog
               COPYONLY)

# The copyright file of the package, in Debian's machine-readable layout,
# with the copyright line and the licence text of LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE LYRDUMP_LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" LYRDUMP_COPYRIGHT_LINE
       "${LYRDUMP_LICENSE}")
set(LYRDUMP_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${LYRDUMP_LICENSE}" "Permission is hereby granted" LYRDUMP_AT)
if(LYRDUMP_COPYRIGHT STREQUAL "" OR LYRDUMP_AT LESS 0)
    message(FATAL_ERROR "LICENSE lacks its copyright line or licence text")
endif()
# The text is indented by one space, with "." standing for a blank line.
string(SUBSTRING "${LYRDUMP_LICENSE}" ${LYRDUMP_AT} -1 LYRDUMP_LICENSE_TEXT)
string(STRIP "${LYRDUMP_LICENSE_TEXT}" LYRDUMP_LICENSE_TEXT)
string(REPLACE "\n\n" "\n.\n" LYRDUMP_LICENSE_TEXT "${LYRDUMP_LICENSE_TEXT}")
string(REPLACE "\n" "\n " LYRDUMP_LICENSE_TEXT "${LYRDUMP_LICENSE_TEXT}")
file(WRITE ${LYRDUMP_DOC_DIR}/copyright.in
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: lyrdump
Upstream-Contact: ${LYRDUMP_MAINTAINER}

Files: *
Copyright: ${LYRDUMP_COPYRIGHT}
License: Expat

License: Expat
 ${LYRDUMP_LICENSE_TEXT}
")
configure_file(${LYRDUMP_DOC_DIR}/copyright.in ${LYRDUMP_DOC_DIR}/copyright
               COPYONLY)

# Two messages keep their spelling word for word, since scripts match them;
# lintian is told so rather than flagging them in the binary and the page.
file(WRITE ${LYRDUMP_DOC_DIR}/lintian-overrides.in
"# Two messages keep their old spelling word for word: scripts match them.
lyrdump: spelling-error-in-binary doesnt doesn't [usr/bin/lyrdump]
lyrdump: spelling-error-in-binary extention extension [usr/bin/lyrdump]

# The manual page lists those messages exactly as they are written.
lyrdump: typo-in-manual-page doesnt doesn't [usr/share/man/man1/lyrdump.1.gz:*]
lyrdump: typo-in-manual-page extention extension [usr/share/man/man1/lyrdump.1.gz:*]
")
configure_file(${LYRDUMP_DOC_DIR}/lintian-overrides.in
               ${LYRDUMP_DOC_DIR}/lintian-overrides COPYONLY)

# Copies a file into the build tree and gzips the copy to OUTPUT.
function(lyrdump_gzip SOURCE OUTPUT)
    get_filename_component(name ${OUTPUT} NAME_WLE)
    set(copy ${LYRDUMP_DOC_DIR}/gz/${name})
    add_custom_command(
        OUTPUT ${OUTPUT}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${LYRDUMP_DOC_DIR}/gz
        COMMAND ${CMAKE_COMMAND} -E copy ${SOURCE} ${copy}
        COMMAND ${LYRDUMP_GZIP} -n -9 -f ${copy}
        COMMAND ${CMAKE_COMMAND} -E rename ${copy}.gz ${OUTPUT}
        DEPENDS ${SOURCE}
        COMMENT "Compressing ${name}"
        VERBATIM)
endfunction()

lyrdump_gzip(${PROJECT_SOURCE_DIR}/doc/lyrdump.1 ${LYRDUMP_DOC_DIR}/lyrdump.1.gz)
lyrdump_gzip(${LYRDUMP_DOC_DIR}/changelog ${LYRDUMP_DOC_DIR}/changelog.gz)
add_custom_target(lyrdump_docs ALL
    DEPENDS ${LYRDUMP_DOC_DIR}/lyrdump.1.gz ${LYRDUMP_DOC_DIR}/changelog.gz)

# Everything but the lintian overrides is the lyrdump component.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME lyrdump)
install(TARGETS lyrdump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cmake --install --strip, and cpack) also drops the
# sections that only name the compiler, as Debian's own packages do.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP AND NOT \"${CMAKE_STRIP}\" STREQUAL \"\")
        execute_process(COMMAND \"${CMAKE_STRIP}\"
            --remove-section=.comment --remove-section=.note
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/lyrdump\")
    endif()
")
install(FILES ${LYRDUMP_DOC_DIR}/lyrdump.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${LYRDUMP_DOC_DIR}/copyright ${LYRDUMP_DOC_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The overrides speak to lintian about the package, so only the package
# carries them: a component that a plain cmake --install leaves out.
install(FILES ${LYRDUMP_DOC_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME lyrdump
        COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME lyrdump)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "lyrdump developers")
set(CPACK_PACKAGE_CONTACT "${LYRDUMP_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert a shapefile data set to a plain-text layer document")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# One package of both components.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lyrdump deb)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_NAME lyrdump)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LYRDUMP_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libisal2 comes from the library's symbols.
# PROJ's library is loaded by its SONAME (libproj.so.25 is Debian's
# libproj25), so the symbols do not name it; nor do they name PROJ's
# database and grids, which --exact and --to read at run time.
string(REGEX REPLACE "^lib(.+)\\.so\\.(.+)$" "lib\\1\\2" LYRDUMP_PROJ_PACKAGE
       "${LYRDUMP_PROJ_SONAME}")
# ICU's library is loaded by name too, under --text ascii.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "${LYRDUMP_PROJ_PACKAGE}, proj-data, libicu${LYRDUMP_ICU_MAJOR}")
# The summary above is the synopsis line; this is the extended description,
# in which no line may start with a ".".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"lyrdump reads one shapefile data set, the attribute table (.dbf) and the
shape file (.shp) with its index (.shx), and writes to standard output an
XML-like text document listing every record in order: its attribute
values and a reduced geometry, a polygon's first ring or the first and
last vertex of anything else. Coordinates in a Lambert conformal conic
projection are converted to longitude and latitude.")

include(CPack)
