# Run by CMake after Qt's AUTOMOC file extraction (see
# corvel_steady_metatype_list in CorvelTargets.cmake): gives the list it has
# just rewritten the time of the list before it when the new one says nothing
# new, so that nothing built from it runs again. A copy of the last list,
# with that time, is kept in a folder beside it.
# Arguments: -DLIST=<the target's json file list>.
get_filename_component(folder "${LIST}" DIRECTORY)
get_filename_component(name "${LIST}" NAME)
set(kept_folder "${folder}/kept")
set(kept "${kept_folder}/${name}")
if(NOT EXISTS "${LIST}")
  file(REMOVE "${kept}")
  return()
endif()
set(same FALSE)
if(EXISTS "${kept}")
  file(READ "${LIST}" written)
  file(READ "${kept}" before)
  if(written STREQUAL before)
    set(same TRUE)
    # moc rewrites a class's file when its header changed: the list then
    # names the same files, yet what they hold is new.
    string(REPLACE "\n" ";" listed "${written}")
    foreach(file IN LISTS listed)
      if(file AND "${file}" IS_NEWER_THAN "${kept}")
        set(same FALSE)
        break()
      endif()
    endforeach()
  endif()
endif()
# Times to the nanosecond: CMake's own copy keeps whole seconds, and a list
# dated back to its second would look older than files written just before it.
if(same)
  execute_process(COMMAND touch -r "${kept}" "${LIST}" COMMAND_ERROR_IS_FATAL ANY)
else()
  file(MAKE_DIRECTORY "${kept_folder}")
  execute_process(COMMAND cp -p "${LIST}" "${kept}" COMMAND_ERROR_IS_FATAL ANY)
endif()
