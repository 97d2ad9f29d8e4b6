# tesk_exports(<list> <pointer size> <variable>): the names of the committed export list
# (src/exports.txt) for one data model. A name that exists with one size of pointer only carries
# "lp64" or "ilp32" after it: size_t is unsigned long (m) in the one, unsigned int (j) in the
# other.
function(tesk_exports list pointer_size variable)
  if(pointer_size EQUAL 8)
    set(model lp64)
  else()
    set(model ilp32)
  endif()
  file(STRINGS ${list} lines REGEX "^[^#]")
  set(names)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([^ \t]+)([ \t]+(lp64|ilp32))?[ \t]*$")
      message(FATAL_ERROR "${list}: '${line}' is not a name, optionally followed by lp64 or ilp32")
    endif()
    if(NOT CMAKE_MATCH_3 OR CMAKE_MATCH_3 STREQUAL model)
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${variable} ${names} PARENT_SCOPE)
endfunction()
