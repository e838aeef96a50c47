# The public key the updater checks every manifest against, compiled in as
# its PEM text (a generated source of the core). An empty setting builds an
# updater that reads manifests unsigned.

set(MORVANE_MANIFEST_PUBLIC_KEY "" CACHE FILEPATH
    "PEM public key (morvane-station keygen) that every manifest must be signed with; empty: none")

set(MORVANE_MANIFEST_KEY_PEM "")
if(MORVANE_MANIFEST_PUBLIC_KEY)
  set(key_file ${MORVANE_MANIFEST_PUBLIC_KEY})
  if(NOT EXISTS ${key_file} OR IS_DIRECTORY ${key_file})
    message(FATAL_ERROR "MORVANE_MANIFEST_PUBLIC_KEY: no file ${key_file}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${key_file})
  file(READ ${key_file} text)
  # A P-256 SubjectPublicKeyInfo is 91 bytes whose first 27 never change:
  # 124 base64 characters starting with the 36 below.
  string(REGEX MATCH "-----BEGIN PUBLIC KEY-----([A-Za-z0-9+/=\r\n\t ]*)-----END PUBLIC KEY-----" block "${text}")
  string(REGEX REPLACE "[\r\n\t ]" "" body "${CMAKE_MATCH_1}")
  string(LENGTH "${body}" length)
  if(NOT block OR NOT length EQUAL 124 OR NOT body MATCHES "^MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE[A-Za-z0-9+/]+[AQgw]==$")
    message(FATAL_ERROR "MORVANE_MANIFEST_PUBLIC_KEY: ${key_file} is not a P-256 public key in PEM "
                        "(the manifest-signing.pub that morvane-station keygen writes)")
  endif()
  set(MORVANE_MANIFEST_KEY_PEM "-----BEGIN PUBLIC KEY-----\\n${body}\\n-----END PUBLIC KEY-----\\n")
  message(STATUS "Manifests must be signed with the key in ${key_file}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/manifest_key.cpp.in ${CMAKE_BINARY_DIR}/generated/manifest_key.cpp @ONLY)
set(MORVANE_GENERATED_SOURCES ${CMAKE_BINARY_DIR}/generated/manifest_key.cpp)
