# Compiles through ccache when it is installed (KESTRUNE_CCACHE=OFF turns it off), set up so that
# a second clone in another folder hits the cache without the user setting anything:
#   CCACHE_BASEDIR     the deepest folder holding both the sources and this build folder; ccache
#                      rewrites absolute paths below it to relative ones before hashing, so two
#                      clones laid out alike give the same hashes.
#   CCACHE_SLOPPINESS  what ccache needs to cache units that use the precompiled header: the
#                      header's macros and time macros are accepted as they are, and the .gch,
#                      written a moment before its users compile, is not "too new" to trust.
#   CCACHE_INODECACHE  remembers the hash of each input by inode and time: without it every unit
#                      hashes the 90 MB .gch again, which doubled the CPU time of a fully cached build.
# The compiler gets -fpch-preprocess (see CMakeLists.txt) so that ccache's preprocessor mode can
# also cache units whose command line names a clone-specific path.

option(KESTRUNE_CCACHE "Compile through ccache when it is installed" ON)

# The deepest folder that contains both PATH_A and PATH_B.
function(kestrune_common_folder out path_a path_b)
  string(REPLACE "/" ";" parts_a "${path_a}")
  string(REPLACE "/" ";" parts_b "${path_b}")
  list(LENGTH parts_a len_a)
  list(LENGTH parts_b len_b)
  set(common "")
  set(i 0)
  while(i LESS len_a AND i LESS len_b)
    list(GET parts_a ${i} a)
    list(GET parts_b ${i} b)
    if(NOT a STREQUAL b)
      break()
    endif()
    if(NOT a STREQUAL "")
      string(APPEND common "/${a}")
    endif()
    math(EXPR i "${i} + 1")
  endwhile()
  if(common STREQUAL "")
    set(common "/")
  endif()
  set(${out} "${common}" PARENT_SCOPE)
endfunction()

set(KESTRUNE_USES_CCACHE OFF)
if(KESTRUNE_CCACHE)
  find_program(CCACHE_PROGRAM ccache)
  if(CCACHE_PROGRAM)
    kestrune_common_folder(KESTRUNE_CCACHE_BASEDIR "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}")
    set(kestrune_launcher env
      "CCACHE_BASEDIR=${KESTRUNE_CCACHE_BASEDIR}"
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "CCACHE_INODECACHE=true"
      "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER ${kestrune_launcher})
    set(CMAKE_C_COMPILER_LAUNCHER ${kestrune_launcher})
    set(KESTRUNE_USES_CCACHE ON)
    message(STATUS "ccache: ${CCACHE_PROGRAM}, paths hashed relative to ${KESTRUNE_CCACHE_BASEDIR}")
  endif()
endif()
