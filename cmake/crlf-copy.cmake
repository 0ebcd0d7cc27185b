# Copies a text file with CR LF line ends, for Notepad and the DOS tools
# on Windows: what the zip package ships of README.md and the examples.
#   cmake -DIN=README.md -DOUT=packaging/README.md -P crlf-copy.cmake
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
