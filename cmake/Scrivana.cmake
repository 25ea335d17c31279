# scrivana_library(<target> [DEPS <targets...>])
#   One static library from every .cpp under the calling folder. Headers are included as
#   "platform/json/x.h", "model/y.h": the include root is src/.
function(scrivana_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# scrivana_tests(<target> [DEPS <targets...>])
#   One GoogleTest executable from every *_test.cpp under the calling folder, registered with CTest.
function(scrivana_tests target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
      SCRIVANA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
      SCRIVANA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      SCRIVANA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
