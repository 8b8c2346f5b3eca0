# The Windows build: the frame-generation bridge and the launcher stub, with
# their tests. Nothing of the shader translator is built here.
enable_language(C)
enable_language(RC)
add_compile_options(-Wall -Wextra)
# No mingw runtime DLLs to ship or to find under wine.
add_link_options(-static -static-libgcc -static-libstdc++)

option(KORVANE_TESTS "Build the tests" ON)
if(KORVANE_TESTS)
    enable_testing()
    # GoogleTest from Debian's sources, built by the cross compiler.
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

foreach(deliverable korvane_dlssg launcher_stub)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${deliverable}/CMakeLists.txt)
        add_subdirectory(${deliverable})
        if(KORVANE_TESTS AND EXISTS ${CMAKE_SOURCE_DIR}/tests/${deliverable}/CMakeLists.txt)
            add_subdirectory(tests/${deliverable})
        endif()
    endif()
endforeach()
