# Writes the source tarball from the committed tree (HEAD) with git
# archive, so nothing that is not in the repository gets in.
# Usage: cmake -DGIT=... -DSOURCE_DIR=... -DOUTPUT=....tar.gz -DPREFIX=name/ -P make_source_tarball.cmake
# A tree unpacked from a tarball makes the other artifacts, not a new
# tarball.
if(NOT EXISTS "${SOURCE_DIR}/.git")
    message(WARNING "${SOURCE_DIR} is not a git checkout: no source tarball made")
    return()
endif()
if(NOT GIT)
    message(FATAL_ERROR "The source tarball is made with git archive: install git")
endif()
execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
    OUTPUT_VARIABLE changes RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "git status failed in ${SOURCE_DIR}")
endif()
if(changes)
    message(WARNING "Uncommitted changes are not in the source tarball, which holds HEAD:\n${changes}")
endif()
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" archive --format=tar.gz "--prefix=${PREFIX}"
                        -o "${OUTPUT}" HEAD
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "git archive failed")
endif()
file(SIZE "${OUTPUT}" size)
get_filename_component(name "${OUTPUT}" NAME)
message(STATUS "dist: ${name} (${size} bytes)")
