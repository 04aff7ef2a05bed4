# The relay key built into the program (VANTORIA_DEFAULT_SERVER_KEY). When the cache value is
# empty, the build keeps a development key in the build tree, never in the sources: the program
# trusts its public key and vantoria-relay signs with it when started without --key.
set(devkey_header ${PROJECT_BINARY_DIR}/generated/vantoria/dev_relay_key.h)

if(VANTORIA_DEFAULT_SERVER_KEY STREQUAL "")
  set(devkey_file ${PROJECT_BINARY_DIR}/dev-relay-key)
  add_executable(vantoria-devkey ${PROJECT_SOURCE_DIR}/cmake/devkey_gen.cpp)
  target_link_libraries(vantoria-devkey PRIVATE PkgConfig::SODIUM)
  add_custom_command(
    OUTPUT ${devkey_header} ${devkey_file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated/vantoria
    COMMAND vantoria-devkey ${devkey_file} ${devkey_header}
    DEPENDS vantoria-devkey
    COMMENT "Development relay key")
else()
  if(NOT VANTORIA_DEFAULT_SERVER_KEY MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "VANTORIA_DEFAULT_SERVER_KEY must be 64 hexadecimal characters")
  endif()
  string(LENGTH "${VANTORIA_DEFAULT_SERVER_KEY}" devkey_length)
  if(NOT devkey_length EQUAL 64)
    message(FATAL_ERROR "VANTORIA_DEFAULT_SERVER_KEY must be 64 hexadecimal characters")
  endif()
  string(TOLOWER "${VANTORIA_DEFAULT_SERVER_KEY}" devkey_lower)
  file(CONFIGURE OUTPUT ${devkey_header} CONTENT
"#pragma once
// Made by the build: the relay key given at configuration.
#define VANTORIA_DEFAULT_SERVER_KEY \"${devkey_lower}\"
#define VANTORIA_DEV_RELAY_KEY_FILE \"\"
")
endif()

add_custom_target(vantoria_devkey DEPENDS ${devkey_header})
