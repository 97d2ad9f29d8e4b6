# The library's layers: library over frame over effect over eq over dynamics over simd (listed
# below lowest first). Each layer is a static archive that may include its own folder of src/ and
# the folders below it, never one above, and whose code refers to nothing above it; the
# platform's stand-ins (platform/) include nothing of src/.
#
# Sources spell their includes from src/ ("eq/stereo_eq.h", "simd/vec.h"). No target has src/
# itself on its include path: a layer's path is its include view, a folder of the build tree
# holding links to the allowed folders of src/ (and to src/export.h) and nothing else, so an
# include across a boundary finds no file and fails to compile. tests/layers proves it.
set(TESK_EQ_LAYERS simd dynamics eq effect frame library)

# The layers' sources come from src/sources.txt, each file marked with the architectures it is
# built for. TESK_EQ_ARCH is the platform's name of this build's architecture (arm64, arm,
# x86_64, x86), or "none" where only the files for every architecture are built; a project may
# set it before including this file.
get_filename_component(TESK_EQ_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(TESK_EQ_SOURCE_LIST ${TESK_EQ_ROOT}/src/sources.txt)
set(TESK_EQ_ARCHITECTURES arm64 arm x86_64 x86)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TESK_EQ_SOURCE_LIST})
if(NOT DEFINED TESK_EQ_ARCH)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(TESK_EQ_ARCH arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(TESK_EQ_ARCH arm)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(TESK_EQ_ARCH x86_64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
    set(TESK_EQ_ARCH x86)
  else()
    set(TESK_EQ_ARCH none)
  endif()
endif()

# tesk_layer_sources(<layer> <variable>): the layer's sources for TESK_EQ_ARCH as absolute
# paths, each file's own flags set on it in the calling directory.
function(tesk_layer_sources layer variable)
  file(STRINGS ${TESK_EQ_SOURCE_LIST} lines REGEX "^[^#]")
  set(sources)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(LENGTH fields count)
    if(count LESS 3)
      message(FATAL_ERROR "${TESK_EQ_SOURCE_LIST}: '${line}' needs a layer, a source and its architectures")
    endif()
    list(GET fields 0 owner)
    list(GET fields 1 path)
    list(GET fields 2 marks)
    if(NOT owner IN_LIST TESK_EQ_LAYERS)
      message(FATAL_ERROR "${TESK_EQ_SOURCE_LIST}: ${owner} is not one of ${TESK_EQ_LAYERS}")
    endif()
    if(NOT owner STREQUAL layer)
      continue()
    endif()
    string(REPLACE "," ";" marks "${marks}")
    foreach(mark IN LISTS marks)
      if(NOT mark STREQUAL "all" AND NOT mark IN_LIST TESK_EQ_ARCHITECTURES)
        message(FATAL_ERROR "${TESK_EQ_SOURCE_LIST}: ${path}: ${mark} is not all or one of ${TESK_EQ_ARCHITECTURES}")
      endif()
    endforeach()
    if("all" IN_LIST marks OR TESK_EQ_ARCH IN_LIST marks)
      set(source ${TESK_EQ_ROOT}/src/${path})
      list(APPEND sources ${source})
      if(count GREATER 3)
        list(SUBLIST fields 3 -1 flags)
        set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "${flags}")
      endif()
    endif()
  endforeach()
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()

# tesk_include_view(<layer>): the INTERFACE target tesk_view_<layer>, whose include path is the
# view of <layer>: src/<layer> and every folder below it. For the layer's archive, its tests and
# the programs that read its headers without linking it.
function(tesk_include_view layer)
  list(FIND TESK_EQ_LAYERS ${layer} position)
  if(position EQUAL -1)
    message(FATAL_ERROR "tesk_include_view: ${layer} is not one of ${TESK_EQ_LAYERS}")
  endif()
  set(view ${PROJECT_BINARY_DIR}/include-views/${layer})
  file(MAKE_DIRECTORY ${view})
  # Links left by an earlier configuration go first (file(REMOVE) removes a link, never what it
  # points to).
  file(GLOB old_links LIST_DIRECTORIES true ${view}/*)
  if(old_links)
    file(REMOVE ${old_links})
  endif()
  math(EXPR count "${position} + 1")
  list(SUBLIST TESK_EQ_LAYERS 0 ${count} visible)
  foreach(folder IN LISTS visible)
    file(CREATE_LINK ${TESK_EQ_ROOT}/src/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
  file(CREATE_LINK ${TESK_EQ_ROOT}/src/export.h ${view}/export.h SYMBOLIC)

  add_library(tesk_view_${layer} INTERFACE)
  target_include_directories(tesk_view_${layer} INTERFACE ${view})
endfunction()

# tesk_layer(<layer>): the archive tesk_layer_<layer> of the layer's sources (src/sources.txt),
# built against its view and the platform's headers, on top of the layer below. A layer without
# sources for this architecture (the vector layer where nothing is dispatched) is headers only.
# The project provides the targets tesk_platform (the platform's headers and services) and
# tesk_library_flags; TESK_EQ_HEADER_CHECKS OFF leaves out the headers' own compile checks.
function(tesk_layer layer)
  tesk_include_view(${layer})
  tesk_layer_sources(${layer} sources)
  set(target tesk_layer_${layer})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PRIVATE tesk_library_flags)
    set(usage PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(usage INTERFACE)
  endif()
  target_link_libraries(${target} ${usage} tesk_view_${layer} tesk_platform)
  list(FIND TESK_EQ_LAYERS ${layer} position)
  if(position GREATER 0)
    math(EXPR below "${position} - 1")
    list(GET TESK_EQ_LAYERS ${below} lower)
    target_link_libraries(${target} ${usage} tesk_layer_${lower})
  endif()

  # Every header of the layer compiles on its own with the layer's include path, so that a header
  # reaching across a boundary fails even where none of the layer's sources includes it.
  if(DEFINED TESK_EQ_HEADER_CHECKS AND NOT TESK_EQ_HEADER_CHECKS)
    return()
  endif()
  file(GLOB headers CONFIGURE_DEPENDS ${TESK_EQ_ROOT}/src/${layer}/*.h)
  set(checks)
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    set(check ${PROJECT_BINARY_DIR}/header-checks/${layer}/${name}.cpp)
    file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${layer}/${name}\"\n")
    list(APPEND checks ${check})
  endforeach()
  if(checks)
    add_library(tesk_headers_${layer} OBJECT ${checks})
    target_link_libraries(tesk_headers_${layer} PRIVATE ${target} tesk_library_flags)
  endif()
endfunction()
