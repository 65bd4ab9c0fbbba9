# pelora_tansy_package(<out path> [FORM tar|zip|folder] [VARIANT handset|random] [FLAGGED <file>]
#                      [SEED <int>] [REFERENCE <path>] [TARGET <name>])
# Generates a tansy model package at build time with tools/make_tansy_package.py (defaults: FORM
# tar, VARIANT handset). FLAGGED is a UTF-8 text file whose non-whitespace characters the
# hand-set package flags; REFERENCE also writes the float64 reference scores. The package is
# built with ALL by the target TARGET (default: tansy_package_<out path as an identifier>), whose
# name is left in PELORA_TANSY_PACKAGE_TARGET. Within the calling folder the <out path> (for a
# folder, <out path>/parameters.json) can also be named in DEPENDS.
set(PELORA_TANSY_PACKAGE_PYTHON /usr/bin/python3 CACHE FILEPATH
    "Python with numpy that generates the tansy model packages (Debian's python3)")
set(PELORA_TANSY_PACKAGE_TOOL ${CMAKE_CURRENT_LIST_DIR}/../tools/make_tansy_package.py)
get_filename_component(PELORA_TANSY_PACKAGE_TOOL ${PELORA_TANSY_PACKAGE_TOOL} ABSOLUTE)

function(pelora_tansy_package out)
  cmake_parse_arguments(ARG "" "FORM;VARIANT;FLAGGED;SEED;REFERENCE;TARGET" "" ${ARGN})
  if(NOT ARG_FORM)
    set(ARG_FORM tar)
  endif()
  if(NOT ARG_VARIANT)
    set(ARG_VARIANT handset)
  endif()
  get_filename_component(out ${out} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  set(args --variant ${ARG_VARIANT} --form ${ARG_FORM} --out ${out})
  get_filename_component(tool_dir ${PELORA_TANSY_PACKAGE_TOOL} DIRECTORY)
  set(deps ${PELORA_TANSY_PACKAGE_TOOL} ${tool_dir}/loom_graph.py)
  if(ARG_FLAGGED)
    get_filename_component(ARG_FLAGGED ${ARG_FLAGGED} ABSOLUTE)
    list(APPEND args --flagged ${ARG_FLAGGED})
    list(APPEND deps ${ARG_FLAGGED})
  endif()
  if(DEFINED ARG_SEED)
    list(APPEND args --seed ${ARG_SEED})
  endif()
  set(outputs ${out})
  if(ARG_FORM STREQUAL "folder")
    set(outputs ${out}/parameters.json)
  endif()
  if(ARG_REFERENCE)
    get_filename_component(ARG_REFERENCE ${ARG_REFERENCE} ABSOLUTE
                           BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
    list(APPEND args --reference ${ARG_REFERENCE})
    list(APPEND outputs ${ARG_REFERENCE})
  endif()
  if(NOT ARG_TARGET)
    file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${out})
    string(MAKE_C_IDENTIFIER "tansy_package_${rel}" ARG_TARGET)
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${PELORA_TANSY_PACKAGE_PYTHON} ${PELORA_TANSY_PACKAGE_TOOL} ${args}
    DEPENDS ${deps}
    COMMENT "Generating tansy package ${out}"
    VERBATIM)
  add_custom_target(${ARG_TARGET} ALL DEPENDS ${outputs})
  set(PELORA_TANSY_PACKAGE_TARGET ${ARG_TARGET} PARENT_SCOPE)
endfunction()
