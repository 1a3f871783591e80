# Debian package of the program: `cpack -G DEB` in a release build gives zovarez_<version>_amd64.deb.
# packaging/build runs the whole chain (pages, release build, package); packaging/README.md explains it.
if(NOT ZOVAREZ_BUILD_GTK)
  return()
endif()

include(GNUInstallDirs)
set(_packaging "${PROJECT_SOURCE_DIR}/packaging")
set(_generated "${PROJECT_BINARY_DIR}/packaging")
# The commands below write there through the shell; Ninja makes an output's folder, Make does not.
file(MAKE_DIRECTORY "${_generated}")
set(_doc "${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME}")

set(ZOVAREZ_PACKAGE_MAINTAINER "ZOVARez maintainers <maintainers@zovarez.example>"
    CACHE STRING "Maintainer field of the Debian package: a team that ships its own build names itself here")

# Debian wants the changelog and the manual page compressed with gzip -9n (no name, no time stamp),
# so the package is byte-for-byte reproducible.
find_program(ZOVAREZ_GZIP gzip REQUIRED)
function(zovarez_gzip source output)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${ZOVAREZ_GZIP}" -9n -c "${source}" > "${output}"
    DEPENDS "${source}"
    COMMENT "Compressing ${source}")
endfunction()
zovarez_gzip("${_packaging}/changelog" "${_generated}/changelog.gz")
zovarez_gzip("${_packaging}/zovarez.1" "${_generated}/zovarez.1.gz")
add_custom_target(zovarez_package_docs ALL DEPENDS "${_generated}/changelog.gz" "${_generated}/zovarez.1.gz")

install(FILES "${_packaging}/com.kavlo.ZOVARez.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES "${_packaging}/copyright" DESTINATION ${_doc})
install(FILES "${_generated}/changelog.gz" DESTINATION ${_doc})
install(FILES "${_generated}/zovarez.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The notices of the web libraries bundled with the pages, from the pages' lock file and the
# installed packages (frontend/setup); without node or those packages the file is left out.
find_program(ZOVAREZ_NODE node)
if(ZOVAREZ_NODE AND EXISTS "${PROJECT_SOURCE_DIR}/frontend/node_modules")
  add_custom_command(
    OUTPUT "${_generated}/third-party-notices.gz"
    COMMAND "${ZOVAREZ_NODE}" "${_packaging}/third-party-notices.mjs" "${PROJECT_SOURCE_DIR}/frontend"
            > "${_generated}/third-party-notices"
    COMMAND "${ZOVAREZ_GZIP}" -9nf "${_generated}/third-party-notices"
    DEPENDS "${_packaging}/third-party-notices.mjs" "${PROJECT_SOURCE_DIR}/frontend/package-lock.json"
    COMMENT "Collecting the notices of the bundled web libraries")
  add_custom_target(zovarez_package_notices ALL DEPENDS "${_generated}/third-party-notices.gz")
  install(FILES "${_generated}/third-party-notices.gz" DESTINATION ${_doc})
else()
  message(WARNING "node or frontend/node_modules is missing: the package leaves out the notices of the web libraries")
endif()

# A stripped install (as cpack does it) also drops the compiler's .comment section, as Debian's own
# packaging tools do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zovarez\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZOVARez")
set(CPACK_PACKAGE_CONTACT "${ZOVAREZ_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop uploader for drone imagery")
set(CPACK_PACKAGE_DESCRIPTION
    "ZOVARez signs a pilot in with OpenID Connect inside its own window, lets
them pick the organization to work for and the drone that took the pictures,
and uploads a folder of images to the cloud media service, four files at a
time, with live progress. Every folder of the tree counts as one flight; png,
jpg, jpeg, gif, tif and tiff files are uploaded.

The cloud endpoints are fixed when the package is built.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PROJECT_NAME})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZOVAREZ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries come from the executable's own ELF dependencies, so no -dev package and
# nothing the program does not load ends up in Depends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
