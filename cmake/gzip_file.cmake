# Compresses INPUT into OUTPUT as Debian asks: best compression, no name or time stamp inside.
#   cmake -DINPUT=file -DOUTPUT=file.gz -P gzip_file.cmake
execute_process(COMMAND gzip -9n -c ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip could not compress ${INPUT}")
endif()
