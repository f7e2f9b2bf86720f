# qbx_add_deliverable(<Name>
#     SOURCES <files...>
#     VERSION <text>                 e.g. 10.1.0.0
#     DESCRIPTION <text>
#     [PRODUCT <text>]
#     [EXPORTS <file>]               default: cmake/exports/<Name>.txt
#     [ALSO_AS <names...>]           real copies under other names
#     [OUTPUT_DIRECTORY <dir>]       default: the build's one output folder
#     [LINK <targets...>]
#     [NO_INSTALL])
#
# Makes a deliverable shared library "<Name>.so": no lib prefix, no SONAME, hidden
# visibility, bound to its own symbols (-Bsymbolic) and exporting exactly the names
# of its export list. Each library is loaded by file name at run time, never linked
# against, so two deliverables in one process must not share a symbol table.
set(QBX_EXPORTS_DIR ${CMAKE_CURRENT_LIST_DIR}/exports)
set(QBX_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(_qbx_version_note target name version description product)
  set(keys CompanyName FileDescription FileVersion InternalName LegalCopyright
           OriginalFilename ProductName ProductVersion Translation)
  set(CompanyName "Varnholt Group Products")
  set(FileDescription "${description}")
  set(FileVersion "${version}")
  set(InternalName "${name}")
  set(LegalCopyright "Copyright (C) Varnholt Group Products")
  set(OriginalFilename "${name}.so")
  set(ProductName "${product}")
  set(ProductVersion "${version}")
  # US English, Unicode code page: the first translation entry of the block.
  set(Translation "040904b0")
  set(body "")
  set(size 0)
  foreach(key IN LISTS keys)
    set(value "${${key}}")
    if(value MATCHES "[\"\\\\\n]")
      message(FATAL_ERROR "version value of ${name} (${key}) holds a quote, backslash or line end")
    endif()
    string(APPEND body "  .asciz \"${key}\"\n  .asciz \"${value}\"\n")
    string(LENGTH "${key}" klen)
    string(LENGTH "${value}" vlen)
    math(EXPR size "${size} + ${klen} + ${vlen} + 2")
  endforeach()
  # A final empty key ends the list.
  string(APPEND body "  .byte 0\n")
  math(EXPR size "${size} + 1")
  set(out ${CMAKE_BINARY_DIR}/version_notes/${name}_version_note.S)
  file(WRITE ${out}.in
"/* Generated: version information of ${name}, read from the file by the platform layer. */
  .pushsection .note.qbx.version,\"a\",@note
  .balign 4
  .long 4
  .long ${size}
  .long 0x51420001
  .asciz \"QBX\"
  .balign 4
${body}  .balign 4
  .popsection
  .section .note.GNU-stack,\"\",@progbits
")
  configure_file(${out}.in ${out} COPYONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()

function(qbx_add_deliverable name)
  cmake_parse_arguments(D "NO_INSTALL" "VERSION;DESCRIPTION;PRODUCT;EXPORTS;OUTPUT_DIRECTORY"
                        "SOURCES;ALSO_AS;LINK" ${ARGN})
  if(NOT D_VERSION OR NOT D_DESCRIPTION)
    message(FATAL_ERROR "qbx_add_deliverable(${name}): VERSION and DESCRIPTION are required")
  endif()
  if(NOT D_PRODUCT)
    set(D_PRODUCT "QBX Adapter Software")
  endif()
  if(NOT D_EXPORTS)
    set(D_EXPORTS ${QBX_EXPORTS_DIR}/${name}.txt)
  endif()
  if(NOT D_OUTPUT_DIRECTORY)
    set(D_OUTPUT_DIRECTORY ${QBX_OUTPUT_DIR})
  endif()

  add_library(${name} SHARED ${D_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".so" NO_SONAME ON
    LIBRARY_OUTPUT_DIRECTORY ${D_OUTPUT_DIRECTORY}
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH "\$ORIGIN" INSTALL_RPATH "\$ORIGIN")
  if(NOT D_NO_INSTALL)
    # Built with its installed run path: a build-tree run path that CMake
    # rewrites at install time is padded with empty entries, and an empty entry
    # makes the dynamic loader search the current folder.
    set_target_properties(${name} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
  endif()

  # Linker version script: exactly the documented export list, everything else local.
  file(STRINGS ${D_EXPORTS} exports REGEX "[A-Za-z_]")
  set(map "{\n  global:\n")
  foreach(sym IN LISTS exports)
    string(STRIP "${sym}" sym)
    string(APPEND map "    ${sym};\n")
  endforeach()
  string(APPEND map "  local: *;\n};\n")
  set(map_file ${CMAKE_BINARY_DIR}/export_maps/${name}.map)
  file(WRITE ${map_file}.in "${map}")
  configure_file(${map_file}.in ${map_file} COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${D_EXPORTS})

  if(QBX_LTO)
    target_compile_options(${name} PRIVATE -flto=auto -ffat-lto-objects)
    target_link_options(${name} PRIVATE -flto=auto)
  endif()
  target_link_options(${name} PRIVATE
    -Wl,-Bsymbolic -Wl,--no-undefined -Wl,--version-script=${map_file})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map_file})
  target_link_libraries(${name} PRIVATE qbx::platform ${D_LINK})
  _qbx_version_note(${name} ${name} "${D_VERSION}" "${D_DESCRIPTION}" "${D_PRODUCT}")

  # The other installed names are real copies: each name must load as its own
  # instance with its own globals.
  set(copies "")
  foreach(copy IN LISTS D_ALSO_AS)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> ${D_OUTPUT_DIRECTORY}/${copy}.so
      VERBATIM)
    list(APPEND copies ${D_OUTPUT_DIRECTORY}/${copy}.so)
  endforeach()

  if(NOT D_NO_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION ${QBX_INSTALL_LIBDIR})
    if(copies)
      install(FILES ${copies} DESTINATION ${QBX_INSTALL_LIBDIR}
              PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endif()

  if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
    # Quoted: unquoted, the list would split into separate arguments and only
    # the first library would be checked.
    set(libs $<TARGET_FILE:${name}> ${copies})
    add_test(NAME exports.${name}
      COMMAND ${CMAKE_COMMAND} "-DLIBS=${libs}"
              -DEXPORTS=${D_EXPORTS} -P ${QBX_CMAKE_DIR}/CheckExports.cmake)
    set_tests_properties(exports.${name} PROPERTIES LABELS unit TIMEOUT 60)
  endif()
endfunction()

# qbx_add_program(<Name> SOURCES ... VERSION ... DESCRIPTION ... [LINK ...])
# A deliverable program: its version note, the platform run path, installed to bin.
function(qbx_add_program name)
  cmake_parse_arguments(D "" "VERSION;DESCRIPTION;PRODUCT" "SOURCES;LINK" ${ARGN})
  if(NOT D_PRODUCT)
    set(D_PRODUCT "QBX Adapter Software")
  endif()
  add_executable(${name} ${D_SOURCES})
  # One run path for the build tree (libraries beside the program) and the
  # installation, so CMake never pads it with empty entries (the current folder)
  # for an install-time rewrite.
  set_target_properties(${name} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "\$ORIGIN/../${QBX_INSTALL_LIBDIR}:\$ORIGIN")
  target_link_libraries(${name} PRIVATE qbx::platform ${D_LINK})
  _qbx_version_note(${name} ${name} "${D_VERSION}" "${D_DESCRIPTION}" "${D_PRODUCT}")
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# qbx_install_tool(<target>)
# A program of ours that is no deliverable but is installed beside them (the
# console companions, the help viewer): the programs' run path, installed to bin.
function(qbx_install_tool target)
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "\$ORIGIN/../${QBX_INSTALL_LIBDIR}:\$ORIGIN")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
