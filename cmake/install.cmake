# What `cmake --install` (and `make install`) puts where, the manual pages,
# and the Debian package of `make package`. Native build only.
include(GNUInstallDirs)

# The stub as installed; a mksfx built without its own copy looks for it
# there, relative to its bin folder.
set(SFX_STUB_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME})
set(SFX_DOC_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
target_compile_definitions(mksfx PRIVATE MKSFX_INSTALLED_STUB="${SFX_STUB_INSTALL_DIR}/sfxstub.exe")

install(TARGETS mksfx sfx-extract RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(EXISTS ${SFX_STUB})
    install(FILES ${SFX_STUB} DESTINATION ${SFX_STUB_INSTALL_DIR})
else()
    message(WARNING "No stub at ${SFX_STUB} (make win32 builds it): it will not be installed")
endif()
install(FILES README.md LICENSE DESTINATION ${SFX_DOC_INSTALL_DIR})

# What Debian asks of every package's documentation folder: the copyright
# file in its machine-readable form, and the changelog compressed with
# gzip -9n (no name or time in the header, so the bytes are reproducible).
# The changelog's newest entry names the version of the build.
file(STRINGS ${CMAKE_SOURCE_DIR}/docs/debian/changelog SFX_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT SFX_CHANGELOG_HEAD MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "docs/debian/changelog begins with \"${SFX_CHANGELOG_HEAD}\", not version ${PROJECT_VERSION}")
endif()
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/docs/debian/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/debian/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz docs/debian/copyright DESTINATION ${SFX_DOC_INSTALL_DIR})

# The manual pages, written from each tool's --help and --version output and
# a template, so that page and help text cannot disagree.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
foreach(tool mksfx sfx-extract)
    set(page ${CMAKE_BINARY_DIR}/man/${tool}.1)
    add_custom_command(OUTPUT ${page} ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/docs/man/manpage.py
                $<TARGET_FILE:${tool}> ${CMAKE_SOURCE_DIR}/docs/man/${tool}.1.in ${page}
        DEPENDS ${tool} ${CMAKE_SOURCE_DIR}/docs/man/${tool}.1.in ${CMAKE_SOURCE_DIR}/docs/man/manpage.py
        COMMENT "Writing the manual page ${tool}(1)"
        VERBATIM)
    add_custom_target(man-${tool} ALL DEPENDS ${page} ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The Debian package. Its Depends line is computed by dpkg-shlibdeps from
# the libraries the two programs link (libc, libstdc++, libdeflate, liblzma,
# and for sfx-extract libbz2 and libzstd).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A Maintainer field in the form Debian requires: a name and an address.
set(CPACK_PACKAGE_CONTACT "The sfx developers <sfx-devel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "build and extract self-extracting ZIP archives for Windows")
set(CPACK_PACKAGE_DESCRIPTION [[mksfx turns a folder or a ZIP archive into a self-extracting archive for
32-bit Windows: a small program that leads the user through a four-page
wizard, or extracts unattended. sfx-extract extracts such an archive on
Linux or lists its configuration and entries.]])
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
