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
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/export.h ${view}/export.h SYMBOLIC)

  add_library(tesk_view_${layer} INTERFACE)
  target_include_directories(tesk_view_${layer} INTERFACE ${view})
endfunction()

# tesk_layer(<layer> [<source>...]): the archive tesk_layer_<layer> of the layer's sources, built
# against its view and the platform's headers, on top of the layer below. A layer without
# sources (the vector layer where nothing is dispatched) is headers only.
function(tesk_layer layer)
  tesk_include_view(${layer})
  set(target tesk_layer_${layer})
  if(ARGN)
    add_library(${target} STATIC ${ARGN})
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
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${layer}/*.h)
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
