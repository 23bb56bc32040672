# Batched compilation of a target's sources (PELMANOR_UNITY): the sources of one folder are compiled
# together, several to a translation unit, so the headers and the inline code and templates they share
# are compiled once per batch instead of once per source.
#
# Batches never cross a folder, and a folder's sources are spread evenly over as few batches of at most
# `size` as hold them. A new source joins a batch of its own folder; its file-local names (in an unnamed
# namespace or `static`) must differ from those of every other source of that folder, since batches shift
# as files come and go. Sources with their own compile options (COMPILE_OPTIONS and the like) are left out
# of the batches by CMake and compiled on their own.
function(pelmanor_unity_by_folder target size)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(folders)
  foreach(source ${sources})
    get_filename_component(folder ${source} DIRECTORY)
    list(APPEND folders ${folder})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder ${folders})
    set(members)
    foreach(source ${sources})
      get_filename_component(dir ${source} DIRECTORY)
      if(dir STREQUAL folder)
        list(APPEND members ${source})
      endif()
    endforeach()
    list(LENGTH members count)
    math(EXPR batches "(${count} + ${size} - 1) / ${size}")
    file(RELATIVE_PATH name ${source_dir} ${folder})
    string(MAKE_C_IDENTIFIER "${name}" name)
    set(i 0)
    foreach(source ${members})
      math(EXPR batch "${i} * ${batches} / ${count}")
      set_property(SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP "${name}_${batch}")
      math(EXPR i "${i} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
