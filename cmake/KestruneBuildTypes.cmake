# Build types, chosen by what each build is for and what it costs to compile.
#   Release  the program that scripts/run starts: -O2 (Debian's own default, cheaper to compile
#            than CMake's -O3), no debug info.
#   Test     what scripts/test builds and runs: -Og, no debug info, assertions on. Measured on the
#            whole test build: -Og costs the same CPU time as -O0 and leaves half the disk
#            (objects are smaller); debug info added 15-40 % compile time per unit and made objects
#            ten times larger, and CI never reads it. Add -DCMAKE_CXX_FLAGS=-g1 (line tables)
#            or -g when a debugger is wanted. The tests' own files compile at -O0 (see
#            CMakeLists.txt): a test body runs once, and their batches take about 9 % less CPU.
#   Sanitize the program under AddressSanitizer and UndefinedBehaviorSanitizer, for the route
#            fuzz that scripts/sanitizer-fuzz runs by hand: -O1 with line tables (readable stacks
#            at a third of full debug info's compile time), frame pointers kept, and the first
#            report of either ends the process, so that no finding scrolls past unseen.
#   Debug, RelWithDebInfo  CMake's defaults, for hand-made build folders.
# A build folder made without a type gets Release, so a plain `cmake -B` builds the program as it ships.

# Release: replace CMake's built-in value only, so flags a user set by hand stay.
foreach(lang C CXX)
  if(CMAKE_${lang}_FLAGS_RELEASE STREQUAL "-O3 -DNDEBUG")
    set(CMAKE_${lang}_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of the Release build type" FORCE)
  endif()
endforeach()
# Test: project() already made empty cache entries when the folder was configured as Test, so
# an empty value is filled in rather than kept.
foreach(lang C CXX)
  if(NOT CMAKE_${lang}_FLAGS_TEST)
    set(CMAKE_${lang}_FLAGS_TEST "-Og" CACHE STRING "Flags of the Test build type" FORCE)
  endif()
endforeach()
set(KESTRUNE_SANITIZERS "-fsanitize=address,undefined")
foreach(lang C CXX)
  if(NOT CMAKE_${lang}_FLAGS_SANITIZE)
    set(CMAKE_${lang}_FLAGS_SANITIZE "-O1 -g1 -fno-omit-frame-pointer ${KESTRUNE_SANITIZERS} -fno-sanitize-recover=all"
      CACHE STRING "Flags of the Sanitize build type" FORCE)
  endif()
endforeach()
foreach(kind EXE SHARED MODULE)
  if(NOT CMAKE_${kind}_LINKER_FLAGS_SANITIZE)
    set(CMAKE_${kind}_LINKER_FLAGS_SANITIZE "${KESTRUNE_SANITIZERS}" CACHE STRING "Linker flags of the Sanitize build type" FORCE)
  endif()
endforeach()
if(NOT DEFINED CMAKE_STATIC_LINKER_FLAGS_SANITIZE)
  set(CMAKE_STATIC_LINKER_FLAGS_SANITIZE "" CACHE STRING "Archiver flags of the Sanitize build type")
endif()
foreach(kind EXE SHARED MODULE STATIC)
  if(NOT DEFINED CMAKE_${kind}_LINKER_FLAGS_TEST)
    set(CMAKE_${kind}_LINKER_FLAGS_TEST "" CACHE STRING "Linker flags of the Test build type")
  endif()
endforeach()
mark_as_advanced(CMAKE_CXX_FLAGS_TEST CMAKE_C_FLAGS_TEST CMAKE_EXE_LINKER_FLAGS_TEST
  CMAKE_SHARED_LINKER_FLAGS_TEST CMAKE_MODULE_LINKER_FLAGS_TEST CMAKE_STATIC_LINKER_FLAGS_TEST
  CMAKE_CXX_FLAGS_SANITIZE CMAKE_C_FLAGS_SANITIZE CMAKE_EXE_LINKER_FLAGS_SANITIZE
  CMAKE_SHARED_LINKER_FLAGS_SANITIZE CMAKE_MODULE_LINKER_FLAGS_SANITIZE CMAKE_STATIC_LINKER_FLAGS_SANITIZE)

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Release, Test, Sanitize, Debug or RelWithDebInfo" FORCE)
endif()
set_property(CACHE CMAKE_BUILD_TYPE PROPERTY STRINGS Release Test Sanitize Debug RelWithDebInfo)
