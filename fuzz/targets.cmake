# libFuzzer programs, built by the fuzz preset only (clang): cmake/fuzz.cmake includes this file
# at the end of the top-level directory. The library and these sources carry
# -fsanitize=address,undefined,fuzzer-no-link from the preset; the programs add libFuzzer's
# driver.
include(${CMAKE_CURRENT_LIST_DIR}/cases.cmake)

foreach(target command process)
  add_executable(${target}_fuzz ${CMAKE_CURRENT_LIST_DIR}/${target}_fuzz.cpp)
  target_link_libraries(${target}_fuzz PRIVATE tesk_fuzz_cases)
  target_link_options(${target}_fuzz PRIVATE -fsanitize=fuzzer)
endforeach()
