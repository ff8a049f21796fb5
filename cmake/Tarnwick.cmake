# Helpers shared by the folders' CMakeLists.

# tw_tests(<name> [DEPS <targets>...] [QT])
# One test program made of every *_test.cpp of the calling folder's tests/, registered
# with CTest test by test. QT marks a program that creates widgets: it runs offscreen.
# TW_TEST_DATA points at the folder's tests/data, TW_BUILD_DIR at the build tree.
function(tw_tests name)
    cmake_parse_arguments(ARG "QT" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE tw_options tw_testsupport ${ARG_DEPS} GTest::gtest
                                          GTest::gmock)
    set(env "TW_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
            "TW_BUILD_DIR=${PROJECT_BINARY_DIR}")
    if(ARG_QT)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${env}" TIMEOUT 120)
endfunction()

include(VersionInfo)
