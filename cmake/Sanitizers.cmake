# With ORVEK_SANITIZE, every target is built under AddressSanitizer and
# UndefinedBehaviorSanitizer (fuzz targets add libFuzzer on top).
if(ORVEK_SANITIZE OR ORVEK_FUZZ)
  # RapidJSON 1.1.0 adds an offset to a null pointer on the first push onto
  # a stack; see the ignorelist. GCC cannot exempt one header, so there that
  # one check is off.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options("-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/rapidjson-ubsan.ignorelist")
  else()
    add_compile_options(-fno-sanitize=pointer-overflow)
  endif()
endif()
if(ORVEK_FUZZ)
  # Coverage for libFuzzer in every library a fuzz target links, not only in
  # the target's own sources.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(ORVEK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# orvek_fuzzer(name SOURCES sources... LIBS libs... [SEEDS folders...]): a
# libFuzzer target, and a test (label fuzz) that runs it once over every
# input of its seed folders and stops (-runs=0), so that the seeds keep
# passing as the code changes. The target orvek-fuzzers builds them all.
function(orvek_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(NOT ORVEK_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY ORVEK_FUZZERS ${name})
  # Without seeds the test runs the empty input alone.
  set(seeds)
  foreach(folder IN LISTS F_SEEDS)
    list(APPEND seeds "${CMAKE_CURRENT_SOURCE_DIR}/${folder}")
  endforeach()
  add_test(NAME fuzz.${name}.seeds COMMAND ${name} -runs=0 ${seeds})
  set_tests_properties(fuzz.${name}.seeds PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
