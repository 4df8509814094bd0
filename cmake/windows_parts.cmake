# The Windows build of the Qt-free parts (scripts/build-windows).
set(HALVEX_OUTPUT_DIR "${CMAKE_BINARY_DIR}")

add_subdirectory(desktop_tools)
add_subdirectory(host/platform/win32)
add_subdirectory(app/core/platform/win32)

if(HALVEX_BUILD_TESTS)
  enable_testing()
  # GoogleTest from Debian's source package, built with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_subdirectory(tests/win32)
endif()

# The Windows window of the capture benchmark (bench_desktop_tools runs it under Wine).
if(HALVEX_BUILD_BENCH)
  add_executable(halvex_win32_bench_window bench/win32_bench_window.cpp)
  target_include_directories(halvex_win32_bench_window PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(halvex_win32_bench_window PRIVATE halvex_desktop_tools_lib)
  target_link_options(halvex_win32_bench_window PRIVATE -municode)
  set_target_properties(halvex_win32_bench_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
