# The steps of the renders under wine, run by CTest as `cmake -P` scripts. MODE says which:
#   prepare  the inputs, written by the Linux nimbra in WORK (sheet.png: the demo contact sheet, 8 bits;
#            sheet16.png: a 16-bit render of it; cut.png: a PNG file cut short; an input with a
#            non-ASCII name; readonly.png, a file no one may write), and wine's prefix, made by a
#            first start of nimbra.exe
#   render   runs ARGS (a list) with the Linux nimbra and with nimbra.exe under wine, each writing
#            NAME-linux.png and NAME-windows.png in WORK, and requires the same file byte for byte
#   expect   runs ARGS with nimbra.exe under wine (SIDE windows) or with the Linux nimbra (SIDE linux),
#            with NIMBRA_PLUGIN_PATH set to PLUGIN_PATH when given, and requires exit status STATUS and
#            output (stdout and stderr) matching each regular expression of the list MATCH
#   stop     waits for wine's server to end, so that nothing is left running
# Always given: WORK; NATIVE_NIMBRA, NIMBRA_EXE, WINE, PREFIX, COMPARE and WINESERVER as the step needs.
cmake_minimum_required(VERSION 3.25)

# wine: its own prefix, no display, no messages of its own, UTF-8 file names, and neither of the
# add-ons a new prefix offers to download.
set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} "-all")
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
set(ENV{LC_ALL} "C.UTF-8")
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})

function(run_checked what)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status
                    OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${what} failed (${status}):\n${out}")
    endif()
endfunction()

if(MODE STREQUAL "prepare")
    file(REMOVE_RECURSE "${WORK}")
    file(MAKE_DIRECTORY "${WORK}")
    run_checked("the Linux nimbra's demo sheet" "${NATIVE_NIMBRA}" demo -o sheet.png)
    run_checked("the Linux nimbra's 16-bit input" "${NATIVE_NIMBRA}" render clarifex -i sheet.png -o sheet16.png
                --depth 16 -p "Black Point Clip=1.5" -p Amount=40)
    execute_process(COMMAND head -c 3000 sheet.png WORKING_DIRECTORY "${WORK}" OUTPUT_FILE "${WORK}/cut.png"
                    COMMAND_ERROR_IS_FATAL ANY)
    file(COPY_FILE "${WORK}/sheet.png" "${WORK}/Bühne ✓.png")
    # A file no one may write, which nimbra.exe must keep.
    file(COPY_FILE "${WORK}/sheet.png" "${WORK}/readonly.png")
    file(CHMOD "${WORK}/readonly.png" PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
    # The first start makes the prefix; later starts, run side by side, find it made.
    run_checked("nimbra.exe's first start under wine" "${WINE}" "${NIMBRA_EXE}" help)
elseif(MODE STREQUAL "render")
    foreach(side linux windows)
        file(REMOVE "${WORK}/${NAME}-${side}.png")
    endforeach()
    run_checked("the Linux render ${NAME}" "${NATIVE_NIMBRA}" ${ARGS} -o "${NAME}-linux.png")
    run_checked("the Windows render ${NAME} under wine" "${WINE}" "${NIMBRA_EXE}" ${ARGS} -o "${NAME}-windows.png")
    run_checked("the comparison" "${COMPARE}" "${NAME}" "${WORK}/${NAME}-linux.png" "${WORK}/${NAME}-windows.png")
elseif(MODE STREQUAL "expect")
    if(DEFINED PLUGIN_PATH)
        set(ENV{NIMBRA_PLUGIN_PATH} "${PLUGIN_PATH}")
    else()
        unset(ENV{NIMBRA_PLUGIN_PATH})
    endif()
    if(SIDE STREQUAL "windows")
        set(command "${WINE}" "${NIMBRA_EXE}")
    else()
        set(command "${NATIVE_NIMBRA}")
    endif()
    execute_process(COMMAND ${command} ${ARGS} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status
                    OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status STREQUAL STATUS)
        message(FATAL_ERROR "exit status ${status}, expected ${STATUS}; the output:\n${out}")
    endif()
    foreach(pattern IN LISTS MATCH)
        if(NOT out MATCHES "${pattern}")
            message(FATAL_ERROR "the output does not match \"${pattern}\":\n${out}")
        endif()
    endforeach()
    message(STATUS "${out}")
elseif(MODE STREQUAL "stop")
    execute_process(COMMAND "${WINESERVER}" -w)
else()
    message(FATAL_ERROR "unknown MODE \"${MODE}\"")
endif()
