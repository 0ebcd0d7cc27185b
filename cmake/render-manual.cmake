# Renders a manual page as plain text for Windows, where there is no man:
# 80 columns, no overstrikes or tabs, CR LF lines for Notepad. The pages
# are rendered with the register windows at 1, which gives Windows' paths,
# hook and clamd where they differ from Linux'.
#   cmake -DMAN=... -DCOL=... -DPAGE=docs/krondell.1 -DOUT=krondell.txt -P render-manual.cmake
execute_process(
  COMMAND env MANWIDTH=80 LC_ALL=C.UTF-8 MAN_KEEP_FORMATTING= MANROFFOPT=-rwindows=1 ${MAN} -E ascii -l ${PAGE}
  COMMAND ${COL} -bx
  OUTPUT_VARIABLE text
  RESULT_VARIABLE status
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR text STREQUAL "")
  message(FATAL_ERROR "cannot render ${PAGE}: ${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
