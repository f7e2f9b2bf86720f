# Generation of the decoding tables from the data folder. Included by the core
# library and by the fuzz build (which configures fuzz/ alone).
set(QBX_DECODING_TABLE_FILE "" CACHE FILEPATH
    "A licence holder's own description table file, outside the repository (see apps/diagnostics/data/README)")
set(QBX_DIAG_CORE_DIR ${CMAKE_CURRENT_LIST_DIR})

# Sets out_var to the generated source file.
function(qbx_diag_generate_tables out_var)
  set(data_dir ${QBX_DIAG_CORE_DIR}/../data)
  if(NOT TARGET qbx_diag_tablegen)
    add_executable(qbx_diag_tablegen ${QBX_DIAG_CORE_DIR}/tablegen/main.cpp
                                     ${QBX_DIAG_CORE_DIR}/tablegen/table_source.cpp)
    # A build tool, not part of what the build delivers.
    set_target_properties(qbx_diag_tablegen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  endif()
  set(data_files
      source_addresses.tsv j1939_fmis.tsv spns.tsv j1587_pids.tsv j1587_pid_data.tsv mids.tsv
      sid_parts.tsv sids.tsv j1587_fmis.tsv trip_resets.tsv j1939_parameters.tsv)
  list(TRANSFORM data_files PREPEND ${data_dir}/)
  set(extra "")
  if(QBX_DECODING_TABLE_FILE)
    if(NOT EXISTS ${QBX_DECODING_TABLE_FILE})
      message(FATAL_ERROR "QBX_DECODING_TABLE_FILE names a missing file: ${QBX_DECODING_TABLE_FILE}")
    endif()
    set(extra ${QBX_DECODING_TABLE_FILE})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/decoding_tables_data.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND qbx_diag_tablegen ${data_dir} ${out} ${extra}
    DEPENDS qbx_diag_tablegen ${data_files} ${extra}
    COMMENT "Generating the diagnostics decoding tables"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
