# The public library: libcorvina.a and libcorvina.so (with a SONAME), made of
# the decoder's engine modules and the API module, compiled once more as
# position-independent code with hidden symbols; only corvina_* leave the
# shared library (CORVINA_API in corvina.h, and corvina.map for whatever the
# C++ headers mark visible). `cmake --install` puts both with
# include/corvina/corvina.h and a pkg-config file corvina.pc.
# The program, the tools and the tests keep linking the mod_* objects; this
# file only reads their list and flags.
include(GNUInstallDirs)

file(STRINGS ${PROJECT_SOURCE_DIR}/include/corvina/corvina.h CORVINA_VERSION_LINE
     REGEX "^#define CORVINA_VERSION \"[0-9.]+\"")
string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" CORVINA_LIBRARY_VERSION "${CORVINA_VERSION_LINE}")
string(REGEX REPLACE "^([0-9]+)\\..*" "\\1" CORVINA_SOVERSION "${CORVINA_LIBRARY_VERSION}")

# The engine modules, with the API module once decoder/api.cpp is there.
set(CORVINA_LIBRARY_MODULES ${DECODER_MODULES})
if(EXISTS ${PROJECT_SOURCE_DIR}/decoder/api.cpp AND NOT "api" IN_LIST CORVINA_LIBRARY_MODULES)
  list(APPEND CORVINA_LIBRARY_MODULES api)
endif()
set(CORVINA_HAS_API OFF)
if("api" IN_LIST CORVINA_LIBRARY_MODULES)
  set(CORVINA_HAS_API ON)
endif()

# Each module from the sources, flags and definitions of its mod_* twin.
set(CORVINA_LIBRARY_OBJECTS)
foreach(m ${CORVINA_LIBRARY_MODULES} perf)
  if(TARGET mod_${m})
    get_target_property(src mod_${m} SOURCES)
    add_library(lib_${m} OBJECT ${src})
    target_compile_options(lib_${m} PRIVATE $<TARGET_PROPERTY:mod_${m},COMPILE_OPTIONS>)
    target_compile_definitions(lib_${m} PRIVATE $<TARGET_PROPERTY:mod_${m},COMPILE_DEFINITIONS>)
    target_include_directories(lib_${m} PRIVATE $<TARGET_PROPERTY:mod_${m},INCLUDE_DIRECTORIES>)
  else()
    add_library(lib_${m} OBJECT ${PROJECT_SOURCE_DIR}/decoder/${m}.cpp)
    target_compile_options(lib_${m} PRIVATE -fno-exceptions -fno-rtti $<$<CONFIG:Release>:-O3>)
  endif()
  target_include_directories(lib_${m} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/decoder
                             ${PROJECT_SOURCE_DIR}/perf ${PROJECT_SOURCE_DIR}/player)
  set_target_properties(lib_${m} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  list(APPEND CORVINA_LIBRARY_OBJECTS $<TARGET_OBJECTS:lib_${m}>)
endforeach()

add_library(corvina_static STATIC ${CORVINA_LIBRARY_OBJECTS})
add_library(corvina_shared SHARED ${CORVINA_LIBRARY_OBJECTS})
set_target_properties(corvina_static corvina_shared PROPERTIES OUTPUT_NAME corvina
  ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
  PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/corvina/corvina.h)
set_target_properties(corvina_shared PROPERTIES VERSION ${CORVINA_LIBRARY_VERSION} SOVERSION ${CORVINA_SOVERSION}
  LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/corvina.map)
target_link_options(corvina_shared PRIVATE -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/corvina.map
  -Wl,--no-undefined -Wl,-z,relro -Wl,-z,now)
foreach(t corvina_static corvina_shared)
  target_include_directories(${t} INTERFACE ${PROJECT_SOURCE_DIR}/include)
endforeach()
# The engine needs the C++ runtime (operator new, static guards) and nothing
# else beyond the C library: corvina.pc's Libs.private says so for static links.

# corvina.pc: the prefix is the one given to `cmake --install` (--prefix), so it
# is filled in at install time.
set(CORVINA_PC_PREFIX "@CORVINA_PC_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/corvina.pc.in ${PROJECT_BINARY_DIR}/corvina.pc.in @ONLY)
install(TARGETS corvina_static corvina_shared
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/corvina)
# (Written first to a folder of that prefix's own, so that installs into
# several prefixes at once do not meet.)
install(CODE "
  set(CORVINA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  string(MD5 corvina_pc_dir \"\${CMAKE_INSTALL_PREFIX}\")
  set(corvina_pc_dir \"${PROJECT_BINARY_DIR}/pkgconfig/\${corvina_pc_dir}\")
  configure_file(\"${PROJECT_BINARY_DIR}/corvina.pc.in\" \"\${corvina_pc_dir}/corvina.pc\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
       TYPE FILE FILES \"\${corvina_pc_dir}/corvina.pc\")")
