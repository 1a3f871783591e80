# Compiles through ccache when it is installed, so that the many builds of one tree (and of other
# clones and worktrees on this machine, CI's fresh clone included) reuse each other's objects.
# -DZOVAREZ_CCACHE=OFF, or a launcher of one's own (-DCMAKE_CXX_COMPILER_LAUNCHER=...), turns it off.
option(ZOVAREZ_CCACHE "Compile through ccache when it is installed" ON)

if(NOT ZOVAREZ_CCACHE OR DEFINED CMAKE_CXX_COMPILER_LAUNCHER OR DEFINED CMAKE_C_COMPILER_LAUNCHER)
  return()
endif()
find_program(ZOVAREZ_CCACHE_PROGRAM ccache)
if(NOT ZOVAREZ_CCACHE_PROGRAM)
  return()
endif()

# One cache per user outside the clone: a clone deleted and made again finds it warm.
if(DEFINED ENV{ZOVAREZ_CCACHE_DIR})
  set(_ccache_dir "$ENV{ZOVAREZ_CCACHE_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_ccache_dir "$ENV{XDG_CACHE_HOME}/zovarez/ccache")
else()
  set(_ccache_dir "$ENV{HOME}/.cache/zovarez/ccache")
endif()
set(ZOVAREZ_CCACHE_DIR "${_ccache_dir}" CACHE PATH "ccache's cache of this project's builds")
# Compressed, the six configurations of one tree take a few hundred megabytes; room for several trees.
if(NOT EXISTS "${ZOVAREZ_CCACHE_DIR}/ccache.conf")
  file(MAKE_DIRECTORY "${ZOVAREZ_CCACHE_DIR}")
  file(WRITE "${ZOVAREZ_CCACHE_DIR}/ccache.conf" "max_size = 5G\n")
endif()

# Paths inside the clone reach the compiler relative to the build folder, and the build folder
# itself is left out of the hash (debug information keeps it, which tests do not read): so the same
# preset in two clones hashes alike.
set(_launcher env "CCACHE_DIR=${ZOVAREZ_CCACHE_DIR}" "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
    CCACHE_NOHASHDIR=1 "${ZOVAREZ_CCACHE_PROGRAM}")
set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
message(STATUS "Compiling through ccache (${ZOVAREZ_CCACHE_DIR})")
