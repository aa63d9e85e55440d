# nimbra_effect(<Word> <kind> [NOISE] [COMPOSITE] [USES <kind>...]) adds the deliverable "QM <Word>.aex"
# from
#   effects/<kind>/<word>/*.cpp       its effect module (namespace <Word>, header <word>.h),
#   resources/<word>.pipl             its identity, compiled by piplc into the PiPL and the entry point,
#   effects/<kind>/*.cpp              the code its kind shares (when there is any), and that of the kinds
#                                     named after USES (a transform that maps and folds like a distortion),
#   the framework, the noise module when NOISE is given, and the transfer-mode composite
#   (effects/composite/*.cpp) when COMPOSITE is given.
# Every deliverable lands in ${NIMBRA_PLUGIN_DIR} and exports `main` only.

set(NIMBRA_PLUGIN_DIR ${CMAKE_BINARY_DIR}/plugins)

# When cross compiling, the PiPL compiler comes from a native build (NIMBRA_PIPLC names it).
set(NIMBRA_PIPLC "" CACHE FILEPATH "A native piplc, for cross builds")

# How a Windows deliverable is linked: `main` is exported by cmake/exports.def and nothing is exported
# automatically; the compiler's run time (and winpthread, which the POSIX flavour brings) is linked in,
# so that the file needs nothing but Windows itself; no debug information in the shipped file.
set(NIMBRA_WINDOWS_LINK_OPTIONS -static -static-libgcc -static-libstdc++ -Wl,--exclude-all-symbols -s)

# The composite of a drawing over the layer (effects/composite/): effects of any kind link it by the word
# COMPOSITE, so it is a library of its own and not part of one kind's shared code.
function(nimbra_composite_library)
    if(TARGET nimbra_composite)
        return()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/effects/composite/*.cpp)
    add_library(nimbra_composite STATIC ${sources})
    target_link_libraries(nimbra_composite PUBLIC nimbra_framework)
    set_target_properties(nimbra_composite PROPERTIES POSITION_INDEPENDENT_CODE ON
                          CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

function(nimbra_kind_library kind)
    if(TARGET nimbra_${kind})
        return()
    endif()
    file(GLOB shared CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/effects/${kind}/*.cpp)
    if(shared)
        add_library(nimbra_${kind} STATIC ${shared})
        target_link_libraries(nimbra_${kind} PUBLIC nimbra_framework)
        set_target_properties(nimbra_${kind} PROPERTIES POSITION_INDEPENDENT_CODE ON
                              CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    endif()
endfunction()

# nimbra_plugin(<target> <Word> IDENTITY <file> HEADER <header> OUTPUT_DIR <dir> SOURCES <...>
#               [LIBRARIES <...>]) builds one plug-in file "QM <Word>.aex" in <dir> from its sources, the
# framework and the entry point and PiPL that piplc makes of <file>; <header>, relative to the source
# tree, declares the module's handlers. Deliverables and test fixtures alike.
function(nimbra_plugin target word)
    cmake_parse_arguments(ARG "" "IDENTITY;HEADER;OUTPUT_DIR" "SOURCES;LIBRARIES" ${ARGN})
    string(TOLOWER ${word} lower)
    set(gen ${CMAKE_BINARY_DIR}/generated/${lower})
    if(NIMBRA_PIPLC)
        set(piplc ${NIMBRA_PIPLC})
    else()
        set(piplc $<TARGET_FILE:piplc>)
    endif()
    add_custom_command(
        OUTPUT ${gen}/identity.cpp ${gen}/pipl.bin ${gen}/pipl.rc
        COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
        COMMAND ${piplc} ${ARG_IDENTITY} ${ARG_HEADER} ${gen}
        DEPENDS ${ARG_IDENTITY} $<$<NOT:$<BOOL:${NIMBRA_PIPLC}>>:piplc>
        COMMENT "PiPL of QM ${word}")

    add_library(${target} MODULE ${ARG_SOURCES} ${gen}/identity.cpp)
    target_link_libraries(${target} PRIVATE nimbra_framework ${ARG_LIBRARIES})
    set_target_properties(${target} PROPERTIES
        PREFIX "" OUTPUT_NAME "QM ${word}" SUFFIX ".aex"
        LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR}
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    if(NOT WIN32)
        target_link_options(${target} PRIVATE
            -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map -Wl,--exclude-libs,ALL)
        if(NOT NIMBRA_SANITIZE)
            target_link_options(${target} PRIVATE -Wl,--no-undefined)
        endif()
    else()
        # The PiPL as resource 16000 (English, United States) from the same bytes as the ELF section.
        target_sources(${target} PRIVATE ${gen}/pipl.rc ${PROJECT_SOURCE_DIR}/cmake/exports.def)
        set_source_files_properties(${gen}/pipl.rc PROPERTIES OBJECT_DEPENDS ${gen}/pipl.bin)
        target_link_options(${target} PRIVATE ${NIMBRA_WINDOWS_LINK_OPTIONS})
    endif()
endfunction()

function(nimbra_effect word kind)
    cmake_parse_arguments(ARG "NOISE;COMPOSITE" "" "USES" ${ARGN})
    string(TOLOWER ${word} lower)
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/effects/${kind}/${lower}/*.cpp)
    set(libraries)
    foreach(k ${kind} ${ARG_USES})
        nimbra_kind_library(${k})
        if(TARGET nimbra_${k})
            list(APPEND libraries nimbra_${k})
        endif()
    endforeach()
    if(ARG_NOISE)
        list(APPEND libraries nimbra_noise)
    endif()
    if(ARG_COMPOSITE)
        nimbra_composite_library()
        list(APPEND libraries nimbra_composite)
    endif()
    set(target effect_${lower})
    nimbra_plugin(${target} ${word}
        IDENTITY ${PROJECT_SOURCE_DIR}/resources/${lower}.pipl
        HEADER effects/${kind}/${lower}/${lower}.h
        OUTPUT_DIR ${NIMBRA_PLUGIN_DIR}
        SOURCES ${sources}
        LIBRARIES ${libraries})
    set_property(GLOBAL APPEND PROPERTY NIMBRA_EFFECT_TARGETS ${target})
    set_property(GLOBAL APPEND PROPERTY NIMBRA_EFFECT_WORDS ${word})
    set_property(GLOBAL APPEND PROPERTY NIMBRA_EFFECT_KINDS ${word}=${kind})
endfunction()
