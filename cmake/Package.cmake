# make package: a Debian package through CPack. The install rules of the program
# (Program.cmake) give the window, its desktop entry and icons; here come tqtool, the
# sample list as an example, the AppStream data, the manual page and the package's
# own documents.
include(GNUInstallDirs)
install(TARGETS tqtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/data/thornset.p2p DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/thornquill/examples)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/thornquill.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME example.thornquill.Thornquill.metainfo.xml)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/thornquill)

# Debian wants the manual page and the changelog compressed, reproducibly.
find_program(TQ_GZIP gzip REQUIRED)
set(tq_pkg_dir ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${tq_pkg_dir})
set(tq_man_pages tqtool.1 thornquill.1)
if(TARGET thornquilld)
  list(APPEND tq_man_pages thornquilld.8)
endif()
set(tq_man_gz)
foreach(page ${tq_man_pages})
  add_custom_command(OUTPUT ${tq_pkg_dir}/${page}.gz
                     COMMAND ${TQ_GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/${page} > ${tq_pkg_dir}/${page}.gz
                     DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${page} VERBATIM)
  list(APPEND tq_man_gz ${tq_pkg_dir}/${page}.gz)
  string(REGEX REPLACE ".*\\." "" section ${page})
  install(FILES ${tq_pkg_dir}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_command(OUTPUT ${tq_pkg_dir}/changelog.gz
                   COMMAND ${TQ_GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${tq_pkg_dir}/changelog.gz
                   DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(tq_package_docs ALL DEPENDS ${tq_man_gz} ${tq_pkg_dir}/changelog.gz)
install(FILES ${tq_pkg_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/thornquill)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME thornquill)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Thornquill maintainers <maintainers@thornquill.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IPv4 blocklist guard for the desktop")
set(CPACK_PACKAGE_DESCRIPTION "Thornquill loads a blocklist of named IPv4 address ranges, watches the
machine's TCP connections and closes those to listed ranges. A manager window
imports, edits, searches and exports lists; tqtool does the same from the
command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# postinst creates the thornquill group and restarts a running service on an upgrade,
# prerm takes the pinned list away on removal, postrm removes the group on purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm
    ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
include(CPack)

# The package built, unpacked and linted (tests/package). Slow (a cpack run and
# lintian), so it carries its own label and make test-package runs it.
add_test(NAME package_layout COMMAND ${CMAKE_SOURCE_DIR}/tests/package/package_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(package_layout PROPERTIES LABELS package SKIP_RETURN_CODE 77 TIMEOUT 600)

find_program(TQ_APPSTREAMCLI appstreamcli)
if(TQ_APPSTREAMCLI)
  add_test(NAME metainfo_valid COMMAND ${TQ_APPSTREAMCLI} validate --no-net
           ${CMAKE_SOURCE_DIR}/packaging/thornquill.metainfo.xml)
endif()
