# Every library comes from Debian's packages (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2 libngtcp2_crypto_gnutls gnutls)
# Locale-independent lower-casing of file names (the root locale's mapping).
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)

if(NOT VANTORIA_FUZZ)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xext xfixes xdamage xrandr xtst)
  pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1 gio-2.0)
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
  pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
  pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
  pkg_check_modules(GUI REQUIRED IMPORTED_TARGET imgui glfw3 vulkan gl)
  find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
endif()
