# Layers and their dependencies, declared once.
#
# vesk_layer(PATH [INCLUDE NAME] [NO_LIBRARY] [DEPENDS targets...] [TESTS_DEPEND targets...])
#
# PATH is the layer's folder under src/ (`base`, `graph`, `ir/forms`); its
# target is vesk_<PATH with / as _> (`vesk_ir_forms`). One static library per
# layer, built from every .cpp and .c under src/PATH except the folders of
# layers declared before it (so `ir` does not take `ir/forms`' sources). Public
# headers live in src/PATH/include/vesk/PATH/ and are the only include
# directory the layer exports, so a lower layer cannot include a higher layer's
# headers: they are not on its include path. A layer without sources is an
# INTERFACE target (an umbrella, or a layer waiting for its first file).
#
# DEPENDS lists vesk_* targets and imported targets (fmt::fmt,
# PkgConfig::NAUTY); they are linked PUBLIC. TESTS_DEPEND lists the vesk_*
# targets that the layer's tests and fuzz harnesses link besides the layer (a
# test may check its layer's results with a higher layer, e.g. canonical
# forms); the layer itself does not see them. INCLUDE names the header folder
# when it differs from PATH (`python` → `vesk/py/`). NO_LIBRARY records the
# layer without creating a target (the python layer builds its own modules
# from the recorded dependencies, VESK_LAYER_DEPENDS_<name>).
#
# The tests (tests/CMakeLists.txt), the fuzz harnesses (fuzz/CMakeLists.txt)
# and the include check (tools/check_layers.py, through the generated
# <build>/vesk_layers.json) read these declarations.
function(vesk_layer path)
  cmake_parse_arguments(ARG "NO_LIBRARY" "INCLUDE" "DEPENDS;TESTS_DEPEND" ${ARGN})
  string(REPLACE "/" "_" name ${path})
  set(include ${path})
  if(ARG_INCLUDE)
    set(include ${ARG_INCLUDE})
  endif()
  get_property(declared GLOBAL PROPERTY VESK_LAYERS)
  if(name IN_LIST declared)
    message(FATAL_ERROR "vesk_layer(${path}) declared twice")
  endif()
  set_property(GLOBAL APPEND PROPERTY VESK_LAYERS ${name})
  set_property(GLOBAL PROPERTY VESK_LAYER_PATH_${name} ${path})
  set_property(GLOBAL PROPERTY VESK_LAYER_INCLUDE_${name} ${include})
  set_property(GLOBAL PROPERTY VESK_LAYER_DEPENDS_${name} ${ARG_DEPENDS})
  set_property(GLOBAL PROPERTY VESK_LAYER_TESTS_DEPEND_${name} ${ARG_TESTS_DEPEND})
  set(VESK_LAYER_DEPENDS_${name} ${ARG_DEPENDS} PARENT_SCOPE)
  if(ARG_NO_LIBRARY)
    return()
  endif()

  set(dir ${PROJECT_SOURCE_DIR}/src/${path})
  vesk_layer_glob(sources ${dir} "*.cpp;*.c" SKIP "src" ${declared})
  if(sources)
    add_library(vesk_${name} STATIC ${sources})
    target_include_directories(vesk_${name} PRIVATE ${dir})
    if(EXISTS ${dir}/include)
      target_include_directories(vesk_${name} PUBLIC ${dir}/include)
    endif()
    target_link_libraries(vesk_${name} PUBLIC ${ARG_DEPENDS} PRIVATE vesk_options)
  else()
    add_library(vesk_${name} INTERFACE)
    if(EXISTS ${dir}/include)
      target_include_directories(vesk_${name} INTERFACE ${dir}/include)
    endif()
    target_link_libraries(vesk_${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# vesk_layer_glob(OUT DIR PATTERNS SKIP TOP LAYERS...): the files under DIR
# matching PATTERNS, without those under TOP/<path of LAYER> for the given
# layers (the layers nested in DIR).
function(vesk_layer_glob out dir patterns skip_word top)
  set(globs)
  foreach(p ${patterns})
    list(APPEND globs ${dir}/${p})
  endforeach()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${globs})
  foreach(other ${ARGN})
    get_property(other_path GLOBAL PROPERTY VESK_LAYER_PATH_${other})
    set(other_dir ${PROJECT_SOURCE_DIR}/${top}/${other_path})
    string(FIND "${other_dir}" "${dir}/" at)
    if(at EQUAL 0)
      list(FILTER files EXCLUDE REGEX "^${other_dir}/")
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# vesk_layer_names(OUT targets...): the layer names of the vesk_* targets
# among `targets`, quoted and joined by commas for JSON.
function(vesk_layer_names out)
  set(names "")
  set(sep "")
  foreach(dep ${ARGN})
    if(dep MATCHES "^vesk_(.+)$")
      string(APPEND names "${sep}\"${CMAKE_MATCH_1}\"")
      set(sep ", ")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# vesk_layers_write(FILE): the declarations as JSON for tools/check_layers.py.
function(vesk_layers_write file)
  get_property(layers GLOBAL PROPERTY VESK_LAYERS)
  set(json "{\n  \"layers\": [")
  set(sep "")
  foreach(name ${layers})
    get_property(path GLOBAL PROPERTY VESK_LAYER_PATH_${name})
    get_property(include GLOBAL PROPERTY VESK_LAYER_INCLUDE_${name})
    get_property(deps GLOBAL PROPERTY VESK_LAYER_DEPENDS_${name})
    get_property(test_deps GLOBAL PROPERTY VESK_LAYER_TESTS_DEPEND_${name})
    vesk_layer_names(dep_names ${deps})
    vesk_layer_names(test_dep_names ${test_deps})
    string(APPEND json "${sep}\n    {\"name\": \"${name}\", \"path\": \"${path}\", \"include\": \"${include}\", \"depends\": [${dep_names}], \"tests_depend\": [${test_dep_names}]}")
    set(sep ",")
  endforeach()
  string(APPEND json "\n  ]\n}\n")
  file(CONFIGURE OUTPUT ${file} CONTENT "${json}")
endfunction()

# vesk_layer_tests(NAME): one GoogleTest executable per layer from
# tests/<path>/ (without the folders of nested layers), each test its own CTest
# entry named <name>.<Suite>.<Test>.
function(vesk_layer_tests name)
  get_property(path GLOBAL PROPERTY VESK_LAYER_PATH_${name})
  get_property(layers GLOBAL PROPERTY VESK_LAYERS)
  set(dir ${PROJECT_SOURCE_DIR}/tests/${path})
  list(REMOVE_ITEM layers ${name})
  vesk_layer_glob(sources ${dir} "*.cpp" SKIP "tests" ${layers})
  if(NOT sources)
    return()
  endif()
  add_executable(vesk_${name}_tests ${sources})
  get_property(test_deps GLOBAL PROPERTY VESK_LAYER_TESTS_DEPEND_${name})
  target_link_libraries(vesk_${name}_tests PRIVATE vesk_${name} ${test_deps} vesk_options GTest::gtest GTest::gtest_main)
  # A nested layer's tests also see their parent folder (tests/ir for "forms/forms_test_util.hpp"), and a
  # layer's tests its private headers (src/<path>/, after the tests' own folders), which test its internals.
  get_filename_component(parent ${dir} DIRECTORY)
  target_include_directories(vesk_${name}_tests PRIVATE ${dir} ${parent} ${PROJECT_SOURCE_DIR}/tests/support
    ${PROJECT_SOURCE_DIR}/src/${path})
  # Tests compile at -O1: a third less compile time than -O2, and they run as fast here.
  target_compile_options(vesk_${name}_tests PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
  # Absolute paths for test data: __FILE__ is relative under ccache's base_dir.
  target_compile_definitions(vesk_${name}_tests PRIVATE
    VESK_TESTS_DIR="${PROJECT_SOURCE_DIR}/tests" VESK_SHARED_DATA_DIR="${VESK_SHARED_DATA_DIR}")
  gtest_discover_tests(vesk_${name}_tests
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX ${name}.
    EXTRA_ARGS --gtest_brief=1
    PROPERTIES ENVIRONMENT "PYTHONHASHSEED=0")
endfunction()
