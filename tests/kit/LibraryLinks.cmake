# Checks that each library links every library whose headers its code includes: a .cpp needs
# the library among its own link libraries, a header (which its users include too) needs it
# among the libraries it passes on (PUBLIC or INTERFACE). A library that only reaches another
# through a third compiles today and breaks when the third stops linking it.
#
# Run by CTest: cmake -DMANIFEST=<file> -DSOURCE_ROOT=<dir> -P LibraryLinks.cmake
# The manifest (written at configure time) sets VEXO_LIBRARIES and, per library,
# VEXO_<name>_DIR, _TYPE, _SOURCES, _LINKS and _INTERFACE_LINKS.

cmake_minimum_required(VERSION 3.25)

include(${MANIFEST})

# Which library owns an included path: the one whose folder is its longest prefix.
function(owning_library include result)
  set(best "")
  set(bestLength 0)
  foreach(library IN LISTS VEXO_LIBRARIES)
    set(dir "${VEXO_${library}_DIR}/")
    string(LENGTH "${dir}" length)
    string(FIND "${include}" "${dir}" position)
    if(position EQUAL 0 AND length GREATER bestLength)
      set(best ${library})
      set(bestLength ${length})
    endif()
  endforeach()
  set(${result} "${best}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(library IN LISTS VEXO_LIBRARIES)
  set(dir "${SOURCE_ROOT}/${VEXO_${library}_DIR}")
  file(GLOB_RECURSE headers "${dir}/*.h")
  set(sources "")
  foreach(source IN LISTS VEXO_${library}_SOURCES)
    if(source MATCHES "\\.cpp$")
      list(APPEND sources "${source}")
    endif()
  endforeach()
  # What users of the library get from it; $<LINK_ONLY:...> entries are private.
  set(passedOn "")
  foreach(link IN LISTS VEXO_${library}_INTERFACE_LINKS)
    if(NOT link MATCHES "^\\$<LINK_ONLY:")
      list(APPEND passedOn "${link}")
    endif()
  endforeach()

  foreach(file IN LISTS headers sources)
    if(file MATCHES "\\.h$" OR VEXO_${library}_TYPE STREQUAL "INTERFACE_LIBRARY")
      set(needed passedOn)
      set(how "pass on (PUBLIC or INTERFACE)")
    else()
      set(needed VEXO_${library}_LINKS)
      set(how "link")
    endif()
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" include "${line}")
      owning_library("${include}" owner)
      if(owner STREQUAL "" OR owner STREQUAL library)
        continue()
      endif()
      if(NOT owner IN_LIST ${needed})
        file(RELATIVE_PATH shown "${SOURCE_ROOT}" "${file}")
        string(APPEND failures "${library}: ${shown} includes ${include} but does not ${how} ${owner}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

list(LENGTH VEXO_LIBRARIES count)
if(count EQUAL 0)
  message(FATAL_ERROR "no libraries in ${MANIFEST}")
endif()
if(failures)
  message(NOTICE "${failures}")
  message(FATAL_ERROR "libraries include what they do not link")
endif()
message(STATUS "${count} libraries link what they include")
