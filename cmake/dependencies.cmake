# Libraries come from Debian's packages. A cross build for Windows finds no
# CMake package for the header-only ones, so their headers are taken from the
# host, exposed through a folder that holds nothing else.

function(morvane_host_header_dir name out)
  set(dir ${CMAKE_BINARY_DIR}/host-headers/${name})
  file(MAKE_DIRECTORY ${dir})
  foreach(entry IN LISTS ARGN)
    if(NOT EXISTS ${dir}/${entry})
      file(CREATE_LINK ${MORVANE_HOST_HEADERS}/${entry} ${dir}/${entry} SYMBOLIC)
    endif()
  endforeach()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

add_library(morvane_json INTERFACE)
find_package(nlohmann_json 3 QUIET)
if(nlohmann_json_FOUND)
  target_link_libraries(morvane_json INTERFACE nlohmann_json::nlohmann_json)
else()
  morvane_host_header_dir(json dir nlohmann)
  target_include_directories(morvane_json SYSTEM INTERFACE ${dir})
endif()

if(WIN32)
  set(MORVANE_PLATFORM_LIBS winhttp bcrypt synchronization)
else()
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  set(MORVANE_PLATFORM_LIBS CURL::libcurl OpenSSL::Crypto)
endif()

# zlib, for packed files stored deflated: Debian's for both builds, linked
# statically into the exe like everything else (mingw's libz.a by name, as
# its CMake package would pick the DLL's import library; MSVC takes vcpkg's).
add_library(morvane_zlib INTERFACE)
if(MINGW)
  find_library(MORVANE_ZLIB_LIBRARY NAMES libz.a REQUIRED)
  find_path(MORVANE_ZLIB_INCLUDE zlib.h REQUIRED)
  target_link_libraries(morvane_zlib INTERFACE ${MORVANE_ZLIB_LIBRARY})
  target_include_directories(morvane_zlib SYSTEM INTERFACE ${MORVANE_ZLIB_INCLUDE})
else()
  find_package(ZLIB REQUIRED)
  target_link_libraries(morvane_zlib INTERFACE ZLIB::ZLIB)
endif()

# GoogleTest: Debian's build natively, its sources compiled for Windows.
if(CMAKE_CROSSCOMPILING)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_library(morvane_gtest INTERFACE)
  target_link_libraries(morvane_gtest INTERFACE gmock gtest)
else()
  find_package(GTest REQUIRED)
  add_library(morvane_gtest INTERFACE)
  target_link_libraries(morvane_gtest INTERFACE GTest::gmock GTest::gtest)
endif()
