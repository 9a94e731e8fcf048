# Links with LLD when it is installed (scripts/install-deps installs it; KESTRUNE_LLD=OFF keeps
# the toolchain's default linker). A change to one library file relinks the program, the MCP
# server, the benchmarks and every test binary, so the linker's speed is most of what such a
# rebuild waits for: measured on test_api, LLD takes 0.5 CPU-s where GNU ld takes 1.8.
option(KESTRUNE_LLD "Link with LLD when it is installed" ON)
if(KESTRUNE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" KESTRUNE_HAS_LLD)
  if(KESTRUNE_HAS_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
