# Shared libraries keep one copy of the code instead of one in each of the hundred test programs:
# the sanitizer build turns them on, since its instrumented programs would fill a small disk.
option(VANTORIA_SHARED_LIBS "Build the three libraries as shared objects" OFF)
if(VANTORIA_SHARED_LIBS)
  set(vantoria_library_kind SHARED)
else()
  set(vantoria_library_kind STATIC)
endif()

# Always with precompiled headers: without them every heavy file parses Asio again, and a build
# takes many times as long.
set(CMAKE_DISABLE_PRECOMPILE_HEADERS OFF)
# Named as system headers, not through a file of ours: the generated header then reads the same in
# every checkout, so a compiler cache shares the precompiled header, and every object built on it,
# between checkouts. Asio is the heavy one, and most modules use it.
set(VANTORIA_PCH_HEADERS
  <algorithm> <array> <chrono> <cstdint> <cstring> <functional> <map> <memory> <mutex> <optional>
  <span> <string> <string_view> <variant> <vector>
  <asio.hpp> <asio/experimental/awaitable_operators.hpp>)

# The three libraries take every source under their folder, so a new module needs no edit here.
function(vantoria_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  add_library(${name} ${vantoria_library_kind} ${sources} ${PROJECT_SOURCE_DIR}/src/pch.cpp)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_precompile_headers(${name} PRIVATE ${VANTORIA_PCH_HEADERS})
endfunction()

vantoria_library(vantoria_core src/core)
target_link_libraries(vantoria_core PUBLIC
  Threads::Threads PkgConfig::SODIUM PkgConfig::ZSTD PkgConfig::TURBOJPEG
  PkgConfig::NGTCP2 PkgConfig::ICU)

if(VANTORIA_FUZZ)
  return()
endif()

vantoria_library(vantoria_platform src/platform)
target_link_libraries(vantoria_platform PUBLIC vantoria_core
  PkgConfig::X11 PkgConfig::SECRET PkgConfig::SYSTEMD PkgConfig::PORTAUDIO)

vantoria_library(vantoria_app src/app)
target_link_libraries(vantoria_app PUBLIC vantoria_core vantoria_platform PkgConfig::TOMLPP
  PkgConfig::GUI)

# The Vulkan engine's shaders, compiled to SPIR-V words in a header at build time.
foreach(stage vert frag)
  set(spirv_header ${PROJECT_BINARY_DIR}/generated/vantoria/ui_${stage}_spv.h)
  add_custom_command(OUTPUT ${spirv_header}
    COMMAND ${GLSLANG_VALIDATOR} -V --quiet --vn ui_${stage}_spv -o ${spirv_header}
            ${PROJECT_SOURCE_DIR}/src/app/render/shaders/ui.${stage}
    DEPENDS ${PROJECT_SOURCE_DIR}/src/app/render/shaders/ui.${stage} VERBATIM)
  target_sources(vantoria_app PRIVATE ${spirv_header})
endforeach()

add_executable(vantoria src/main.cpp)
target_link_libraries(vantoria PRIVATE vantoria_app)

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_config.h.in
               ${PROJECT_BINARY_DIR}/generated/vantoria/build_config.h @ONLY)
