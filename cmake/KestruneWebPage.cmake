# The web page inside the program.
#
# The page is built from web/ (a Vite project, scripts/build-web) into <build>/web-dist whenever
# one of its sources, its index.html, its package files or its configuration changes; then our
# generator (tools/embed-assets, built here for the building machine) turns that folder into a
# C++ source holding the sorted table of brotli streams, which only the program links.
# KESTRUNE_WEB_DIST names an already built page folder to embed instead (tests, CI, packaging).
# Without web/package.json, the placeholder page of the tests is embedded.
# Measured on a 16.5 MB page of scripts: the generator takes 29 s on one core at quality 11 (14 s
# with three workers; the largest file bounds it), and GCC compiles the 4.4 MB table in about 1 s.

set(KESTRUNE_WEB_DIST "" CACHE PATH "A built web page folder to embed instead of building web/")
set(KESTRUNE_WEB_BROTLI_QUALITY 11 CACHE STRING "Brotli quality (0-11) of the embedded page")

set(embed_dir ${CMAKE_SOURCE_DIR}/tools/embed-assets)
add_library(kestrune_embed_assets STATIC
  ${embed_dir}/asset_folder.cpp ${embed_dir}/content_type.cpp ${embed_dir}/cpp_emitter.cpp ${embed_dir}/inline_scripts.cpp)
target_include_directories(kestrune_embed_assets PUBLIC ${embed_dir})
target_compile_options(kestrune_embed_assets PRIVATE ${KESTRUNE_WARNINGS})
target_link_libraries(kestrune_embed_assets PUBLIC PkgConfig::BROTLIENC PkgConfig::BROTLI OpenSSL::Crypto Threads::Threads)
add_executable(embed-assets ${embed_dir}/main.cpp)
target_compile_options(embed-assets PRIVATE ${KESTRUNE_WARNINGS})
target_link_libraries(embed-assets PRIVATE kestrune_embed_assets)

set(KESTRUNE_FIXTURE_PAGE ${CMAKE_SOURCE_DIR}/tests/support/web-page)
file(GLOB_RECURSE KESTRUNE_FIXTURE_PAGE_FILES CONFIGURE_DEPENDS ${KESTRUNE_FIXTURE_PAGE}/*)

# Generates `output`, defining `function` (a qualified name) over the files of `folder`;
# `depends` are the files or stamps whose change must regenerate it.
function(kestrune_embed_page folder depends output function)
  add_custom_command(OUTPUT ${output}
    COMMAND embed-assets --quality ${KESTRUNE_WEB_BROTLI_QUALITY} ${folder} ${output} ${function}
    DEPENDS embed-assets ${depends}
    COMMENT "Embedding the web page of ${folder}"
    VERBATIM)
endfunction()

set(web_dir ${CMAKE_SOURCE_DIR}/web)
if(KESTRUNE_WEB_DIST)
  set(page_dir ${KESTRUNE_WEB_DIST})
  file(GLOB_RECURSE page_depends CONFIGURE_DEPENDS ${page_dir}/*)
elseif(EXISTS ${web_dir}/package.json)
  set(page_dir ${CMAKE_BINARY_DIR}/web-dist)
  set(page_depends ${CMAKE_BINARY_DIR}/web-dist.stamp)
  file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS ${web_dir}/src/* ${web_dir}/public/*)
  file(GLOB web_settings CONFIGURE_DEPENDS
    ${web_dir}/index.html ${web_dir}/package.json ${web_dir}/package-lock.json ${web_dir}/.npmrc
    ${web_dir}/*.config.* ${web_dir}/tsconfig*.json)
  add_custom_command(OUTPUT ${page_depends}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-web ${page_dir}
    COMMAND ${CMAKE_COMMAND} -E touch ${page_depends}
    DEPENDS ${web_sources} ${web_settings} ${CMAKE_SOURCE_DIR}/scripts/build-web
    COMMENT "Building the web page (npm)"
    USES_TERMINAL
    VERBATIM)
else()
  set(page_dir ${KESTRUNE_FIXTURE_PAGE})
  set(page_depends ${KESTRUNE_FIXTURE_PAGE_FILES})
  message(STATUS "web/package.json not found: the program embeds the placeholder page of ${page_dir}")
endif()

kestrune_embed_page(${page_dir} "${page_depends}" ${CMAKE_BINARY_DIR}/generated/web_assets.cpp
  kestrune::app::embedded_web_assets)
add_library(kestrune_web_page STATIC ${CMAKE_BINARY_DIR}/generated/web_assets.cpp)
target_include_directories(kestrune_web_page PRIVATE ${CMAKE_SOURCE_DIR}/src)
# Part of the program the unreached-functions check reads (CMakeLists.txt).
kestrune_keep_own_out_of_line(kestrune_web_page)
