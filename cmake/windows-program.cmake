# zovarez.exe: the window program on Windows. A GUI-subsystem executable carrying its icon, manifest
# and version as resources, with WebView2Loader.dll beside it (MinGW cannot link the SDK's static
# loader: it is built against the MSVC runtime).
include(${CMAKE_CURRENT_LIST_DIR}/frontend.cmake)
enable_language(RC)
find_program(ICOTOOL icotool REQUIRED)

set(_resources "${PROJECT_BINARY_DIR}/windows-resources")
set(_icons "")
foreach(_size 256 128 64 48 32 16)
  list(APPEND _icons "${PROJECT_SOURCE_DIR}/resources/icons/zovarez-${_size}.png")
endforeach()
# The PNGs are 32-bit (RGBA): icotool keeps that depth for every size.
set(ZOVAREZ_ICO "${_resources}/zovarez.ico")
add_custom_command(OUTPUT "${ZOVAREZ_ICO}"
  COMMAND ${ICOTOOL} --create --output=${ZOVAREZ_ICO} ${_icons}
  DEPENDS ${_icons}
  COMMENT "Making the application icon"
  VERBATIM)
set(ZOVAREZ_MANIFEST "${_resources}/zovarez.exe.manifest")
configure_file(${PROJECT_SOURCE_DIR}/resources/windows/zovarez.exe.manifest.in "${ZOVAREZ_MANIFEST}" @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/windows/zovarez.rc.in "${_resources}/zovarez.rc" @ONLY)
set_source_files_properties("${_resources}/zovarez.rc" PROPERTIES OBJECT_DEPENDS "${ZOVAREZ_ICO};${ZOVAREZ_MANIFEST}")

add_executable(zovarez WIN32 main.cpp "${_resources}/zovarez.rc")
target_link_libraries(zovarez PRIVATE zovarez::app zovarez::desktop zovarez::platform zovarez::file zovarez::kavlo
                                      zovarez::oidc zovarez::win32window zovarez::frontend zovarez::settings)
add_custom_command(TARGET zovarez POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${ZOVAREZ_WEBVIEW2_LOADER}" "$<TARGET_FILE_DIR:zovarez>/"
  VERBATIM)
