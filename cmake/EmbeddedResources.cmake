# Compiles text resources into the program. Each resource belongs to a
# module (the first module root that contains the file) and is named by its
# path inside that module; the generated table lists every module, resources
# or not, in the order given.
function(korvane_embed_resources)
    cmake_parse_arguments(ARG "" "OUTPUT" "MODULES;MODULE_ROOTS;FILES" ${ARGN})
    add_custom_command(
        OUTPUT ${ARG_OUTPUT}
        COMMAND ${CMAKE_COMMAND}
            "-DOUTPUT=${ARG_OUTPUT}"
            "-DMODULES=${ARG_MODULES}"
            "-DMODULE_ROOTS=${ARG_MODULE_ROOTS}"
            "-DFILES=${ARG_FILES}"
            -P ${CMAKE_SOURCE_DIR}/cmake/GenerateEmbeddedResources.cmake
        DEPENDS ${ARG_FILES} ${CMAKE_SOURCE_DIR}/cmake/GenerateEmbeddedResources.cmake
        COMMENT "Embedding text resources"
        VERBATIM)
endfunction()
