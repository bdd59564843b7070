# The presets shipped in the bundle: symbol|label|LOWF HIGHF LOWG MIDG HIGHG
# ORDER (the controls in port order). docs/plugins.md lists them; the host tests
# load each one.
set(TOLVANE_LV2_PRESETS
    "flat|Flat|880 5000 0 0 0 2"
    "bass-boost|Bass boost|200 5000 6 0 0 2"
    "presence|Presence|2000 6000 0 4 0 2"
    "de-mud|De-mud|250 1250 0 -4 0 2"
    "telephone|Telephone|300 3400 -24 0 -24 4")

# Writes tolvane.ttl for the bundle at configure time: the plugin template
# plugin.ttl.in filled once per plugin, with the control ranges read from
# common/port_ranges.h (the numbers the LADSPA descriptors use) and the
# version from project().
#
# tolvane_generate_lv2_ttl(<tolvane.ttl> <presets.ttl>); sets
# TOLVANE_LV2_PRESET_MANIFEST to the presets' entries for manifest.ttl.
# The plugins' description, which LV2 hosts show (LADSPA has no field for
# it).
set(TOLVANE_PLUGIN_DESCRIPTION "Three-band equalizer: a low, a mid and a high band split by two crossovers, each with its own gain. Samples run through the equalizer at 16 bits.")

# Sets a variable <Name> in the caller for every "constexpr <type> k<Name> =
# <value>;" line of a header: numbers as they are, strings without their
# quotes.
function(tolvane_read_constants header)
    file(STRINGS "${header}" lines REGEX "^constexpr [a-z *]+k[A-Za-z0-9]+ = [^;]+;$")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^constexpr [a-z *]+k([A-Za-z0-9]+) = \"?([^;\"]*)\"?;$" "\\1;\\2" pair "${line}")
        list(GET pair 0 name)
        list(GET pair 1 value)
        set(${name} "${value}" PARENT_SCOPE)
    endforeach()
endfunction()

function(tolvane_generate_lv2_ttl output presets_output)
    set(dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
    set(ranges "${dir}/../common/port_ranges.h")
    set(info "${dir}/../common/plugin_info.h")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${ranges}" "${info}" "${dir}/plugin.ttl.in" "${dir}/tolvane.ttl.in")

    tolvane_read_constants("${ranges}")
    tolvane_read_constants("${info}")
    foreach(name LowFreqMin LowFreqMax LowFreqDefault HighFreqMin HighFreqMax HighFreqDefault Lv2HighFreqMin
                 GainMin GainMax GainDefault HeadroomMin HeadroomMax HeadroomDefault OrderMin OrderMax OrderDefault
                 LadspaStereoId LadspaMonoId Vendor StereoName MonoName)
        if(NOT DEFINED ${name})
            message(FATAL_ERROR "${ranges} or ${info} does not define k${name} in the form CMake reads")
        endif()
    endforeach()
    set(DESCRIPTION "${TOLVANE_PLUGIN_DESCRIPTION}")
    math(EXPR LatencyMax "${OrderMax} - 1")

    set(points "")
    foreach(n RANGE ${OrderMin} ${OrderMax})
        set(label "${n} stages")
        if(n EQUAL 1)
            set(label "1 stage")
        endif()
        if(points)
            string(APPEND points " ,\n\t\t\t")
        endif()
        string(APPEND points "[ rdfs:label \"${label}\" ; rdf:value ${n} ]")
    endforeach()
    set(ORDER_SCALE_POINTS "${points}")

    file(READ "${dir}/plugin.ttl.in" template)
    set(plugins "")
    # Audio ports follow the controls: the inputs, then the outputs. The
    # stereo plugin puts each pair into a port group with left and right
    # designations, so hosts that make one stream per group (GStreamer) see
    # one stereo input and one stereo output.
    foreach(variant stereo mono)
        set(URI "urn:tolvane:eq:${variant}")
        set(AUDIO_PORTS "")
        set(MAIN_GROUPS "")
        set(GROUPS "")
        if(variant STREQUAL "stereo")
            set(NAME "${StereoName}")
            set(LADSPA_ID "${LadspaStereoId}")
            set(ports "in_l|Input L|Input|in|left" "in_r|Input R|Input|in|right"
                      "out_l|Output L|Output|out|left" "out_r|Output R|Output|out|right")
            string(APPEND MAIN_GROUPS "\n\tpg:mainInput <${URI}:in> ;\n\tpg:mainOutput <${URI}:out> ;")
            string(APPEND GROUPS
                "\n<${URI}:in>\n\ta pg:StereoGroup , pg:InputGroup ;\n\tlv2:symbol \"in\" ;\n"
                "\trdfs:label \"Input\" .\n"
                "\n<${URI}:out>\n\ta pg:StereoGroup , pg:OutputGroup ;\n\tlv2:symbol \"out\" ;\n"
                "\trdfs:label \"Output\" ;\n\tpg:source <${URI}:in> .\n")
        else()
            set(NAME "${MonoName}")
            set(LADSPA_ID "${LadspaMonoId}")
            set(ports "in|Input|Input||" "out|Output|Output||")
        endif()
        set(index 7)  # after the seven control ports of the template
        foreach(port IN LISTS ports)
            string(REPLACE "|" ";" fields "${port}")
            list(GET fields 0 symbol)
            list(GET fields 1 port_name)
            list(GET fields 2 direction)
            list(GET fields 3 group)
            list(GET fields 4 channel)
            string(APPEND AUDIO_PORTS " , [\n\t\ta lv2:${direction}Port , lv2:AudioPort ;\n"
                "\t\tlv2:index ${index} ;\n\t\tlv2:symbol \"${symbol}\" ;\n\t\tlv2:name \"${port_name}\"")
            if(group)
                string(APPEND AUDIO_PORTS " ;\n\t\tpg:group <${URI}:${group}> ;\n\t\tlv2:designation pg:${channel}")
            endif()
            string(APPEND AUDIO_PORTS "\n\t]")
            math(EXPR index "${index} + 1")
        endforeach()
        # Bypass comes last, so the ports before it keep the numbers saved
        # sessions know them by. It is an integer port (0 or 1), not a
        # toggled one: GStreamer makes a toggled port a boolean that
        # defaults to false, which would bypass every pipeline that does
        # not set it. Ardour draws a discrete automation lane only for a
        # toggled port, so its Enabled (and Order) lanes are switched to
        # discrete by hand (docs/plugins.md).
        set(ENABLED_INDEX ${index})
        math(EXPR HEADROOM_INDEX "${index} + 1")
        math(EXPR CLIP_INDEX "${index} + 2")
        string(CONFIGURE "${template}" text @ONLY)
        string(APPEND plugins "${text}")
    endforeach()

    set(TOLVANE_LV2_PLUGINS "${plugins}")

    # Each preset applies to both plugins: they have the same controls.
    set(applies "lv2:appliesTo <urn:tolvane:eq:stereo> , <urn:tolvane:eq:mono>")
    set(symbols low_freq high_freq low_gain mid_gain high_gain order)
    set(presets "")
    set(manifest "")
    foreach(preset IN LISTS TOLVANE_LV2_PRESETS)
        string(REPLACE "|" ";" fields "${preset}")
        list(GET fields 0 symbol)
        list(GET fields 1 label)
        list(GET fields 2 values)
        separate_arguments(values)
        string(APPEND manifest "\n<urn:tolvane:preset:${symbol}>\n\ta pset:Preset ;\n\t${applies} ;\n"
            "\trdfs:seeAlso <presets.ttl> .\n")
        string(APPEND presets "\n<urn:tolvane:preset:${symbol}>\n\ta pset:Preset ;\n\t${applies} ;\n"
            "\trdfs:label \"${label}\" ;\n\tlv2:port")
        set(separator " ")
        foreach(port_symbol value IN ZIP_LISTS symbols values)
            if(NOT DEFINED value OR value STREQUAL "")
                message(FATAL_ERROR "preset ${symbol}: give all six control values")
            endif()
            # Written as decimals, the order too: lilv hands an integer
            # literal to the host as an int, which some hosts (lv2file)
            # silently drop for a float port.
            if(value MATCHES "^-?[0-9]+$")
                string(APPEND value ".0")
            endif()
            string(APPEND presets "${separator}[\n\t\tlv2:symbol \"${port_symbol}\" ;\n\t\tpset:value ${value}\n\t]")
            set(separator " , ")
        endforeach()
        string(APPEND presets " .\n")
    endforeach()
    set(TOLVANE_LV2_PRESET_MANIFEST "${manifest}")
    set(TOLVANE_LV2_PRESET_MANIFEST "${manifest}" PARENT_SCOPE)
    file(CONFIGURE OUTPUT "${presets_output}" CONTENT "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .

# Generated by CMake from the preset list in plugins/lv2/generate_ttl.cmake.
${presets}" @ONLY)
    file(READ "${dir}/tolvane.ttl.in" head)
    string(CONFIGURE "${head}" text @ONLY)
    file(CONFIGURE OUTPUT "${output}" CONTENT "${text}" @ONLY)
endfunction()
