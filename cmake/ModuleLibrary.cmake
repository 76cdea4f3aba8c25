# vellora_module_library(NAME EXPORTS_FILE [LINKABLE] SOURCES...): a module
# library (an in-process server) that carries the whole of vellora_core and
# exports only what its export list names. The list is a linker version
# script on Linux. A LINKABLE one is a shared library that applications may
# also link directly (as a Windows program links a DLL's import library);
# the others are loadable only.
function(vellora_module_library name exports_file)
  cmake_parse_arguments(PARSE_ARGV 2 arg "LINKABLE" "" "")
  if(arg_LINKABLE)
    add_library(${name} SHARED ${arg_UNPARSED_ARGUMENTS})
  else()
    add_library(${name} MODULE ${arg_UNPARSED_ARGUMENTS})
  endif()
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,vellora_core>")
  vellora_module_code(${name})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${exports_file})
  target_link_options(${name} PRIVATE "-Wl,--version-script=${exports_file}" "-Wl,--no-undefined")
endfunction()
