# Embeds the built pages (frontend/dist) into the executable as a GResource under /zovarez/dist.
# The file list is globbed with CONFIGURE_DEPENDS, so a new build of the pages is picked up.
set(ZOVAREZ_FRONTEND_DIST "${PROJECT_SOURCE_DIR}/frontend/dist" CACHE PATH "The built pages to embed")
if(NOT EXISTS "${ZOVAREZ_FRONTEND_DIST}/index.html")
  message(WARNING "${ZOVAREZ_FRONTEND_DIST}/index.html is missing: embedding the placeholder page. Build the pages first (frontend/build).")
  set(_dist "${PROJECT_SOURCE_DIR}/cmake/placeholder-page")
else()
  set(_dist "${ZOVAREZ_FRONTEND_DIST}")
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
