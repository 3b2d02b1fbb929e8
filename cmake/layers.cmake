# vesk_layer(NAME [DEPENDS targets...])
#
# One static library per layer, built from every .cpp and .c under src/NAME (except the
# python layer, which is built by its own CMakeLists). Public headers live in
# src/NAME/include/vesk/NAME/ and are the only include directory the layer
# exports, so a lower layer cannot include a higher layer's headers: they are not
# on its include path.
function(vesk_layer name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/src/${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  if(sources)
    add_library(vesk_${name} STATIC ${sources})
    target_include_directories(vesk_${name} PUBLIC ${dir}/include PRIVATE ${dir})
    target_link_libraries(vesk_${name} PUBLIC ${ARG_DEPENDS} PRIVATE vesk_options)
  else()
    add_library(vesk_${name} INTERFACE)
    target_include_directories(vesk_${name} INTERFACE ${dir}/include)
    target_link_libraries(vesk_${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# vesk_layer_tests(NAME): one GoogleTest executable from tests/NAME/*.cpp.
function(vesk_layer_tests name)
  set(dir ${PROJECT_SOURCE_DIR}/tests/${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(vesk_${name}_tests ${sources})
  target_link_libraries(vesk_${name}_tests PRIVATE vesk_${name} vesk_options GTest::gtest GTest::gtest_main)
  target_include_directories(vesk_${name}_tests PRIVATE ${dir} ${PROJECT_SOURCE_DIR}/tests/support)
  # Absolute paths for test data: __FILE__ is relative under ccache's base_dir.
  target_compile_definitions(vesk_${name}_tests PRIVATE
    VESK_TESTS_DIR="${PROJECT_SOURCE_DIR}/tests" VESK_SHARED_DATA_DIR="${PROJECT_SOURCE_DIR}/../shared/data")
  add_test(NAME ${name} COMMAND vesk_${name}_tests --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "PYTHONHASHSEED=0")
endfunction()
