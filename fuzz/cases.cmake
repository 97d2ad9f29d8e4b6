# The fuzz targets' bodies as a library: linked by the libFuzzer programs (fuzz preset) and by
# the corpus replay test of every other build.
if(NOT TARGET tesk_fuzz_cases)
  add_library(tesk_fuzz_cases STATIC
    ${CMAKE_CURRENT_LIST_DIR}/cases.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fuzz_host.cpp)
  target_include_directories(tesk_fuzz_cases PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(tesk_fuzz_cases PUBLIC tesk_core)
endif()
