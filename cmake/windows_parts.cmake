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
