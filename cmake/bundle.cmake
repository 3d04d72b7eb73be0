# The generated files: the module's identity header, the presets, the Turtle, the PipeWire set-ups.

# Presets: symbol|label|low dB|mid dB|high dB|comment. EQ_FLAT_DB is where
# the gain law gives exactly 1.0 (it does from 0.3465092 to 0.3465553 dB):
# with it on every band every stage is unity (the peaking stage in either
# form) and the chain an allpass.
set(EQ_FLAT_DB 0.34653)
set(EQ_PRESETS
    "flat|Flat|${EQ_FLAT_DB}|${EQ_FLAT_DB}|${EQ_FLAT_DB}|Every band at unity gain: flat within 0.01 dB, unlike 0 dB on every control."
    "bass_lift|Bass lift|6|${EQ_FLAT_DB}|${EQ_FLAT_DB}|The low shelf up 6 dB below 150 Hz, the rest flat."
    "presence_lift|Presence lift|${EQ_FLAT_DB}|${EQ_FLAT_DB}|4|The high shelf up 4 dB above 3 kHz, the rest flat."
    "low_cut|Low cut|-24|${EQ_FLAT_DB}|${EQ_FLAT_DB}|The low shelf at its deepest cut, -24 dB below 150 Hz: rumble and hum out."
    "telephone|Telephone band|-24|6|-24|Both shelves at -24 dB and the mid up 6 dB: the narrow band of a telephone line.")

configure_file(plugin/bundle_config.hpp.in "${EQ_GENERATED_DIR}/bundle_config.hpp" @ONLY)
set(EQ_MANIFEST_PRESETS "")
set(EQ_PRESET_TABLE "")
set(EQ_PRESET_FILES "")
foreach(preset IN LISTS EQ_PRESETS)
    string(REPLACE "|" ";" fields "${preset}")
    list(GET fields 0 name)
    list(GET fields 1 EQ_PRESET_LABEL)
    list(GET fields 2 EQ_PRESET_LOW)
    list(GET fields 3 EQ_PRESET_MID)
    list(GET fields 4 EQ_PRESET_HIGH)
    list(GET fields 5 EQ_PRESET_COMMENT)
    # A number without a point is an xsd:integer in Turtle, which hosts pass
    # as an int: every value is written as a decimal.
    foreach(value EQ_PRESET_LOW EQ_PRESET_MID EQ_PRESET_HIGH)
        if(NOT ${value} MATCHES "[.]")
            string(APPEND ${value} ".0")
        endif()
    endforeach()
    set(EQ_PRESET_URI "${EQ_PLUGIN_URI}#${name}")
    configure_file(bundle/preset.ttl.in "${EQ_GENERATED_DIR}/presets/${name}.ttl" @ONLY)
    list(APPEND EQ_PRESET_FILES "${EQ_GENERATED_DIR}/presets/${name}.ttl")
    string(APPEND EQ_MANIFEST_PRESETS "\n<${EQ_PRESET_URI}>\n\ta pset:Preset ;\n\tlv2:appliesTo <${EQ_PLUGIN_URI}> ;\n"
                                      "\trdfs:seeAlso <presets/${name}.ttl> .\n")
    string(APPEND EQ_PRESET_TABLE "    {\"${name}\", \"${EQ_PRESET_LABEL}\", float(${EQ_PRESET_LOW}), "
                                  "float(${EQ_PRESET_MID}), float(${EQ_PRESET_HIGH})},\n")
endforeach()
configure_file(tools/presets.hpp.in "${EQ_GENERATED_DIR}/presets.hpp" @ONLY)
configure_file(bundle/manifest.ttl.in "${EQ_GENERATED_DIR}/manifest.ttl" @ONLY)
configure_file(bundle/plugin.ttl.in "${EQ_GENERATED_DIR}/${EQ_BUNDLE_NAME}.ttl" @ONLY)

# PipeWire filter-chain set-ups: the plugin as a system-wide equaliser, for
# a stereo desktop and for one channel. layout|channels|positions|node|description
set(EQ_PIPEWIRE_SETUPS
    "stereo|2|FL FR|${EQ_BUNDLE_NAME}|Trevik 3-Band EQ"
    "mono|1|MONO|${EQ_BUNDLE_NAME}_mono|Trevik 3-Band EQ (mono)")
set(EQ_PIPEWIRE_FILES "")
foreach(setup IN LISTS EQ_PIPEWIRE_SETUPS)
    string(REPLACE "|" ";" fields "${setup}")
    list(GET fields 0 EQ_PW_LAYOUT)
    list(GET fields 1 EQ_PW_CHANNELS)
    list(GET fields 2 EQ_PW_POSITION)
    list(GET fields 3 EQ_PW_NODE)
    list(GET fields 4 EQ_PW_DESCRIPTION)
    set(file "${EQ_GENERATED_DIR}/pipewire/${EQ_BUNDLE_NAME}-${EQ_PW_LAYOUT}.conf")
    configure_file(bundle/pipewire-filter-chain.conf.in "${file}" @ONLY)
    list(APPEND EQ_PIPEWIRE_FILES "${file}")
endforeach()
