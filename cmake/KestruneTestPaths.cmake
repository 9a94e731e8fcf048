# KESTRUNE_BINARY (the program's path) and KESTRUNE_SOURCE_DIR (this checkout) are absolute paths,
# different in every clone. A unit compiled with them on its command line never hits ccache across
# clones, so they are defined only for the test units that use them: those whose text names one,
# or that include (directly or through other test headers) a test header that does. Every other
# test unit gets a placeholder that is the same in every clone and, if used, fails the compile
# with a name that says what to do.
# The scan runs at configure time; a file that starts using a path needs cmake to run again.
# (Cleaner still: one tests/support source that turns the two into functions, the only unit
# compiled with them.)

function(kestrune_define_test_paths)
  set(uses_paths "KESTRUNE_BINARY|KESTRUNE_SOURCE_DIR")
  file(GLOB_RECURSE files ${CMAKE_SOURCE_DIR}/tests/*.cpp ${CMAKE_SOURCE_DIR}/tests/*.hpp ${CMAKE_SOURCE_DIR}/tests/*.h)

  set(marked "")
  set(unmarked "")
  foreach(file ${files})
    file(READ ${file} text)
    string(MD5 key ${file})
    set(text_${key} "${text}")
    if(text MATCHES "${uses_paths}")
      list(APPEND marked ${file})
    else()
      list(APPEND unmarked ${file})
    endif()
  endforeach()

  # Spread the mark to every file that includes a marked header, until nothing changes. Headers are
  # matched by file name: two headers of the same name only mark more files than needed.
  set(changed TRUE)
  while(changed)
    set(changed FALSE)
    set(header_names "")
    foreach(file ${marked})
      if(file MATCHES "\\.(hpp|h)$")
        get_filename_component(name ${file} NAME)
        string(REPLACE "." "\\." name "${name}")
        list(APPEND header_names "${name}")
      endif()
    endforeach()
    if(NOT header_names)
      break()
    endif()
    list(JOIN header_names "|" names)
    set(still_unmarked "")
    foreach(file ${unmarked})
      string(MD5 key ${file})
      if(text_${key} MATCHES "#[ \t]*include[ \t]*\"([^\"]*/)?(${names})\"")
        list(APPEND marked ${file})
        set(changed TRUE)
      else()
        list(APPEND still_unmarked ${file})
      endif()
    endforeach()
    set(unmarked ${still_unmarked})
  endwhile()

  foreach(file ${marked})
    if(file MATCHES "\\.cpp$")
      set_property(SOURCE ${file} APPEND PROPERTY COMPILE_DEFINITIONS
        KESTRUNE_BINARY="$<TARGET_FILE:kestrune>"
        KESTRUNE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    endif()
  endforeach()
  foreach(file ${unmarked})
    if(file MATCHES "\\.cpp$")
      set_property(SOURCE ${file} APPEND PROPERTY COMPILE_DEFINITIONS
        KESTRUNE_BINARY=KESTRUNE_BINARY_was_not_seen_in_this_file_at_configure_time_so_run_cmake_again
        KESTRUNE_SOURCE_DIR=KESTRUNE_SOURCE_DIR_was_not_seen_in_this_file_at_configure_time_so_run_cmake_again)
    endif()
  endforeach()
endfunction()
