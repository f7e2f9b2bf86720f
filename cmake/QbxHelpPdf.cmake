# qbx_add_help_pdf(<target> NAME <Program> TITLE <title> SOURCES <guide.md>...)
# Builds <output>/Help/<Program>.pdf from the Markdown guide and installs it to
# bin/Help, where the programs' help command looks for it. The tool that writes
# the PDF, qbx_help_pdf, is built in apps/common.
set(QBX_HELP_RUNTIME_DIR ${CMAKE_BINARY_DIR}/help-runtime CACHE INTERNAL "")
function(qbx_add_help_pdf target)
  cmake_parse_arguments(H "" "NAME;TITLE" "SOURCES" ${ARGN})
  set(pdf ${QBX_OUTPUT_DIR}/Help/${H_NAME}.pdf)
  file(MAKE_DIRECTORY ${QBX_HELP_RUNTIME_DIR})
  file(CHMOD ${QBX_HELP_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  add_custom_command(OUTPUT ${pdf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QBX_OUTPUT_DIR}/Help
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            XDG_RUNTIME_DIR=${QBX_HELP_RUNTIME_DIR}
            $<TARGET_FILE:qbx_help_pdf> ${pdf} "${H_TITLE}" ${H_SOURCES}
    DEPENDS qbx_help_pdf ${H_SOURCES}
    COMMENT "Help file ${H_NAME}.pdf"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${pdf})
  install(FILES ${pdf} DESTINATION ${CMAKE_INSTALL_BINDIR}/Help)
endfunction()
