# Renders the manual page as plain text with CR LF line ends, for the Windows archive: the
# Windows manual, the page's sections for Windows (-rW1).
#   cmake -DMANUAL=wfconv.1 -DOUTPUT=wfconv.txt -P render_manual.cmake
execute_process(COMMAND groff -man -Tascii -P-cbou -rW1 ${MANUAL}
                OUTPUT_VARIABLE text RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "groff could not render ${MANUAL}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
