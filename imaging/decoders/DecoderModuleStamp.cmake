# Writes the header naming the decoder module's interface: the first 16 hex digits of the SHA-256
# of the files the program and the module share it through (the headers of this folder and the
# list of symbols the program exports to the module). A program refuses a module whose stamp
# differs, so a module left over from another build is never called through a changed table.
#
#   cmake -DOUT=<header> -DFILES=<file;file;...> -P DecoderModuleStamp.cmake
#
# The header is only rewritten when the stamp changes, so that nothing is rebuilt for nothing.
set(all "")
foreach(file IN LISTS FILES)
  file(SHA256 "${file}" hash)
  get_filename_component(name "${file}" NAME)
  string(APPEND all "${name} ${hash}\n")
endforeach()
string(SHA256 stamp "${all}")
string(SUBSTRING "${stamp}" 0 16 stamp)
set(text "// Written by DecoderModuleStamp.cmake at build time.\n#define ORVO_DECODER_MODULE_STAMP \"${stamp}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
