# The libraries of the Windows build: static, built by scripts/setup-windows from Debian's sources
# into ZOVAREZ_WINDOWS_DEPS, under the target names the Linux build gets from find_package. The
# header-only libraries come from Debian's own folders, each one alone on the include path.
set(_deps "${ZOVAREZ_WINDOWS_DEPS}")
if(NOT EXISTS "${_deps}/VERSIONS")
  message(FATAL_ERROR "no Windows libraries in ${_deps}: run scripts/setup-windows first")
endif()

set(_headers "${PROJECT_BINARY_DIR}/windows-include")
file(MAKE_DIRECTORY "${_headers}")
foreach(_folder nlohmann tl)
  if(NOT EXISTS "${_headers}/${_folder}")
    file(CREATE_LINK "/usr/include/${_folder}" "${_headers}/${_folder}" SYMBOLIC)
  endif()
endforeach()
include_directories(SYSTEM "${_headers}" "${_deps}/include")

function(_zovarez_static name library)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${_deps}/lib/${library}")
  target_link_libraries(${name} INTERFACE ${ARGN})
endfunction()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
_zovarez_static(CURL::libcurl libcurl.a ws2_32 crypt32 bcrypt secur32 iphlpapi advapi32 wldap32)
target_compile_definitions(CURL::libcurl INTERFACE CURL_STATICLIB)
_zovarez_static(OpenSSL::Crypto libcrypto.a ws2_32 crypt32 bcrypt advapi32 user32)
_zovarez_static(SQLite::SQLite3 libsqlite3.a)
_zovarez_static(GTest::gtest libgtest.a)
_zovarez_static(GTest::gtest_main libgtest_main.a GTest::gtest)
_zovarez_static(GTest::gmock libgmock.a GTest::gtest)
# libexif and libtiff: a cache entry of their own (the check before the upload).
set(_images "${ZOVAREZ_WINDOWS_IMAGE_LIBS}")
if(NOT EXISTS "${_images}/VERSIONS")
  message(FATAL_ERROR "no Windows libexif and libtiff in ${_images}: run scripts/setup-windows")
endif()
include_directories(SYSTEM "${_images}/include")
add_library(zovarez_libexif STATIC IMPORTED GLOBAL)
set_target_properties(zovarez_libexif PROPERTIES IMPORTED_LOCATION "${_images}/lib/libexif.a")
add_library(zovarez::libexif ALIAS zovarez_libexif)
add_library(zovarez_libtiff STATIC IMPORTED GLOBAL)
set_target_properties(zovarez_libtiff PROPERTIES IMPORTED_LOCATION "${_images}/lib/libtiff.a")
add_library(zovarez::libtiff ALIAS zovarez_libtiff)
add_library(zovarez_httplib INTERFACE)
target_link_libraries(zovarez_httplib INTERFACE ws2_32 mswsock)
add_library(zovarez::httplib ALIAS zovarez_httplib)

# Windows 10 and later; UTF-16 ("W") calls only; no min/max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# printf and friends from MinGW itself: msvcrt's know neither %zu nor %lld.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
# One executable: the C++ runtime and the threads library go inside it.
add_link_options(-static)
