# The plugin's identity and control ranges, written once for the module's code and the Turtle.

set(EQ_BUNDLE_NAME trevik_3_band_eq)
set(EQ_HOMEPAGE "http://trevik.audio/")
set(EQ_MAINTAINER_NAME "Trevik Audio")
set(EQ_MAINTAINER_EMAIL "lv2@trevik.audio")
set(EQ_PLUGIN_URI "${EQ_HOMEPAGE}lv2/${EQ_BUNDLE_NAME}")
set(EQ_PACKAGE_NAME trevik-3-band-eq-lv2)  # the Debian package's, also its docs folder's
set(EQ_GAIN_MIN_DB -24.0)
set(EQ_GAIN_DEFAULT_DB 0.0)
set(EQ_GAIN_MAX_DB 24.0)
set(EQ_MODULE_FILE "${EQ_BUNDLE_NAME}${CMAKE_SHARED_MODULE_SUFFIX}")
set(EQ_MINOR_VERSION ${PROJECT_VERSION_MINOR})
set(EQ_MICRO_VERSION ${PROJECT_VERSION_PATCH})
