# Helpers shared by the folders' CMakeLists.

# tw_tests(<name> [DEPS <targets>...] [QT])
# One test program made of every *_test.cpp of the calling folder's tests/, registered
# with CTest test by test. QT marks a program that creates widgets: it runs offscreen.
# TW_TEST_DATA names the folder's tests/data, TW_BUILD_DIR the build tree (both compiled in).
function(tw_tests name)
    cmake_parse_arguments(ARG "QT" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE tw_options tw_testsupport ${ARG_DEPS} GTest::gtest
                                          GTest::gmock)
    # Where the folder's test data and the build tree are, compiled in: a discovered test's
    # environment holds only one variable.
    target_compile_definitions(${name} PRIVATE
        TW_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
        TW_BUILD_DIR="${PROJECT_BINARY_DIR}")
    set(properties TIMEOUT 120)
    if(ARG_QT)
        list(APPEND properties ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

include(VersionInfo)
