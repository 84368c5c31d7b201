# Included at configure time. Writes <OUT>.S (the bytes, by .incbin) and <OUT>.cpp (the table) from the
# resource list <LIST>, one "NAME|TYPE|FILE|ID" entry a line.
file(STRINGS ${LIST} _lines)
set(_asm "    .section .rodata\n")
set(_table "")
set(_decls "")
set(_i 0)
foreach(_line ${_lines})
  if(_line STREQUAL "")
    continue()
  endif()
  string(REPLACE "|" ";" _parts "${_line}")
  list(LENGTH _parts _n)
  list(GET _parts 0 _name)
  list(GET _parts 1 _type)
  list(GET _parts 2 _file)
  set(_id "")
  if(_n GREATER 3)
    list(GET _parts 3 _id)
  endif()
  if(_id STREQUAL "")
    set(_id 0)
  endif()
  set(_sym "frostmere_res_${SYMBOL}_${_i}")
  string(APPEND _asm "    .global ${_sym}\n    .balign 16\n${_sym}:\n    .incbin \"${_file}\"\n    .global ${_sym}_end\n${_sym}_end:\n    .byte 0\n")
  string(APPEND _decls "extern \"C\" const unsigned char ${_sym}[];\nextern \"C\" const unsigned char ${_sym}_end[];\n")
  string(APPEND _table "    {\"${_type}\", \"${_name}\", ${_id}u, ${_sym}, ${_sym}_end},\n")
  math(EXPR _i "${_i} + 1")
endforeach()
string(APPEND _asm "    .section .note.GNU-stack,\"\",@progbits\n")
if(_i EQUAL 0)
  set(_table "    {nullptr, nullptr, 0u, nullptr, nullptr},\n")
endif()
file(WRITE ${OUT}.S.tmp "${_asm}")
file(WRITE ${OUT}.cpp.tmp
"// Generated: the resource table of this executable.
#include <platform/resources.h>

${_decls}
static const PlatformResourceEntry kResources[] = {
${_table}};

[[maybe_unused]] static const bool kRegistered =
    PlatformRegisterResources(kResources, ${_i});
")
file(COPY_FILE ${OUT}.S.tmp ${OUT}.S ONLY_IF_DIFFERENT)
file(COPY_FILE ${OUT}.cpp.tmp ${OUT}.cpp ONLY_IF_DIFFERENT)
