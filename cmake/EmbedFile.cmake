# wavecask_embed_file(<target> <file> <function> <namespace>)
# Adds to <target> a generated source defining `std::span<const std::uint8_t> <function>()`
# in <namespace>, which answers the bytes of <file> stored in the program.
function(wavecask_embed_file target file function namespace)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${function}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DFUNCTION=${function} -DNAMESPACE=${namespace}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file_source.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed_file_source.cmake
    COMMENT "Storing ${file} in the program"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  # Each stored file is a unit of its own: their data would gain nothing from sharing a unit,
  # and their private names are alike.
  set_source_files_properties(${out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
