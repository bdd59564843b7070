# The license and documents the packages carry, the package metadata and
# the CPack generators. Included last, once every install rule (and so
# every component) is known.
#
# Linux builds make one Debian package per component; Windows builds make
# one zip of the two libraries and the dev component. Every package lands in
# TOLVANE_DIST_DIR.
set(TOLVANE_DIST_DIR "${PROJECT_BINARY_DIR}/dist" CACHE PATH "Where the release artifacts are collected")
set(TOLVANE_PACKAGE_CONTACT "The tolvane authors <tolvane@example.org>" CACHE STRING
    "Maintainer named in the package metadata")

set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VENDOR "The tolvane authors")
set(CPACK_PACKAGE_CONTACT "${TOLVANE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
# Packages are made in the build tree and copied to the dist folder, so it
# holds the artifacts alone.
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/collect_packages.cmake")
set(CPACK_TOLVANE_DIST_DIR "${TOLVANE_DIST_DIR}")

# Appends to out the folders the shared libraries of dir and its
# subdirectories are built in.
function(_tolvane_shared_library_dirs dir out)
    set(dirs ${${out}})
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(binary_dir DIRECTORY "${dir}" PROPERTY BINARY_DIR)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "SHARED_LIBRARY")
            get_target_property(output ${target} LIBRARY_OUTPUT_DIRECTORY)
            if(output)
                list(APPEND dirs "${output}")
            else()
                list(APPEND dirs "${binary_dir}")
            endif()
        endif()
    endforeach()
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        _tolvane_shared_library_dirs("${subdir}" dirs)
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    set(${out} ${dirs} PARENT_SCOPE)
endfunction()

if(WIN32)
    # The zip's top folder holds the license and the Windows page of the
    # documentation, as it is, as text files with Windows line ends.
    foreach(_tolvane_doc "docs/windows.md=README-Windows.txt" "LICENSE=LICENSE.txt")
        string(REPLACE "=" ";" _tolvane_doc "${_tolvane_doc}")
        list(GET _tolvane_doc 0 _tolvane_doc_source)
        list(GET _tolvane_doc 1 _tolvane_doc_name)
        file(READ "${PROJECT_SOURCE_DIR}/${_tolvane_doc_source}" _tolvane_doc_text)
        string(REPLACE "\n" "\r\n" _tolvane_doc_text "${_tolvane_doc_text}")
        file(WRITE "${PROJECT_BINARY_DIR}/windows-doc/${_tolvane_doc_name}" "${_tolvane_doc_text}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${_tolvane_doc_source}")
    endforeach()
    install(FILES "${PROJECT_BINARY_DIR}/windows-doc/README-Windows.txt"
        "${PROJECT_BINARY_DIR}/windows-doc/LICENSE.txt"
        DESTINATION . COMPONENT runtime)

    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(_tolvane_windows_arch win64)
    else()
        set(_tolvane_windows_arch win32)
    endif()
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "tolvane-${PROJECT_VERSION}-${_tolvane_windows_arch}")
    set(CPACK_COMPONENTS_ALL runtime design dev)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SOURCE tolvane)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/compress_man_pages.cmake")
    # Each component's description starts with its own synopsis line.
    # CPackDeb puts the package summary in front of it unless the summary
    # is CPack's default text, so that is what it is given here.
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
    # Run-time dependencies come from dpkg-shlibdeps; our own shared
    # libraries are found in the build tree and named through the component
    # dependencies.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(_tolvane_library_dirs "")
    _tolvane_shared_library_dirs("${PROJECT_SOURCE_DIR}" _tolvane_library_dirs)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${_tolvane_library_dirs})
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
    set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "libtolvane${TOLVANE_SOVERSION}")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
    # The loader's cache is refreshed through libc's trigger.
    file(WRITE "${PROJECT_BINARY_DIR}/debian-control/triggers" "activate-noawait ldconfig\n")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/debian-control/triggers")
    string(CONCAT CPACK_COMPONENT_RUNTIME_DESCRIPTION
        "three-band equalizer library for 16-bit PCM\n"
        "tolvane equalizes blocks of mono or interleaved stereo 16-bit samples in\n"
        "place with a low, mid and high band of order 1 to 4. The host owns all\n"
        "state in one small record per channel; results are exact to the bit.\n"
        "\n"
        "This package holds the shared library.")

    # Debian names a library package after its soname, with "_" written
    # as "-": libtolvane_design.so.1 is libtolvane-design1.
    set(CPACK_DEBIAN_DESIGN_PACKAGE_NAME "libtolvane-design${TOLVANE_SOVERSION}")
    set(CPACK_DEBIAN_DESIGN_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_DESIGN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/debian-control/triggers")
    string(CONCAT CPACK_COMPONENT_DESIGN_DESCRIPTION
        "filter design for the tolvane equalizer library\n"
        "tolvane_design turns crossover frequencies in Hz and band levels in dB\n"
        "into the scaled record values the tolvane equalizer takes, checking\n"
        "every setting and naming the first one out of range.\n"
        "\n"
        "This package holds the shared library.")

    # One -dev package for both libraries: the design header includes
    # tolvane.h, and both are targets of the one CMake package, whose
    # target file names every library file it imports.
    set(CPACK_DEBIAN_DEV_PACKAGE_NAME "libtolvane-dev")
    set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
    set(CPACK_COMPONENT_DEV_DEPENDS runtime design)
    string(CONCAT CPACK_COMPONENT_DEV_DESCRIPTION
        "three-band equalizer library for 16-bit PCM (development files)\n"
        "tolvane equalizes blocks of mono or interleaved stereo 16-bit samples in\n"
        "place with a low, mid and high band of order 1 to 4.\n"
        "\n"
        "This package holds the C and C++ headers tolvane.h and\n"
        "tolvane_design.h, the static design library, the CMake package, the\n"
        "pkg-config files tolvane and tolvane-design and the API reference in\n"
        "HTML.")

    set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME "tolvane-eq")
    set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION sound)
    set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
    string(CONCAT CPACK_COMPONENT_TOOLS_DESCRIPTION
        "three-band equalizer for audio files\n"
        "tolvane-eq equalizes FLAC at any bit depth and any other audio file\n"
        "libsndfile reads, or raw 16-bit streams through pipes, with the\n"
        "tolvane library. It also prints the record values for a set of\n"
        "settings and measures the response.")

    # One package per plugin standard, as Debian's plugin sets come, so that
    # hosts that read both (Audacity, Ardour) list each plugin once; the
    # plugins package of earlier releases now depends on both, for upgrades.
    set(_tolvane_plugins_about
        "Stereo and mono three-band equalizer plugins for audio hosts such as\n"
        "sox, Audacity, Ardour, Carla, ecasound or PipeWire, with adjustable\n"
        "crossovers, band gains, filter order and headroom.\n")
    # plugins/CMakeLists.txt names it too, for the PipeWire example.
    set(CPACK_DEBIAN_LV2_PACKAGE_NAME "tolvane-lv2")
    set(CPACK_DEBIAN_LV2_PACKAGE_SECTION sound)
    string(CONCAT CPACK_COMPONENT_LV2_DESCRIPTION
        "three-band equalizer LV2 plugins\n" ${_tolvane_plugins_about}
        "\n"
        "This package holds the LV2 bundle, with presets, and an example\n"
        "PipeWire filter-chain that equalizes everything a desktop plays.")
    set(CPACK_DEBIAN_LADSPA_PACKAGE_NAME "tolvane-ladspa")
    set(CPACK_DEBIAN_LADSPA_PACKAGE_SECTION sound)
    string(CONCAT CPACK_COMPONENT_LADSPA_DESCRIPTION
        "three-band equalizer LADSPA plugins\n" ${_tolvane_plugins_about}
        "\n"
        "This package holds the LADSPA module.")
    # The files moved out of the plugins package of 1.x.
    foreach(_tolvane_standard LV2 LADSPA)
        set(CPACK_DEBIAN_${_tolvane_standard}_PACKAGE_REPLACES "tolvane-plugins (<< ${PROJECT_VERSION})")
        set(CPACK_DEBIAN_${_tolvane_standard}_PACKAGE_BREAKS "tolvane-plugins (<< ${PROJECT_VERSION})")
    endforeach()
    set(CPACK_DEBIAN_PLUGINS_PACKAGE_NAME "tolvane-plugins")
    set(CPACK_DEBIAN_PLUGINS_PACKAGE_SECTION metapackages)
    set(CPACK_COMPONENT_PLUGINS_DEPENDS lv2 ladspa)
    string(CONCAT CPACK_COMPONENT_PLUGINS_DESCRIPTION
        "three-band equalizer LADSPA and LV2 plugins\n" ${_tolvane_plugins_about}
        "\n"
        "This package depends on the LV2 and the LADSPA package, tolvane-lv2\n"
        "and tolvane-ladspa; either of them alone is enough for a host of its\n"
        "standard.")

    set(_tolvane_debian_components RUNTIME DESIGN DEV TOOLS LV2 LADSPA PLUGINS)
    if(TARGET tolvane_python)
        set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME "python3-tolvane")
        set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
        # Appended to by dpkg-shlibdeps.
        set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${TOLVANE_PYTHON_DEBIAN_DEPENDS}")
        # tolvane.batch runs on a Dask cluster when Dask is there.
        set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-distributed")
        # The package's Python files are byte-compiled on installation and
        # their bytecode removed before removal, as dh_python3 has Debian's
        # Python packages do; otherwise the __pycache__ an import writes as
        # root would be left behind by dpkg -r.
        set(_tolvane_python_control "${PROJECT_BINARY_DIR}/debian-control/python")
        file(WRITE "${_tolvane_python_control}/postinst"
            "#!/bin/sh
set -e
if command -v py3compile >/dev/null 2>&1; then
"
            "    py3compile -p ${CPACK_DEBIAN_PYTHON_PACKAGE_NAME}
fi
")
        file(WRITE "${_tolvane_python_control}/prerm"
            "#!/bin/sh
set -e
if command -v py3clean >/dev/null 2>&1; then
"
            "    py3clean -p ${CPACK_DEBIAN_PYTHON_PACKAGE_NAME}
"
            "else
    rm -rf ${CMAKE_INSTALL_PREFIX}/${TOLVANE_PYTHON_INSTALL_DIR}/tolvane/__pycache__
fi
")
        set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
            "${_tolvane_python_control}/postinst" "${_tolvane_python_control}/prerm")
        # Maintainer scripts 0755, the other control files 0644.
        set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
        string(CONCAT CPACK_COMPONENT_PYTHON_DESCRIPTION
            "three-band equalizer for 16-bit audio in numpy arrays (Python 3)\n"
            "The tolvane module equalizes numpy arrays of 16-bit samples (or\n"
            "floats, converted on the way), one channel or several interleaved,\n"
            "with the tolvane library, carrying the filter state from one call to\n"
            "the next, and designs record values from settings in Hz and dB.\n"
            "\n"
            "The library is built into the module, which needs no other tolvane\n"
            "package.")
        list(APPEND _tolvane_debian_components PYTHON)
    endif()

    if(TOLVANE_DEBIAN_PACKAGE)
        include(TolvaneDebianDocs)
        foreach(_tolvane_component IN LISTS _tolvane_debian_components)
            string(TOLOWER ${_tolvane_component} _tolvane_component_name)
            tolvane_debian_docs(${_tolvane_component_name} "${CPACK_DEBIAN_${_tolvane_component}_PACKAGE_NAME}")
        endforeach()
    else()
        install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
            DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT runtime)
    endif()
endif()

# The API reference goes with the headers, in the dev component.
if(TARGET docs)
    if(WIN32)
        set(_tolvane_reference_dir doc/html)
    elseif(TOLVANE_DEBIAN_PACKAGE)
        set(_tolvane_reference_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_DEV_PACKAGE_NAME}/html")
        # Registered with doc-base, so documentation browsers list it.
        set(_tolvane_doc_base "${PROJECT_BINARY_DIR}/debian-doc/${CPACK_DEBIAN_DEV_PACKAGE_NAME}.tolvane-api")
        set(_tolvane_reference_path "${CMAKE_INSTALL_PREFIX}/${_tolvane_reference_dir}")
        file(WRITE "${_tolvane_doc_base}"
            "Document: tolvane-api\n"
            "Title: tolvane API reference\n"
            "Author: ${CPACK_PACKAGE_VENDOR}\n"
            "Abstract: The C and C++ interface of the tolvane equalizer library and\n"
            " of its filter design library.\n"
            "Section: Programming/C\n"
            "\n"
            "Format: HTML\n"
            "Index: ${_tolvane_reference_path}/index.html\n"
            "Files: ${_tolvane_reference_path}/*.html\n")
        install(FILES "${_tolvane_doc_base}" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc-base" COMPONENT dev)
    else()
        set(_tolvane_reference_dir "${CMAKE_INSTALL_DOCDIR}/html")
    endif()
    install(DIRECTORY "${TOLVANE_API_REFERENCE_DIR}/" DESTINATION "${_tolvane_reference_dir}" COMPONENT dev)
endif()

include(CPack)
