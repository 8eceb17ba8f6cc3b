# Each library of the project publishes its headers through an include root
# of its own in the build tree, which holds links to the library's own
# folders (or single headers) under their source-tree names and nothing else.
# A target sees the roots of the libraries that it links, so that
# "platform/fs.h" is found from the engine while "ui/paint_pacing.h" is not,
# and an include that reaches above a library's layer fails to compile. The
# sources stay where they are: the links point into the source tree.
#
#   quorvex_public_headers(<target> <part>...)
#
# Each part is a folder or a header, named from the source root ("engine",
# "ui/design", "ui/paint_pacing.h"). The root is made anew at each configure,
# so that a part that is no longer named is no longer seen.
function(quorvex_public_headers target)
  get_filename_component(source_root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. ABSOLUTE)
  set(include_root ${CMAKE_BINARY_DIR}/include/${target})
  # Removing the root removes the links, never what they point to.
  file(REMOVE_RECURSE ${include_root})
  foreach(part ${ARGN})
    if(NOT EXISTS ${source_root}/${part})
      message(FATAL_ERROR "${target}: no ${part} in the source tree to publish")
    endif()
    get_filename_component(parent ${include_root}/${part} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${source_root}/${part} ${include_root}/${part} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${include_root})
endfunction()
