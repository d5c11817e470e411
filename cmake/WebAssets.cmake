# The front end: node bundles web/ (esbuild, see web/build.mjs) into one folder, then the host
# tool embed_assets compresses each file with brotli and generates the table of the static
# library wc_webassets (shell/embedded_files.hpp). The bundle reruns when a source below
# web/{shared,main,tray,pages,worklet}, the build script or the package lock changes.
enable_language(ASM)

set(WAVECASK_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(WAVECASK_WEB_DIST ${CMAKE_BINARY_DIR}/web/dist)
set(wavecask_web_generated ${CMAKE_BINARY_DIR}/web/generated)
set(wavecask_web_stamp ${CMAKE_BINARY_DIR}/web/dist.stamp)

find_program(NODE_EXECUTABLE node)
if(NOT NODE_EXECUTABLE)
  message(FATAL_ERROR "Node.js is needed to bundle the front end: run scripts/install-deps.sh")
endif()
if(NOT EXISTS ${WAVECASK_WEB_DIR}/node_modules/esbuild/package.json)
  message(FATAL_ERROR
    "The front end's npm packages are missing (web/node_modules): run scripts/install-deps.sh")
endif()

# Globbed folder by folder: a recursive glob of web/ would walk node_modules on every build.
set(wavecask_web_source_globs)
foreach(folder shared main tray pages worklet)
  list(APPEND wavecask_web_source_globs ${WAVECASK_WEB_DIR}/${folder}/*)
endforeach()
file(GLOB_RECURSE wavecask_web_sources CONFIGURE_DEPENDS ${wavecask_web_source_globs})

add_custom_command(
  OUTPUT ${wavecask_web_stamp}
  COMMAND ${NODE_EXECUTABLE} ${WAVECASK_WEB_DIR}/build.mjs ${WAVECASK_WEB_DIST}
  COMMAND ${CMAKE_COMMAND} -E touch ${wavecask_web_stamp}
  DEPENDS ${wavecask_web_sources}
          ${WAVECASK_WEB_DIR}/build.mjs
          ${WAVECASK_WEB_DIR}/package-lock.json
          ${WAVECASK_WEB_DIR}/tsconfig.json
  WORKING_DIRECTORY ${WAVECASK_WEB_DIR}
  COMMENT "Bundling the front end"
  VERBATIM)

add_executable(embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)

add_custom_command(
  OUTPUT ${wavecask_web_generated}/embedded_files.cpp ${wavecask_web_generated}/embedded_files.s
  COMMAND embed_assets ${WAVECASK_WEB_DIST}
          ${wavecask_web_generated}/embedded_files.cpp
          ${wavecask_web_generated}/embedded_files.s
          ${wavecask_web_generated}/blobs
  DEPENDS ${wavecask_web_stamp} embed_assets
  COMMENT "Compressing the front end into the asset table"
  VERBATIM)

add_library(wc_webassets STATIC
  ${wavecask_web_generated}/embedded_files.cpp
  ${wavecask_web_generated}/embedded_files.s)
target_include_directories(wc_webassets PUBLIC ${PROJECT_SOURCE_DIR}/src)
