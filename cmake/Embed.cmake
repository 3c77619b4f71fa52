# orvek_embed(target MODE text|brotli|rgba SYMBOL sym INPUT file [SIZE w h])
# Compiles the file into `target` as `const orvek::Blob sym`, regenerated
# when the file changes.
function(orvek_embed target)
  cmake_parse_arguments(E "" "MODE;SYMBOL;INPUT" "SIZE" ${ARGN})
  string(REPLACE "::" "_" stem "${E_SYMBOL}")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/embedded"
    COMMAND orvek-gen ${E_MODE} ${E_SYMBOL} "${E_INPUT}" "${output}" ${E_SIZE}
    DEPENDS orvek-gen "${E_INPUT}"
    COMMENT "Embedding ${E_INPUT}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
