# Runs two programs and fails unless both succeed and print the same text.
#   cmake -DFIRST="a;args" -DSECOND="b;args" -P compare_outputs.cmake
execute_process(COMMAND ${FIRST} OUTPUT_VARIABLE first RESULT_VARIABLE first_failed)
execute_process(COMMAND ${SECOND} OUTPUT_VARIABLE second RESULT_VARIABLE second_failed)
if(first_failed OR second_failed)
  message(FATAL_ERROR "a program failed: ${first_failed}, ${second_failed}")
endif()
string(LENGTH "${first}" length)
if(NOT first STREQUAL second OR length LESS 1000)
  message(FATAL_ERROR "the outputs differ (or are empty): ${length} bytes against another length")
endif()
message(STATUS "the same ${length} bytes from both")
