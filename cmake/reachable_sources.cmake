# tarnwick_reachable_sources(<out> <library sources> <root files...>)
# Sets <out> to the library sources the root files can reach: a file reaches
# the headers it includes (#include "…", looked up under src/ and beside the
# file); a header reaches the sources that include it first (a source's own
# header comes first, as everywhere in src/), the source of the same name
# beside it and, for a header of the platform layer, the POSIX
# implementation of that name; sources reach on through their own includes.
# The fuzz build compiles only these: the rest of the library is never
# linked into a fuzz target. A source that defines what a header declares
# without including it first is not found (the fuzz target's link names it).

# The file that `#include "<name>"` in <file> means, or "" outside src/.
function(tarnwick_included_file out file name)
  get_filename_component(dir "${file}" DIRECTORY)
  set(${out} "" PARENT_SCOPE)
  foreach(candidate "${CMAKE_SOURCE_DIR}/src/${name}" "${dir}/${name}")
    if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
      get_filename_component(candidate "${candidate}" ABSOLUTE)
      set(${out} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

set(TARNWICK_INCLUDE_LINE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")

function(tarnwick_reachable_sources out sources)
  # Each source under the name of the header it includes first.
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" first REGEX "${TARNWICK_INCLUDE_LINE}" LIMIT_COUNT 1)
    if(first MATCHES "${TARNWICK_INCLUDE_LINE}")
      tarnwick_included_file(header "${source}" "${CMAKE_MATCH_1}")
      string(MAKE_C_IDENTIFIER "${header}" key)
      list(APPEND first_of_${key} "${source}")
    endif()
  endforeach()

  set(seen "")
  set(reached "")
  set(work ${ARGN})
  while(work)
    list(POP_FRONT work file)
    if(file IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${file}")
    file(STRINGS "${file}" includes REGEX "${TARNWICK_INCLUDE_LINE}")
    foreach(line IN LISTS includes)
      if(line MATCHES "${TARNWICK_INCLUDE_LINE}")
        tarnwick_included_file(included "${file}" "${CMAKE_MATCH_1}")
        if(included)
          list(APPEND work "${included}")
        endif()
      endif()
    endforeach()
    if(file MATCHES "\\.hpp$")
      string(REGEX REPLACE "\\.hpp$" ".cpp" beside "${file}")
      get_filename_component(base "${file}" NAME_WE)
      string(MAKE_C_IDENTIFIER "${file}" key)
      set(candidates "${beside}" ${first_of_${key}})
      if(file MATCHES "/src/platform/")
        list(APPEND candidates "${CMAKE_SOURCE_DIR}/src/platform/posix/${base}.cpp")
      endif()
      foreach(candidate IN LISTS candidates)
        if(candidate IN_LIST sources)
          list(APPEND work "${candidate}")
          list(APPEND reached "${candidate}")
        endif()
      endforeach()
    endif()
  endwhile()
  list(REMOVE_DUPLICATES reached)
  # An include added or removed changes the set: configure again then.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${seen})
  set(${out} "${reached}" PARENT_SCOPE)
endfunction()
