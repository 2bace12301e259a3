# For the build-time embedding scripts: reads a file and sets <var>_BYTES to its bytes as
# C array elements ("0x3c,0x21,…" with a line break every 16) and <var>_SIZE to its length.
function(embed_bytes path var)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REPEAT "[0-9a-f]" 32 line_pattern)
  string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${var}_BYTES "${bytes}" PARENT_SCOPE)
  set(${var}_SIZE "${size}" PARENT_SCOPE)
endfunction()
