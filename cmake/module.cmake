# The LV2 module, its link options, its install with the bundle's files, and the uninstall target.

# The LV2 module. Exactly one exported symbol, lv2_descriptor.
add_library(eq_module MODULE plugin/three_band_eq.cpp plugin/load_time_fp.cpp)
target_include_directories(eq_module PRIVATE plugin "${EQ_GENERATED_DIR}" "${LV2_INCLUDE_DIR}")
target_compile_options(eq_module PRIVATE ${EQ_MODULE_CXX_FLAGS})
target_link_libraries(eq_module PRIVATE eq_dsp)
# The compiler links crtfastmath.o into anything linked with -ffast-math,
# -Ofast or -funsafe-math-optimizations: its constructor would set
# flush-to-zero in the host's thread whatever the module's own set-up does.
# The last of each kind of flag counts, so these, after the build's, keep
# it out.
target_link_options(eq_module PRIVATE ${EQ_LOOP_OPTIMIZATION} -fno-fast-math -fno-unsafe-math-optimizations)
target_link_options(eq_module PRIVATE
    "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/plugin/exports.map"
    -Wl,--as-needed -Wl,-z,defs -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack
    -static-libgcc)
set_target_properties(eq_module PROPERTIES
    OUTPUT_NAME ${EQ_BUNDLE_NAME}
    PREFIX ""
    LINK_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/plugin/exports.map")

# Before anything is installed: the folders this install is about to make
# (each of the install's folders and those above it that do not exist yet),
# so that the uninstall removes them again and keeps those that were there.
# A new install to the same place adds to the last one's list: what it
# made is still the project's.
install(CODE "set(eq_record [[${CMAKE_BINARY_DIR}/install_destination.cmake]])
set(eq_folders [[${EQ_BUNDLE_INSTALL_DIR}/presets]] [[${CMAKE_INSTALL_DATADIR}/${EQ_BUNDLE_NAME}/pipewire]])")
install(CODE [[
if(NOT CMAKE_INSTALL_COMPONENT)  # CPack's install of one component, into its own staging folder, is not recorded
    set(eq_made_folders "")
    if(EXISTS "${eq_record}")
        include("${eq_record}")
        if(installed_destdir STREQUAL "$ENV{DESTDIR}" AND installed_prefix STREQUAL CMAKE_INSTALL_PREFIX)
            set(eq_made_folders ${installed_folders})
        endif()
    endif()
    foreach(folder IN LISTS eq_folders)
        cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE)
        cmake_path(GET folder PARENT_PATH parent)
        while(NOT IS_DIRECTORY "$ENV{DESTDIR}${folder}" AND NOT parent STREQUAL folder)
            list(APPEND eq_made_folders "${folder}")
            set(folder "${parent}")
            cmake_path(GET folder PARENT_PATH parent)
        endwhile()
    endforeach()
    list(REMOVE_DUPLICATES eq_made_folders)
endif()
]])
install(TARGETS eq_module LIBRARY DESTINATION "${EQ_BUNDLE_INSTALL_DIR}")
install(FILES "${EQ_GENERATED_DIR}/manifest.ttl" "${EQ_GENERATED_DIR}/${EQ_BUNDLE_NAME}.ttl"
        DESTINATION "${EQ_BUNDLE_INSTALL_DIR}")
install(FILES ${EQ_PRESET_FILES} DESTINATION "${EQ_BUNDLE_INSTALL_DIR}/presets")
install(FILES ${EQ_PIPEWIRE_FILES} DESTINATION "${CMAKE_INSTALL_DATADIR}/${EQ_BUNDLE_NAME}/pipewire")

# Where the last install went (its DESTDIR, its prefix, which --prefix may
# have changed, and the bundle's folder, which an absolute EQ_LV2_DIR puts
# outside the prefix), for the uninstall to check install_manifest.txt
# against, and the folders it made.
install(CODE "set(eq_bundle_dir [[${EQ_BUNDLE_INSTALL_DIR}]])")
install(CODE [[
if(NOT CMAKE_INSTALL_COMPONENT)  # an install of one component (CPack's) writes no install_manifest.txt
    cmake_path(ABSOLUTE_PATH eq_bundle_dir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE)
    list(JOIN eq_made_folders "]==] [==[" made)
    file(WRITE "${eq_record}" "set(installed_destdir [==[$ENV{DESTDIR}]==])
set(installed_prefix [==[${CMAKE_INSTALL_PREFIX}]==])
set(installed_bundle [==[${eq_bundle_dir}]==])
set(installed_folders [==[${made}]==])
")
endif()
]])

# Removes what `cmake --install` of this build folder installed, as its
# install_manifest.txt lists it, and the folders of this project it emptied.
configure_file(cmake/uninstall.cmake.in "${CMAKE_BINARY_DIR}/uninstall.cmake" @ONLY)
add_custom_target(uninstall COMMAND "${CMAKE_COMMAND}" -P "${CMAKE_BINARY_DIR}/uninstall.cmake" VERBATIM)
