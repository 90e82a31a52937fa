# Prints the size of a DOS program and how much of its 64 KiB segment it uses.
# cmake -DCOM=file.com -DMAP=file.map -P com_size.cmake
file(SIZE ${COM} bytes)
get_filename_component(name ${COM} NAME)
file(STRINGS ${MAP} bss_line REGEX "__bss_end = \\.")
if(bss_line MATCHES "^ *([0-9a-fA-F]+)")
  math(EXPR end "0x${CMAKE_MATCH_1}")
  math(EXPR heap "0xE000 - ${end}")
  math(EXPR end "${end}" OUTPUT_FORMAT HEXADECIMAL)
  message(STATUS "${name}: ${bytes} bytes; code, data and .bss end at ${end} of the segment, "
                 "${heap} bytes of heap and 8192 of stack above them")
else()
  message(STATUS "${name}: ${bytes} bytes")
endif()
