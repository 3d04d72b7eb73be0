# Reads the table of targets (targets.txt beside this file): for each
# processor row ARCH, EQ_TARGET_<ARCH>_<COLUMN> (PROCESSOR, TRIPLET,
# EMULATOR, MACHINE, FLUSH, HOSTS, CPUS, FLAGS) and EQ_TARGET_<ARCH>_VERSIONS; for
# each of its versions NAME, EQ_VERSION_<ARCH>_<NAME>_<COLUMN> (ROUNDING,
# REQUIRES, BUDGET, FLAGS); and EQ_TARGET_ARCHS, every ARCH in the table's
# order. Used by the build and by cmake/cross.cmake.
set(EQ_TARGETS_FILE "${CMAKE_CURRENT_LIST_DIR}/targets.txt")
file(STRINGS "${EQ_TARGETS_FILE}" eq_rows REGEX "^(processor|version)[ \t]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${EQ_TARGETS_FILE}")
set(EQ_TARGET_ARCHS "")
foreach(row IN LISTS eq_rows)
    string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
    list(POP_FRONT fields kind arch)
    if(kind STREQUAL "processor")
        list(APPEND EQ_TARGET_ARCHS ${arch})
        set(EQ_TARGET_${arch}_VERSIONS "")
        foreach(column PROCESSOR TRIPLET EMULATOR MACHINE FLUSH HOSTS CPUS)
            list(POP_FRONT fields EQ_TARGET_${arch}_${column})
        endforeach()
        string(REPLACE "_" " " EQ_TARGET_${arch}_MACHINE "${EQ_TARGET_${arch}_MACHINE}")  # _ for a space
        list(JOIN fields " " EQ_TARGET_${arch}_FLAGS)
    else()
        list(POP_FRONT fields name)
        list(APPEND EQ_TARGET_${arch}_VERSIONS ${name})
        foreach(column ROUNDING REQUIRES BUDGET)
            list(POP_FRONT fields EQ_VERSION_${arch}_${name}_${column})
        endforeach()
        set(EQ_VERSION_${arch}_${name}_FLAGS ${fields})
    endif()
endforeach()
# The row this build is for, in <out>, or "" where the table has none: the
# one a cross build names (EQ_TARGET), else Debian's multiarch triplet of
# the compiler's libraries, which tells armhf from armel, else the first
# whose PROCESSOR matches.
function(eq_this_target out)
    set(found "")
    if(EQ_TARGET)
        set(found ${EQ_TARGET})
    else()
        foreach(arch IN LISTS EQ_TARGET_ARCHS)
            if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL EQ_TARGET_${arch}_TRIPLET)
                set(found ${arch})
                break()
            endif()
        endforeach()
        if(NOT found)
            foreach(arch IN LISTS EQ_TARGET_ARCHS)
                if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(${EQ_TARGET_${arch}_PROCESSOR})$")
                    set(found ${arch})
                    break()
                endif()
            endforeach()
        endif()
    endif()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()
