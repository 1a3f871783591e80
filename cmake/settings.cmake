# Build-time settings of the program. Defaults come from settings/local-cloud.env (the local
# cloud); a team building for its own cloud passes -DNAME=value for each.
file(STRINGS ${PROJECT_SOURCE_DIR}/settings/local-cloud.env _zovarez_settings REGEX "^ZOVAREZ_[A-Z_]+=")
foreach(_line IN LISTS _zovarez_settings)
  string(REGEX MATCH "^([A-Z_]+)=(.*)$" _match "${_line}")
  set(_name "${CMAKE_MATCH_1}")
  set(_value "${CMAKE_MATCH_2}")
  set(${_name} "${_value}" CACHE STRING "Build-time setting ${_name}")
endforeach()

if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(ZOVAREZ_BUILD_TYPE "production" CACHE STRING "Build type reported by the shell's environment")
else()
  set(ZOVAREZ_BUILD_TYPE "development" CACHE STRING "Build type reported by the shell's environment")
endif()
set(ZOVAREZ_DEV_PAGE_ORIGIN "http://localhost:34115" CACHE STRING "Origin of the front-end development server")
# Which pages the window shows: the embedded ones at their own origin, or (the dev preset only) those of
# the development server, which is blank unless it runs.
option(ZOVAREZ_DEV_PAGES "Show the pages of the front-end development server instead of the embedded ones" OFF)
if(ZOVAREZ_DEV_PAGES)
  set(ZOVAREZ_DEV_PAGES_VALUE true)
else()
  set(ZOVAREZ_DEV_PAGES_VALUE false)
endif()
set(ZOVAREZ_VERSION "v${PROJECT_VERSION}")
set(ZOVAREZ_PRODUCT_NAME "ZOVARez")
set(ZOVAREZ_APPLICATION_ID "com.kavlo.ZOVARez" CACHE STRING "Application id: one running copy per user and desktop session")

configure_file(${PROJECT_SOURCE_DIR}/cmake/settings.hpp.in ${PROJECT_BINARY_DIR}/generated/zovarez/settings.hpp @ONLY)
add_library(zovarez_settings INTERFACE)
add_library(zovarez::settings ALIAS zovarez_settings)
target_include_directories(zovarez_settings INTERFACE ${PROJECT_BINARY_DIR}/generated)
