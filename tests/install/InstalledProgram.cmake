# Installs the build into a prefix of its own and converts the bundled sample with the
# installed program, run from a folder that is neither the build nor the prefix.
#   cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<source> -DWORK_DIR=<scratch> -DWINDOW=ON|OFF -P InstalledProgram.cmake
# WINDOW: the build has the window, whose program is installed beside melvane4.
foreach(variable BUILD_DIR SOURCE_DIR WORK_DIR WINDOW)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}${err}")
endif()
set(expected bin/melvane4 bin/rnx2crx bin/crx2rnx share/melvane4/MelvaneDB.sqlite
             share/melvane4/Quarlen_Melvane_Help_v1.html)
if(WINDOW)
  list(APPEND expected bin/melvane4-window)
endif()
foreach(installed ${expected})
  if(NOT EXISTS "${prefix}/${installed}")
    message(FATAL_ERROR "not installed: ${prefix}/${installed}")
  endif()
endforeach()

# Without a display the installed melvane4 says so; with one it hands the start to the
# installed window program (a stand-in here, which echoes what it was given).
if(WINDOW)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
                          "${prefix}/bin/melvane4" sample.gps
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 1 OR NOT err MATCHES "The window needs a display")
    message(FATAL_ERROR "the installed melvane4 without a display (${status}):\n${out}${err}")
  endif()
  file(RENAME "${prefix}/bin/melvane4-window" "${prefix}/bin/melvane4-window.real")
  file(WRITE "${prefix}/bin/melvane4-window" "#!/bin/sh\necho \"window:$*\"\n")
  file(CHMOD "${prefix}/bin/melvane4-window" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env DISPLAY=:99 "${prefix}/bin/melvane4" sample.gps -r3.02
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "window:sample.gps -r3.02\n")
    message(FATAL_ERROR "the installed melvane4 did not start the installed window program (${status}):\n${out}${err}")
  endif()
endif()

set(elsewhere "${WORK_DIR}/elsewhere")
file(MAKE_DIRECTORY "${elsewhere}" "${WORK_DIR}/tmp")
file(COPY "${SOURCE_DIR}/examples/sample.gps" DESTINATION "${elsewhere}")
# Fresh data and settings folders, and no hint where the tables are: the program must find
# them beside itself.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=MELVANE_SHARE_DIR "MELVANE_DATA_DIR=${WORK_DIR}/data"
          "MELVANE_CONFIG_DIR=${WORK_DIR}/config" "TMPDIR=${WORK_DIR}/tmp"
          "${prefix}/bin/melvane4" sample.gps -batch -a -s
  WORKING_DIRECTORY "${elsewhere}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed melvane4 failed (${status}):\n${out}${err}")
endif()
if(NOT out MATCHES "Conversion Completed ! ")
  message(FATAL_ERROR "no completion text:\n${out}${err}")
endif()
file(SIZE "${elsewhere}/sample.ASC" size)
if(size EQUAL 0)
  message(FATAL_ERROR "sample.ASC is empty")
endif()
if(NOT EXISTS "${WORK_DIR}/data/MelvaneDB.sqlite")
  message(FATAL_ERROR "the data folder was not seeded from the installed tables")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
