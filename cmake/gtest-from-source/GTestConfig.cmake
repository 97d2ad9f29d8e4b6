# find_package(GTest) for builds that have no GoogleTest of their own target, such as the
# AArch64 cross build: GoogleTest and gMock are built from the sources Debian's googletest
# package ships, with the project's compiler. Their build defines GTest::gtest, GTest::gmock
# and GTest::gtest_main, the targets the tests link.
set(TESK_EQ_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build")

if(NOT TARGET GTest::gtest)
  if(NOT EXISTS ${TESK_EQ_GOOGLETEST_SOURCE}/CMakeLists.txt)
    set(GTest_FOUND FALSE)
    set(GTest_NOT_FOUND_MESSAGE "no GoogleTest sources in ${TESK_EQ_GOOGLETEST_SOURCE}")
    return()
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${TESK_EQ_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest is not held to the project's warning flags (-Werror, -Wshadow).
  foreach(target gtest gtest_main gmock gmock_main)
    target_compile_options(${target} PRIVATE -w)
  endforeach()
endif()

set(GTest_FOUND TRUE)
