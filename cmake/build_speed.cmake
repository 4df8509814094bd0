# What a cold build costs. Nearly all of it is compiling: every file parses the same large Qt,
# QCoro, nlohmann and GoogleTest headers and instantiates the same templates, and every test
# program is linked against the same static libraries. These measures cut that without changing
# what is built or tested:
#
# - a faster linker (lld, else gold) for the Linux programs;
# - unity builds: each library and program compiles its files in batches, one translation unit per
#   batch, so shared headers and templates are handled once per batch instead of once per file;
# - precompiled headers for the heavy third-party headers: one per layer group (halvex_core,
#   halvex_session for the layers above it and the programs that link them, halvex_host_lib) and
#   one for the tests (halvex_test_support), which every test program reuses;
# - the test programs' own code compiled at -Og; the libraries they test keep the build's
#   optimisation.
#
# HALVEX_UNITY_BUILD=OFF and HALVEX_PRECOMPILE_HEADERS=OFF build each file on its own, as a check
# that every file includes what it uses; an incremental build that changes one file also
# recompiles less that way.
#
# A file whose file-local names (anonymous namespace, static) clash with those of another file of
# its target cannot share a translation unit with it: list it in halvex_unity_alone below. Files
# that include a C API whose macros break Qt headers (X11, GLib, PulseAudio, Win32) are found by
# themselves and compile alone, without the precompiled headers.

# A build folder configured before these measures existed keeps compiling as it did: switching it
# over would recompile everything in it once. A new folder (a clean clone, CI) gets them all.
if(EXISTS "${CMAKE_BINARY_DIR}/build.ninja" OR EXISTS "${CMAKE_BINARY_DIR}/Makefile")
  set(halvex_speed_default OFF)
  set(halvex_test_optimization_default "")
else()
  set(halvex_speed_default ON)
  set(halvex_test_optimization_default "-Og")
endif()
option(HALVEX_UNITY_BUILD "Compile each target's files in batches (unity build)"
  ${halvex_speed_default})
option(HALVEX_PRECOMPILE_HEADERS
  "Precompile the heavy Qt, QCoro, nlohmann and GoogleTest headers" ${halvex_speed_default})
set(HALVEX_UNITY_BATCH_SIZE 8 CACHE STRING "Files per unity batch")
set(HALVEX_TEST_CODE_OPTIMIZATION "${halvex_test_optimization_default}" CACHE STRING
  "Optimisation of the test programs' own code (empty: the build type's)")

# Called before the targets are made: link options apply to the targets made after them.
function(halvex_choose_linker)
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    return()
  endif()
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" HALVEX_LINKER_LLD)
  if(HALVEX_LINKER_LLD)
    add_link_options(-fuse-ld=lld)
    return()
  endif()
  check_linker_flag(CXX "-fuse-ld=gold" HALVEX_LINKER_GOLD)
  if(HALVEX_LINKER_GOLD)
    add_link_options(-fuse-ld=gold)
  endif()
endfunction()

# Files that clash with another file of their target in one translation unit (file-local helpers
# of the same name), relative to the source root.
set(halvex_unity_alone
  app/session/task_groups.cpp
  app/session/skill_installations.cpp
  app/shell/sidebar/workspace_sidebar.cpp
  app/root/quendaris_app.cpp
  host/platform/linux/xdg_startup_entry.cpp
  host/platform/linux/bus_probe.cpp
  host/platform/linux/portal_color_scheme.cpp
  app/features/projects/file_change_journal.cpp
  app/features/tasks/office_tools.cpp
  app/features/desktop/desktop_surface.cpp
  app/features/desktop/desktop_window_automation.cpp
  app/features/runs/desktop_runs.cpp
  app/features/runs/task_skills.cpp
  app/features/runs/simple_desktop_action.cpp
  app/features/runs/remote_device.cpp
  app/features/chat/message/chat_trace_views.cpp
  app/features/chat/message/chat_message_body.cpp
  app/features/composer/composer_view.cpp
  app/features/composer/composer_menu.cpp
  app/features/composer/composer_add_menu.cpp
  app/features/composer/model_picker/model_facts.cpp
  tests/features/desktop/window_tools_test.cpp
  tests/features/tasks/tool_step_executor_test.cpp
  tests/features/tasks/parallel_tasks_test.cpp
  tests/app/quendaris_app_test.cpp
  tests/shell/sidebar/recent_task_search_page_test.cpp
  tests/core/api/media_loads_test.cpp
  host/platform/linux/portal_setting.cpp
  app/features/markets/expert_marketplace_page.cpp
  app/features/materials/materials_library.cpp
  app/features/materials/project_materials_view.cpp
  app/features/runs/delivery_checks.cpp
  tests/service/project_materials_play.cpp
  tests/features/materials/materials_library_test.cpp
)

# The third-party headers most of the code includes; only headers that change nothing by being
# seen early (no macros that clash with the code's own names).
set(halvex_common_headers
  <algorithm> <chrono> <functional> <map> <memory> <optional> <set> <string> <utility> <vector>
  <nlohmann/json.hpp>
  <QObject> <QString> <QStringList> <QByteArray> <QPointer> <QTimer> <QUrl> <QFile> <QDir>
  <QFileInfo> <QRegularExpression> <QCoreApplication>
  <QWidget> <QApplication> <QLabel> <QPushButton> <QVBoxLayout> <QHBoxLayout> <QPainter>
  <qcoro/qcorotask.h>)
set(halvex_test_headers <gtest/gtest.h> <gmock/gmock.h> <QTemporaryDir>)

# Every buildsystem target defined under a folder, its subfolders included.
function(halvex_collect_targets folder out)
  get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    halvex_collect_targets("${subfolder}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether a file includes one of the C APIs (X11, xcb, GLib, GIO, libsecret, PulseAudio, Win32)
# directly or through one of our headers named in ARGN.
function(halvex_includes_c_api file out)
  set(result FALSE)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*).*" "\\1" included "${line}")
    get_filename_component(name "${included}" NAME)
    if(included MATCHES "^(X11/|xcb/|glib|gio/|libsecret|pulse/|windows\\.h)" OR name IN_LIST ARGN)
      set(result TRUE)
      break()
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Our headers that include one of those C APIs, directly or through each other, by file name.
function(halvex_find_c_api_headers out)
  file(GLOB_RECURSE headers LIST_DIRECTORIES false
    "${CMAKE_SOURCE_DIR}/app/*.h" "${CMAKE_SOURCE_DIR}/host/*.h"
    "${CMAKE_SOURCE_DIR}/desktop_tools/*.h" "${CMAKE_SOURCE_DIR}/channel/*.h"
    "${CMAKE_SOURCE_DIR}/tests/*.h" "${CMAKE_SOURCE_DIR}/bench/*.h")
  list(FILTER headers EXCLUDE REGEX "/node_modules/")
  set(found "")
  set(grew TRUE)
  while(grew)
    set(grew FALSE)
    foreach(header IN LISTS headers)
      get_filename_component(name "${header}" NAME)
      if(NOT name IN_LIST found)
        halvex_includes_c_api("${header}" hit ${found})
        if(hit)
          list(APPEND found "${name}")
          set(grew TRUE)
        endif()
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Whether a target links one of the given targets directly.
function(halvex_links_any target out)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  set(result FALSE)
  if(libraries)
    foreach(library IN LISTS ARGN)
      if(library IN_LIST libraries)
        set(result TRUE)
      endif()
    endforeach()
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Whether AUTOMOC finds nothing to compile into a target's mocs_compilation.cpp: no header among
# its sources, nor beside a source file of the same name, declares a Qt object. Read when the
# build is configured; a Qt object added later only costs that file its precompiled header.
function(halvex_moc_compilation_empty target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(result TRUE)
  foreach(source IN LISTS sources)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    set(headers "")
    if(path MATCHES "\\.(h|hh|hpp|hxx)$")
      set(headers "${path}")
    elseif(path MATCHES "\\.(cpp|cc|cxx)$")
      string(REGEX REPLACE "\\.[^.]+$" "" base "${path}")
      foreach(suffix .h _p.h .hh .hpp .hxx)
        if(EXISTS "${base}${suffix}")
          list(APPEND headers "${base}${suffix}")
        endif()
      endforeach()
    endif()
    foreach(header IN LISTS headers)
      set(declares "")
      if(EXISTS "${header}")
        file(STRINGS "${header}" declares REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
      else()
        # Generated later: it may well hold one.
        set(declares TRUE)
      endif()
      if(declares)
        set(result FALSE)
        break()
      endif()
    endforeach()
    if(NOT result)
      break()
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Called after every target is made.
function(halvex_speed_up_build)
  halvex_collect_targets("${CMAKE_SOURCE_DIR}" targets)
  halvex_find_c_api_headers(c_api_headers)
  set(alone "")
  foreach(file IN LISTS halvex_unity_alone)
    list(APPEND alone "${CMAKE_SOURCE_DIR}/${file}")
  endforeach()

  set(app_layers halvex_app_lib halvex_shell halvex_features halvex_session)
  # For C++ files only: a C file of a target would otherwise get them too.
  set(cxx_common_headers "")
  foreach(header IN LISTS halvex_common_headers)
    list(APPEND cxx_common_headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  set(cxx_test_headers "")
  foreach(header IN LISTS halvex_test_headers)
    list(APPEND cxx_test_headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    get_target_property(uses_qt ${target} AUTOMOC)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${source_dir}" ours)
    if(NOT ours)
      continue()
    endif()

    # The files that must compile alone, and those that must also do without the Qt headers first.
    set(compiled 0)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
        continue()
      endif()
      math(EXPR compiled "${compiled} + 1")
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
      # A static library's main() stays an object of its own: a program with a main of its own
      # that uses the library's other files must not pull it in with them.
      set(defines_main FALSE)
      if(type STREQUAL "STATIC_LIBRARY" AND EXISTS "${path}")
        file(STRINGS "${path}" defines_main REGEX "^[ \t]*int[ \t]+main[ \t]*\\(")
      endif()
      if(path IN_LIST alone OR defines_main)
        set_source_files_properties("${path}" TARGET_DIRECTORY ${target}
          PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
      if(uses_qt AND EXISTS "${path}")
        halvex_includes_c_api("${path}" hits ${c_api_headers})
        if(hits)
          set_source_files_properties("${path}" TARGET_DIRECTORY ${target}
            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endif()
    endforeach()

    if(HALVEX_UNITY_BUILD AND compiled GREATER 1)
      set_target_properties(${target} PROPERTIES
        UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${HALVEX_UNITY_BATCH_SIZE})
      # GCC takes every file after a batch's first for a header and warns of each file-local type
      # one of its coroutine frames or members uses; in a batch that says nothing.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
      endif()
    endif()

    halvex_links_any(${target} is_test halvex_test_support)
    if(target STREQUAL "halvex_test_support")
      set(is_test TRUE)
    endif()
    # The test programs' own code (fixtures, checks) at -Og: it compiles in far less time (a
    # quarter less than at -O1, where the code generation is most of a test file's time), and the
    # code under test, in the libraries, keeps the build's optimisation.
    if(is_test AND HALVEX_TEST_CODE_OPTIMIZATION
       AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
      target_compile_options(${target} PRIVATE ${HALVEX_TEST_CODE_OPTIMIZATION})
    endif()

    if(NOT HALVEX_PRECOMPILE_HEADERS OR NOT uses_qt OR CMAKE_SYSTEM_NAME STREQUAL "Windows")
      continue()
    endif()
    # A precompiled header is used only where the compiler is given the same macros it was made
    # with (or more, which it does not read), so each is shared only by targets that link its maker.
    halvex_links_any(${target} links_app ${app_layers})
    if(target STREQUAL "halvex_test_support")
      target_precompile_headers(${target} PRIVATE ${cxx_common_headers} ${cxx_test_headers})
    elseif(target STREQUAL "halvex_core" OR target STREQUAL "halvex_session")
      target_precompile_headers(${target} PRIVATE ${cxx_common_headers})
    elseif(target STREQUAL "halvex_host_lib")
      # The host does without QCoro.
      set(host_headers ${cxx_common_headers})
      list(FILTER host_headers EXCLUDE REGEX "qcoro")
      target_precompile_headers(${target} PRIVATE ${host_headers})
    elseif(is_test)
      target_precompile_headers(${target} REUSE_FROM halvex_test_support)
    elseif(links_app)
      target_precompile_headers(${target} REUSE_FROM halvex_session)
    endif()
    # Most test programs declare no Qt object in a header, so their moc file is empty; loading the
    # precompiled header alone would cost it about two seconds.
    halvex_moc_compilation_empty(${target} moc_empty)
    if(moc_empty)
      get_target_property(autogen_dir ${target} AUTOGEN_BUILD_DIR)
      if(NOT autogen_dir)
        get_target_property(binary_dir ${target} BINARY_DIR)
        set(autogen_dir "${binary_dir}/${target}_autogen")
      endif()
      set_source_files_properties("${autogen_dir}/mocs_compilation.cpp" TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
