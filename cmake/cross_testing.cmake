# What the cross builds share: GoogleTest built from the Debian sources with the cross compiler,
# and the tests listed when ctest starts (under the emulator, one at a time) rather than while
# building in parallel. Listing is slow under an emulator: the test folders allow it a minute.
set(WFCONV_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${WFCONV_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "cross builds need the GoogleTest sources in ${WFCONV_GOOGLETEST_SOURCE} "
                      "(Debian: libgtest-dev; scripts/setup.sh installs it)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${WFCONV_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# (its CMake files name the targets GTest::gtest and GTest::gtest_main themselves)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# An emulator that must be made ready once (Wine creates its prefix) is, by the build, before
# ctest lists or times any test.
if(WFCONV_EMULATOR_SETUP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/emulator-ready
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${WFCONV_EMULATOR_SETUP}
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/emulator-ready
    COMMENT "Making the emulator ready for the tests")
  add_custom_target(emulator_ready ALL DEPENDS ${CMAKE_BINARY_DIR}/emulator-ready)
endif()
