# Install rules and packages: a .deb and a .tar.gz on Linux, a .zip of
# comflash.exe and comflash-sim.exe with the mingw build.  scripts/package.sh makes all three.
include(GNUInstallDirs)

set(COMFLASH_PACKAGE_CONTACT "comflash developers <comflash@example.org>"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME comflash)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${COMFLASH_PACKAGE_CONTACT})
set(CPACK_PACKAGE_VENDOR "comflash")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware update utility for console-switch appliances")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/;/dist/;/\\\\.git/")
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  if(TARGET comflash)
    install(TARGETS comflash RUNTIME DESTINATION .)
  endif()
  # The appliance on a TCP port: the package can be tried without the hardware.
  install(TARGETS comflash-sim RUNTIME DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt.in ${PROJECT_BINARY_DIR}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME comflash-${PROJECT_VERSION}-win64)
  include(CPack)
  return()
endif()

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/comflash)
set(icon_dir ${PROJECT_SOURCE_DIR}/src/app/resources/icons/hicolor)

install(TARGETS comflash-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET comflash)
  install(TARGETS comflash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/comflash.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${icon_dir}/${size}.png RENAME comflash.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()

# The man pages with the build's version in their title line, compressed as
# Debian wants them (-n: no time stamp, so the package is reproducible).
foreach(name comflash.1 comflash-sim.1)
  file(READ ${PROJECT_SOURCE_DIR}/docs/${name} man_page)
  string(REGEX REPLACE "\"comflash [0-9.]+\"" "\"comflash ${PROJECT_VERSION}\"" man_page "${man_page}")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/${name} CONTENT "${man_page}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/${name})
endforeach()

# Debian's changelog of a native package; its date honours SOURCE_DATE_EPOCH.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog CONTENT
"comflash (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${COMFLASH_PACKAGE_CONTACT}  ${changelog_date}
" @ONLY)

set(gz_files)
foreach(name comflash.1 comflash-sim.1 changelog)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/${name}.gz
    COMMAND sh -c "gzip -n -9 -c '${PROJECT_BINARY_DIR}/packaging/${name}' >'${PROJECT_BINARY_DIR}/packaging/${name}.gz'"
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/${name}
    VERBATIM)
  list(APPEND gz_files ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
endforeach()
add_custom_target(comflash_docs ALL DEPENDS ${gz_files})

install(FILES ${PROJECT_BINARY_DIR}/packaging/comflash.1.gz ${PROJECT_BINARY_DIR}/packaging/comflash-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB TGZ)
execute_process(COMMAND uname -m OUTPUT_VARIABLE machine OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CPACK_ARCHIVE_TGZ_FILE_NAME comflash-${PROJECT_VERSION}-linux-${machine})
set(CPACK_PACKAGE_FILE_NAME comflash-${PROJECT_VERSION}-linux-${machine})

# The .deb installs under /usr; its library dependencies (Qt 6, libstdc++,
# libc) come from dpkg-shlibdeps.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-dejavu-core)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "comflash updates the firmware of a console-switch appliance (keyboards,
monitors and mice shared between several computers) over an RS-232 line.
It identifies the attached product, picks the image files that fit it and
sends them block by block as the appliance asks for them.
.
A manufacturing mode runs without a display and reports the outcome in its
exit status. The package also holds comflash-sim, a simulator of the
appliance on a pseudo-terminal.")
include(CPack)
