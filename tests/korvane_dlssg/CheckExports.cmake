# cmake -DOBJDUMP=<objdump> -DLIBRARY=<korvane_dlssg.dll> -P CheckExports.cmake
# Fails unless the DLL's export table holds exactly the fourteen kvnsl_
# functions, named korvane_dlssg.dll, at ordinals 1-14 in name order.
set(expected
    kvnsl_available kvnsl_device_proc kvnsl_frame kvnsl_frames_max kvnsl_init
    kvnsl_instance_proc kvnsl_log_unavailable kvnsl_present_marker kvnsl_reflex
    kvnsl_shown kvnsl_shutdown kvnsl_sleep kvnsl_submit_end kvnsl_version)

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed")
endif()

string(REGEX MATCH "Name[ \t]+[0-9a-fA-F]+ ([^\n]*)\n" name_line "${dump}")
if(NOT CMAKE_MATCH_1 STREQUAL "korvane_dlssg.dll")
    message(FATAL_ERROR "export table names '${CMAKE_MATCH_1}', not korvane_dlssg.dll")
endif()
if(NOT dump MATCHES "Ordinal Base[ \t]+1\n")
    message(FATAL_ERROR "ordinals do not start at 1")
endif()
if(NOT dump MATCHES "Export Address Table[ \t]+0000000e\n")
    message(FATAL_ERROR "the export address table does not hold 14 entries")
endif()

# The name table, one "[ index] name" line per export; the index is the
# ordinal less the base.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[[ 0-9]+\\] [^\n]*\n)*)" table "${dump}")
string(REGEX MATCHALL "\\[[ 0-9]+\\] [^\n]*" entries "${CMAKE_MATCH_1}")
set(actual "")
set(position 0)
foreach(entry IN LISTS entries)
    string(REGEX MATCH "\\[ *([0-9]+)\\] (.*)" parts "${entry}")
    if(NOT CMAKE_MATCH_1 EQUAL position)
        message(FATAL_ERROR "${CMAKE_MATCH_2} has ordinal ${CMAKE_MATCH_1} + 1, expected ${position} + 1")
    endif()
    list(APPEND actual "${CMAKE_MATCH_2}")
    math(EXPR position "${position} + 1")
endforeach()
if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "exports are\n  ${actual}\nexpected\n  ${expected}")
endif()
message(STATUS "korvane_dlssg.dll exports the fourteen kvnsl_ functions, ordinals 1-14")
