# Helpers shared by every area.

# Our own code builds warning-free.
function(paxellon_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# paxellon_area(NAME SOURCES ... [DEPENDS ...] [PRIVATE_DEPENDS ...])
# One static library per area; its include root is the Drevan folder, so code
# includes "Database/AppDatabase.h".
function(paxellon_area name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PAXELLON_SOURCE_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  paxellon_warnings(${name})
endfunction()

# paxellon_test([GUI] [APPLICATION] AREA NAME SOURCES ... [LIBS ...] [PROCESSORS n] [TIMEOUT s])
# Each GoogleTest case becomes its own CTest test labelled with its area, so one
# area runs alone with `ctest -L <Area>` and cases run in parallel. GUI: the
# test main makes an offscreen QGuiApplication instead of a QCoreApplication.
# PROCESSORS: the cores one case keeps busy (a whole application with its
# display and peers), so that `ctest -j` runs fewer of them side by side.
# APPLICATION: each case starts the whole application (display, window manager,
# peers), which keeps more of the machine busy than its processors say; such
# cases take one slot of the "application" resource, which scripts/test sizes
# to the machine, so a busy or small machine runs fewer of them at once.
# TIMEOUT: seconds one case may take (300 unless given); a hang detector only.
function(paxellon_test)
  cmake_parse_arguments(ARG "GUI;APPLICATION" "AREA;NAME;PROCESSORS;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(resources)
  if(ARG_APPLICATION)
    set(resources RESOURCE_GROUPS application:1)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  if(ARG_GUI)
    target_link_libraries(${ARG_NAME} PRIVATE paxellon_test_main_gui ${ARG_LIBS})
  else()
    target_link_libraries(${ARG_NAME} PRIVATE paxellon_test_main ${ARG_LIBS})
  endif()
  paxellon_warnings(${ARG_NAME})
  # OpenBLAS starts a worker pool when it loads, before the code can ask for
  # one thread, and its shutdown at exit can miss a worker that is just going
  # to sleep and wait for it forever: a short test process exits in that window.
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_AREA} TIMEOUT ${ARG_TIMEOUT} PROCESSORS ${ARG_PROCESSORS}
               ENVIRONMENT OPENBLAS_NUM_THREADS=1 ${resources})
endfunction()

# paxellon_benchmark(NAME SOURCES ... [LIBS ...])
function(paxellon_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE benchmark::benchmark ${ARG_LIBS})
  paxellon_warnings(${ARG_NAME})
endfunction()

# paxellon_qml_area(<Area> DEPENDS ...)
# An area whose views come before its models: a static QML module
# Paxellon.<Area> of every Drevan/qml/<Area>/*.qml, imported by the executable.
function(paxellon_qml_area name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  qt_add_library(${name} STATIC)
  target_include_directories(${name} PUBLIC ${PAXELLON_SOURCE_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  set(qml_dir ${PAXELLON_SOURCE_ROOT}/qml/${name})
  file(GLOB qml_files CONFIGURE_DEPENDS ${qml_dir}/*.qml)
  foreach(file ${qml_files})
    get_filename_component(file_name ${file} NAME)
    set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${file_name})
  endforeach()
  qt_add_qml_module(${name} URI Paxellon.${name} VERSION 1.0 QML_FILES ${qml_files})
endfunction()

# paxellon_qml_lint(<module target> AREA <Area>)
# A test, labelled with the area, that runs Qt's qmllint over the module's QML
# files and fails on any warning: unqualified access, unknown types and
# properties, missing imports. qmllint finds a module by its URI below an
# import folder: every module's output folder is build/qml/<URI path>. It reads
# the modules' type files, which exist once the area's tests are built.
function(paxellon_qml_lint module)
  cmake_parse_arguments(ARG "" "AREA" "" ${ARGN})
  set(lint_root ${CMAKE_BINARY_DIR}/qml-lint)
  # Debian's Qt5Compat graphical effects name a type file for their private
  # part that the package does not ship, and qmllint warns on every file that
  # imports them. The lint reads that part from its QML files through a copy of
  # its qmldir without the type file, found before the installed folder.
  set(qt_qml_dir ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_QML})
  set(effects_private ${qt_qml_dir}/Qt5Compat/GraphicalEffects/private)
  if(EXISTS ${effects_private}/qmldir AND NOT EXISTS ${effects_private}/plugins.qmltypes)
    set(effects_copy ${lint_root}/Qt5Compat/GraphicalEffects/private)
    file(MAKE_DIRECTORY ${effects_copy})
    file(GLOB effects_files ${effects_private}/*.qml)
    foreach(file ${effects_files})
      get_filename_component(name ${file} NAME)
      file(REMOVE ${effects_copy}/${name})
      file(CREATE_LINK ${file} ${effects_copy}/${name} SYMBOLIC)
    endforeach()
    file(STRINGS ${effects_private}/qmldir qmldir_lines)
    list(FILTER qmldir_lines EXCLUDE REGEX "^typeinfo ")
    list(JOIN qmldir_lines "\n" qmldir_text)
    file(WRITE ${effects_copy}/qmldir "${qmldir_text}\n")
  endif()
  # The module's files are named from its own folder. Its resource files tell
  # qmllint which module a file belongs to, so that a file sees its module's
  # qmldir (its singletons) as the application does; Qt's own lint target passes
  # them the same way.
  get_target_property(module_dir ${module} SOURCE_DIR)
  set(qrc_files "$<TARGET_PROPERTY:${module},_qt_generated_qrc_files>")
  set(qrc_args "$<$<BOOL:${qrc_files}>:--resource;$<JOIN:${qrc_files},;--resource;>>")
  add_test(NAME ${module}QmlLint
    COMMAND $<TARGET_FILE:Qt6::qmllint> --bare -I ${QT_QML_OUTPUT_DIRECTORY} -I ${lint_root} -I ${qt_qml_dir}
      "${qrc_args}" "$<TARGET_PROPERTY:${module},QT_QML_LINT_FILES>"
    COMMAND_EXPAND_LISTS
    WORKING_DIRECTORY ${module_dir})
  set_tests_properties(${module}QmlLint PROPERTIES LABELS ${ARG_AREA} TIMEOUT 120)
endfunction()
