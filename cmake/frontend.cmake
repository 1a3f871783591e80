# Embeds the built pages (frontend/dist) into the executable as a GResource under /zovarez/dist
# (on Windows: pages-windows.cmake).
# The file list is globbed with CONFIGURE_DEPENDS, so a new build of the pages is picked up.
set(ZOVAREZ_FRONTEND_DIST "${PROJECT_SOURCE_DIR}/frontend/dist" CACHE PATH "The built pages to embed")
set(_frontend "${PROJECT_SOURCE_DIR}/frontend")
# A plain configure builds the pages that are missing, once (frontend/build rebuilds them later).
if(NOT EXISTS "${ZOVAREZ_FRONTEND_DIST}/index.html" AND ZOVAREZ_FRONTEND_DIST STREQUAL "${_frontend}/dist"
   AND EXISTS "${_frontend}/node_modules" AND EXISTS "${_frontend}/build")
  message(STATUS "Building the pages (frontend/build)")
  execute_process(COMMAND "${_frontend}/build" RESULT_VARIABLE _built OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(NOT _built EQUAL 0)
    message(FATAL_ERROR "frontend/build failed (${_built}):\n${_output}")
  endif()
endif()
if(WIN32 AND NOT EXISTS "${ZOVAREZ_FRONTEND_DIST}/index.html")
  # The Windows build is also made for its tests alone: they need no pages.
  message(WARNING "no built pages in ${ZOVAREZ_FRONTEND_DIST}: zovarez.exe embeds the placeholder page")
  set(ZOVAREZ_FRONTEND_DIST "${PROJECT_SOURCE_DIR}/cmake/placeholder-page")
endif()
if(NOT EXISTS "${ZOVAREZ_FRONTEND_DIST}/index.html")
  set(_placeholder "To embed a placeholder page instead, configure with "
                   "-DZOVAREZ_FRONTEND_DIST=${PROJECT_SOURCE_DIR}/cmake/placeholder-page")
  if(ZOVAREZ_FRONTEND_DIST STREQUAL "${_frontend}/dist")
    message(FATAL_ERROR "frontend/dist is missing and the pages cannot be built without their packages: "
                        "run frontend/setup (or scripts/setup) and configure again. " ${_placeholder})
  endif()
  message(FATAL_ERROR "ZOVAREZ_FRONTEND_DIST names no built pages (${ZOVAREZ_FRONTEND_DIST}/index.html is "
                      "missing). " ${_placeholder})
endif()
set(_dist "${ZOVAREZ_FRONTEND_DIST}")
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/pages-windows.cmake)
  return()
endif()

find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
file(GLOB_RECURSE _pages CONFIGURE_DEPENDS RELATIVE "${_dist}" "${_dist}/*")
list(SORT _pages)

set(_xml "${PROJECT_BINARY_DIR}/frontend/pages.gresource.xml")
set(_content "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/zovarez/dist\">\n")
set(_depends "")
foreach(_page IN LISTS _pages)
  string(REPLACE "&" "&amp;" _escaped "${_page}")
  string(APPEND _content "    <file>${_escaped}</file>\n")
  list(APPEND _depends "${_dist}/${_page}")
endforeach()
string(APPEND _content "  </gresource>\n  <gresource prefix=\"/zovarez/icons\">\n")
foreach(_size 256 128 64 48 32 16)
  string(APPEND _content "    <file alias=\"${_size}.png\">${PROJECT_SOURCE_DIR}/resources/icons/zovarez-${_size}.png</file>\n")
  list(APPEND _depends "${PROJECT_SOURCE_DIR}/resources/icons/zovarez-${_size}.png")
endforeach()
string(APPEND _content "  </gresource>\n</gresources>\n")
file(CONFIGURE OUTPUT "${_xml}" CONTENT "${_content}" @ONLY)

set(_source "${PROJECT_BINARY_DIR}/frontend/pages_resource.c")
add_custom_command(
  OUTPUT "${_source}"
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${_dist} --generate-source --target=${_source} ${_xml}
  DEPENDS "${_xml}" ${_depends}
  COMMENT "Embedding the pages"
  VERBATIM)

pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_library(zovarez_frontend OBJECT "${_source}")
add_library(zovarez::frontend ALIAS zovarez_frontend)
target_link_libraries(zovarez_frontend PUBLIC PkgConfig::GIO)
set_source_files_properties("${_source}" PROPERTIES COMPILE_OPTIONS "-w")
