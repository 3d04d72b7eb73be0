# The Debian package (CPack), its copyright and changelog, the bundle archive's install note.

# Debian packages (cpack -G DEB in a build folder): the bundle in
# /usr/lib/lv2, the PipeWire set-ups beside it in /usr/share, and the
# licence and changelog in Debian's formats; dependencies as dpkg-shlibdeps
# reads them off the module.
set(EQ_MAINTAINER "${EQ_MAINTAINER_NAME} <${EQ_MAINTAINER_EMAIL}>")
file(READ LICENSE EQ_LICENSE)
string(REGEX REPLACE "^[^\n]*\n\n" "" EQ_LICENSE_TEXT "${EQ_LICENSE}")  # the permission, without its copyright line
string(REGEX REPLACE "\n$" "" EQ_LICENSE_TEXT "${EQ_LICENSE_TEXT}")
string(REPLACE "\n\n" "\n.\n" EQ_LICENSE_TEXT "${EQ_LICENSE_TEXT}")
string(REPLACE "\n" "\n " EQ_LICENSE_TEXT " ${EQ_LICENSE_TEXT}")  # continuation lines of a field
configure_file(packaging/copyright.in "${EQ_GENERATED_DIR}/copyright" @ONLY)
# Compressed when CMake configures, so that any install finds it; a new
# entry configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/changelog)
execute_process(COMMAND gzip -9 -n -c "${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog"
                OUTPUT_FILE "${EQ_GENERATED_DIR}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
# Debian's formats, so only in the package: its own component, which a
# plain `cmake --install` leaves out and the package adds.
install(FILES "${EQ_GENERATED_DIR}/copyright" "${EQ_GENERATED_DIR}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${EQ_PACKAGE_NAME}" COMPONENT debian EXCLUDE_FROM_ALL)
# The install note of the release's bundle archives (scripts/release), with
# the processors its module runs on as their owners know them, by Debian
# architecture: an armhf module needs ARMv7, and an ARMv6 board's owner
# reads "ARM" as theirs.
set(EQ_RUNS_ON_amd64 "x86-64 (64-bit PCs)")
set(EQ_RUNS_ON_arm64 "64-bit ARM (AArch64): Raspberry Pi 3 and later with a 64-bit system,
other 64-bit ARM boards")
set(EQ_RUNS_ON_armhf "32-bit ARM, ARMv7 or later with VFPv3: Raspberry Pi 2 and later in
32-bit mode. Not for ARMv6 (Raspberry Pi 1, Zero and Zero W): there, build
the plugin from its source")
if(DEFINED EQ_RUNS_ON_${EQ_ARCH})
    set(EQ_RUNS_ON "${EQ_RUNS_ON_${EQ_ARCH}}")
else()
    set(EQ_RUNS_ON "${CMAKE_SYSTEM_PROCESSOR}")
endif()
configure_file(packaging/INSTALL.txt.in "${EQ_GENERATED_DIR}/INSTALL.txt" @ONLY)
set(CPACK_GENERATOR DEB)
# What the package holds: the plain install, and the Debian component.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
                                 "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_PACKAGE_NAME ${EQ_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "${EQ_MAINTAINER_NAME}")
set(CPACK_PACKAGE_CONTACT "${EQ_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${EQ_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_ENHANCES "lv2-host")
# LV2's own description bundles (the plugin classes' names, the preset
# vocabulary), which some hosts need to show the class and list presets:
# Debian 12 ships them only in lv2-dev, which depends on nothing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "lv2-dev")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mono three-band equaliser LV2 plugin")
set(CPACK_PACKAGE_DESCRIPTION "Trevik 3-Band EQ is an LV2 plugin for any LV2 host: a low shelf split at
150 Hz and a high shelf split at 3000 Hz, made of third-order Butterworth
crossovers, and a peaking band at 1000 Hz, 1000 Hz wide, each from -24 to
+24 dB, with five presets. It is hard real-time capable and needs no host
feature.

The package also holds PipeWire filter-chain set-ups that make it a
system-wide equaliser for a stereo desktop or for one channel.")
# The package's Debian architecture: its row's in the table of targets (a
# cross build's too; CPack's own default is the machine's).
if(EQ_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${EQ_ARCH})
endif()
include(CPack)
