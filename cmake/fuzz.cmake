# Adds the libFuzzer targets of fuzz/ to the build. The fuzz preset loads this file right after
# project(tesk_eq) (CMAKE_PROJECT_tesk_eq_INCLUDE); fuzz/targets.cmake is included at the end
# of the top-level directory, when the library's targets exist. Deferred arguments are read
# when the call runs, so the path is kept in a variable of that directory. Other builds never
# see fuzz/.
get_filename_component(TESK_EQ_FUZZ_TARGETS ${CMAKE_CURRENT_LIST_DIR}/../fuzz/targets.cmake ABSOLUTE)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${TESK_EQ_FUZZ_TARGETS})
