# qrv_expose(NAME DIR AS OUT): OUT becomes a folder of the build tree that holds only a link AS to
# the source folder DIR, so "AS/x.hpp" resolves through it and nothing beside DIR does.
function(qrv_expose name dir as out)
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  get_filename_component(parent ${root}/${as} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(REMOVE ${root}/${as})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${dir} ${root}/${as} SYMBOLIC)
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# qrv_library(NAME DIR [DEPS...]): a static library of every .cpp under DIR (recursively).
# A folder with no sources yet becomes an interface library so dependants still link.
# A library sees its own folder and, through what it links, the folders of the layers below it and
# no others: a flow that includes a Qt header or a higher layer's header by accident does not build.
function(qrv_library name dir)
  # Sources name a header from below src/ ("lib/engine/x.hpp"), the testkit from the top.
  string(REGEX REPLACE "^src/" "" include_as ${dir})
  qrv_expose(${name} ${dir} ${include_as} root)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  # A program's main lives in an app/ folder of its own, built by that folder's CMakeLists.txt.
  list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${dir}/app/")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PUBLIC ${ARGN})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# qrv_test(NAME DIR [DEPS...]): one GoogleTest program of every .cpp under tests/DIR.
function(qrv_test name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  # The tests' shared helpers ("tests/ui/ui_fixture.h"); the code under test comes through what is linked.
  qrv_expose(qrv_tests tests tests tests_root)
  target_include_directories(${name} PRIVATE ${tests_root})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QRV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QRV_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/../shared/fixtures/foreign"
    QRV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endfunction()

# qrv_add_program_folders(): adds every subfolder of the current folder that has a CMakeLists.txt
# (one program each: the diagnostic tools, the benchmarks).
function(qrv_add_program_folders)
  file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(d ${dirs})
    if(IS_DIRECTORY ${d} AND EXISTS ${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()
