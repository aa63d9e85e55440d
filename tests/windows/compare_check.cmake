# render_compare must pass two equal files and name the first differing pixel of two that differ:
# QM Clarifex on the demo sheet at Amount 75 % and 76 %. Given: WORK, NIMBRA, COMPARE.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${NIMBRA}" demo -o sheet.png WORKING_DIRECTORY "${WORK}" COMMAND_ERROR_IS_FATAL ANY)
foreach(amount 75 76)
    execute_process(COMMAND "${NIMBRA}" render clarifex -i sheet.png -o ${amount}.png -p Amount=${amount}
                    WORKING_DIRECTORY "${WORK}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(COPY_FILE "${WORK}/75.png" "${WORK}/75-copy.png")

execute_process(COMMAND "${COMPARE}" same "${WORK}/75.png" "${WORK}/75-copy.png" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out MATCHES "render same: the Windows file equals the Linux file")
    message(FATAL_ERROR "equal files: status ${status}: ${out}")
endif()
execute_process(COMMAND "${COMPARE}" other "${WORK}/75.png" "${WORK}/76.png" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(CONCAT expected "render other: the Windows render differs from the Linux render \\([0-9]+x[0-9]+ at 8 bits\\): "
       "first differing pixel \\([0-9]+, [0-9]+\\): Linux RGBA [0-9,]+, Windows RGBA [0-9,]+. "
       "[0-9]+ pixel\\(s\\) differ, by at most [0-9]+")
if(NOT status EQUAL 1 OR NOT out MATCHES "${expected}")
    message(FATAL_ERROR "different files: status ${status}: ${out}")
endif()
message(STATUS "${out}")
