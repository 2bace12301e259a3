# Copies the packaged Go yamux source into the build tree for the interop peer and
# corrects one old behaviour there (never in the repository): in that snapshot a stream's
# Read reports EOF as soon as the local side has closed its own sending direction, even
# while the other side is still sending. A half-closed stream must keep reading.
# Inputs: SRC (packaged source dir), DST (destination dir).
file(MAKE_DIRECTORY ${DST})
file(GLOB sources ${SRC}/*.go)
foreach(f ${sources})
  if(NOT f MATCHES "_test\\.go$")
    file(COPY ${f} DESTINATION ${DST})
  endif()
endforeach()

file(READ ${DST}/stream.go text)
set(old "\tcase streamLocalClose:\n\t\tfallthrough\n\tcase streamRemoteClose:\n\t\tfallthrough\n\tcase streamClosed:\n\t\ts.recvLock.Lock()")
set(new "\tcase streamRemoteClose:\n\t\tfallthrough\n\tcase streamClosed:\n\t\ts.recvLock.Lock()")
string(FIND "${text}" "${old}" at)
if(at EQUAL -1)
  message(WARNING "yamux interop: the packaged Read no longer has the early-EOF case; copied unchanged")
else()
  string(REPLACE "${old}" "${new}" text "${text}")
  file(WRITE ${DST}/stream.go "${text}")
endif()
