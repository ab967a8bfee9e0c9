# Sources are collected per folder so that adding a file never means editing
# a list; CONFIGURE_DEPENDS makes the build notice new files.
function(vesk_collect_sources out_var)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${dir}/*.cpp ${dir}/*.h)
    list(APPEND result ${found})
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# Globbing picks up a new header at the next build, but moc would not look at
# it until something else changes: a file listing the sources, rewritten only
# when the list changes, makes the target's moc step run again.
function(vesk_autogen_tracks_sources target)
  get_target_property(sources ${target} SOURCES)
  list(SORT sources)
  string(REPLACE ";" "\n" listing "${sources}")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}-sources.txt)
  file(CONFIGURE OUTPUT ${stamp} CONTENT "${listing}\n")
  set_property(TARGET ${target} APPEND PROPERTY AUTOGEN_TARGET_DEPENDS ${stamp})
endfunction()
