# Third-party libraries as imported targets.
#
# kelvra::sodium
#   Windows (mingw cross build): the static libsodium that scripts/setup-libsodium
#   builds from Debian's source package into ${KELVRA_DEPS_DIR}/<triplet>, so the
#   .exe needs no extra DLL. Native Linux: the system package via pkg-config.
#
# Include after project(): WIN32 and CMAKE_SYSTEM_PROCESSOR come from it.
include_guard(GLOBAL)

if(NOT DEFINED CMAKE_SYSTEM_PROCESSOR OR CMAKE_SYSTEM_PROCESSOR STREQUAL "")
  message(FATAL_ERROR "cmake/deps.cmake must be included after project()")
endif()

if(WIN32)
  if(DEFINED ENV{KELVRA_DEPS} AND NOT "$ENV{KELVRA_DEPS}" STREQUAL "")
    set(_kelvra_deps_default "$ENV{KELVRA_DEPS}")
  else()
    set(_kelvra_deps_default "/opt/kelvra-deps")
  endif()
  set(KELVRA_DEPS_DIR "${_kelvra_deps_default}" CACHE PATH
      "Root of the cross-built Windows libraries (one <triplet> folder per target)")
  unset(_kelvra_deps_default)

  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _kelvra_proc)
  if(_kelvra_proc MATCHES "^(x86_64|amd64|x64)$")
    set(KELVRA_DEPS_TRIPLET x86_64-w64-mingw32)
  elseif(_kelvra_proc MATCHES "^(i[3-6]86|x86)$")
    set(KELVRA_DEPS_TRIPLET i686-w64-mingw32)
  else()
    message(FATAL_ERROR
      "No Windows dependency build for processor '${CMAKE_SYSTEM_PROCESSOR}' "
      "(expected x86_64 or i686, as set by cmake/mingw-*.cmake)")
  endif()
  unset(_kelvra_proc)

  set(_kelvra_sodium_prefix "${KELVRA_DEPS_DIR}/${KELVRA_DEPS_TRIPLET}")
  if(NOT EXISTS "${_kelvra_sodium_prefix}/include/sodium.h"
     OR NOT EXISTS "${_kelvra_sodium_prefix}/lib/libsodium.a")
    message(FATAL_ERROR
      "libsodium for ${KELVRA_DEPS_TRIPLET} is missing: expected "
      "${_kelvra_sodium_prefix}/include/sodium.h and "
      "${_kelvra_sodium_prefix}/lib/libsodium.a.\n"
      "Run scripts/setup (it builds it via scripts/setup-libsodium), or point "
      "KELVRA_DEPS_DIR (or the KELVRA_DEPS environment variable) at an existing build.")
  endif()

  add_library(kelvra::sodium STATIC IMPORTED GLOBAL)
  set_target_properties(kelvra::sodium PROPERTIES
    IMPORTED_LOCATION "${_kelvra_sodium_prefix}/lib/libsodium.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_kelvra_sodium_prefix}/include"
    # Without it sodium.h declares everything __declspec(dllimport).
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
    # randombytes uses RtlGenRandom (SystemFunction036) from advapi32.
    INTERFACE_LINK_LIBRARIES advapi32)
  unset(_kelvra_sodium_prefix)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KELVRA_SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
  add_library(kelvra::sodium ALIAS PkgConfig::KELVRA_SODIUM)
endif()

# kelvra::json: nlohmann/json, header-only, from Debian's nlohmann-json3-dev. The cross build
# sees it through a folder that holds only that one header tree, so no other Linux header can
# shadow a Windows one.
if(WIN32)
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann/json is missing: run scripts/setup")
  endif()
  set(_kelvra_json_dir "${CMAKE_BINARY_DIR}/third-party-include")
  file(MAKE_DIRECTORY "${_kelvra_json_dir}")
  file(CREATE_LINK /usr/include/nlohmann "${_kelvra_json_dir}/nlohmann" SYMBOLIC)
  add_library(kelvra_json INTERFACE)
  target_include_directories(kelvra_json SYSTEM INTERFACE "${_kelvra_json_dir}")
  add_library(kelvra::json ALIAS kelvra_json)
  unset(_kelvra_json_dir)
else()
  find_package(nlohmann_json 3 REQUIRED)
  add_library(kelvra::json ALIAS nlohmann_json::nlohmann_json)
endif()
