# tavrin_add_test(NAME SOURCES files... LIBS libs... [GUI])
# GUI tests run on the offscreen platform; the others use QTEST_GUILESS_MAIN. Locks and recovery
# copies go to a state folder in the build tree, never the user's own.
function(tavrin_add_test name)
    cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    # Tests look at stores past the code under test (tests/common): through Qt SQL connections of
    # their own, which only the tests use, and the engine's C API on the store's own connection.
    target_link_libraries(${name} PRIVATE Qt6::Test Qt6::Sql SQLite::SQLite3 ${T_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
    add_test(NAME ${name} COMMAND ${name})
    set(env "QT_QPA_PLATFORM=offscreen" "XDG_STATE_HOME=${PROJECT_BINARY_DIR}/test-state"
        "XDG_CACHE_HOME=${PROJECT_BINARY_DIR}/test-cache"
        "XDG_DATA_HOME=${PROJECT_BINARY_DIR}/test-data")
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
endfunction()
