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
# Smaller to ship and to install: the release executable carries no symbols.
target_link_options(zovarez PRIVATE $<$<CONFIG:Release>:-s>)

# The per-user installer (packaging/windows/zovarez.wxs): cmake --build --preset windows --target msi.
find_program(WIXL wixl)
if(WIXL)
  set(ZOVAREZ_MSI "${PROJECT_BINARY_DIR}/zovarez-${PROJECT_VERSION}-x64.msi")
  add_custom_command(OUTPUT "${ZOVAREZ_MSI}"
    # wixl takes the files' paths relative to where it runs (absolute ones it cannot open).
    COMMAND ${WIXL} --arch x64 -D Version=${PROJECT_VERSION} -D Exe=zovarez.exe -D Loader=WebView2Loader.dll
            -D Icon=windows-resources/zovarez.ico --output ${ZOVAREZ_MSI}
            ${PROJECT_SOURCE_DIR}/packaging/windows/zovarez.wxs
    DEPENDS zovarez "${ZOVAREZ_ICO}" ${PROJECT_SOURCE_DIR}/packaging/windows/zovarez.wxs
    WORKING_DIRECTORY "${PROJECT_BINARY_DIR}"
    COMMENT "Building the installer"
    VERBATIM)
  add_custom_target(msi DEPENDS "${ZOVAREZ_MSI}")
endif()
